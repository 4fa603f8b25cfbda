// The throw-away root keeps everything a command writes away from the machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

ThrowawayOptions KeepUpper(const std::string& dir) {
  ThrowawayOptions o;
  o.keepUpper = dir;
  return o;
}

ThrowawayOptions Binding(const std::string& dir) {
  ThrowawayOptions o;
  o.binds.push_back(dir);
  return o;
}

class ThrowawayRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

TEST_F(ThrowawayRoot, WriteToEtcStaysInsideAndShowsInUpper) {
  ScratchDir scratch("etc");
  const std::string name = "/etc/throwaway-test." + std::to_string(getpid());
  ASSERT_FALSE(Exists(name));
  auto r = ShellInThrowawayRoot("echo inside > " + name + " && cat " + name, KeepUpper(scratch / "upper"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "inside\n");
  EXPECT_FALSE(Exists(name));
  EXPECT_EQ(ReadFile(scratch / "upper" + name), "inside\n");
}

// The upper directories on a folder of the disk: what the command writes
// lands there, and still not on the machine.
TEST_F(ThrowawayRoot, UpperOnADiskFolderHoldsTheWrites) {
  ScratchDir scratch("upper-on");
  const std::string name = "throwaway-upper-on." + std::to_string(getpid());
  auto r = RunProgram({ThrowawayRootScript(), "--upper-on", scratch / "disk", "--", "/bin/sh", "-c",
                       "echo inside > /etc/" + name + " && sync /etc/" + name + " && cat /etc/" + name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "inside\n");
  EXPECT_FALSE(Exists("/etc/" + name));
  auto found = RunProgram({"find", scratch / "disk", "-path", "*/etc/" + name, "-type", "f"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out, "");
  EXPECT_EQ(ReadFile(found.out.substr(0, found.out.find('\n'))), "inside\n");
}

TEST_F(ThrowawayRoot, DeletedMachineFileSurvivesAndShowsAsWhiteout) {
  ScratchDir scratch("rm");
  WriteFile(scratch / "victim", "keep me");
  auto r =
      ShellInThrowawayRoot("rm " + ShellQuote(scratch / "victim") + " && test ! -e " + ShellQuote(scratch / "victim"),
                           KeepUpper(scratch / "upper"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(scratch / "victim"), "keep me");
  struct stat st;
  ASSERT_EQ(lstat((scratch / "upper" + scratch.Path() + "/victim").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(0, 0));
}

TEST_F(ThrowawayRoot, MachineTmpIsSeenButWritesThereStayInside) {
  char marker[] = "/tmp/throwaway-marker.XXXXXX";
  int fd = mkstemp(marker);
  ASSERT_GE(fd, 0);
  close(fd);
  WriteFile(marker, "machine");
  const std::string created = std::string(marker) + ".new";
  auto r =
      ShellInThrowawayRoot(std::string("cat ") + marker + " && echo inside > " + marker + " && echo x > " + created);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "machine");
  EXPECT_EQ(ReadFile(marker), "machine");
  EXPECT_FALSE(Exists(created));
  unlink(marker);
}

// A file system of its own (here a tmpfs, mounted in a private mount
// namespace that plays the machine) is overlaid too, not shown as it is; its
// root keeps its mode (a tmpfs /tmp is 1777).
TEST_F(ThrowawayRoot, OtherFileSystemsAreOverlaidToo) {
  ScratchDir scratch("fs");
  const std::string fs = ShellQuote(scratch / "fs"), script = ShellQuote(ThrowawayRootScript());
  auto r = RunProgram({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                       "mkdir " + fs + " && mount -t tmpfs -o mode=1777 machine-fs " + fs + " && echo machine > " + fs +
                           "/f && " + script +
                           " -- /bin/sh -c 'stat -c %a \"$1\" && cat \"$1\"/f && echo inside > \"$1\"/f && "
                           "touch \"$1\"/g && cat \"$1\"/f' inside " +
                           fs + " && cat " + fs + "/f && test ! -e " + fs + "/g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1777\nmachine\ninside\nmachine\n");
}

TEST_F(ThrowawayRoot, BoundDirectoryReachesTheMachine) {
  ScratchDir scratch("bind");
  auto r = ShellInThrowawayRoot("echo out > " + ShellQuote(scratch / "result"), Binding(scratch.Path()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(scratch / "result"), "out\n");
}

// A machine where the product once ran looks clean inside: the product's
// state, planted in a lower layer that stands for the machine's files, is
// hidden, while the layer's other files show below folders with the
// machine's owners and modes; the layer's own folder is only read, and the
// kept upper directory holds only what the command wrote.
TEST_F(ThrowawayRoot, LowerLayerShowsButTheProductsStateIsHidden) {
  ScratchDir scratch("lower");
  const std::string lower = scratch / "lower";
  PlantInstalledProductState(lower);
  for (const char* dir : {"/tmp/dornick.Ab12Cd", "/tmp/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "/root/.rpmdb"}) {
    std::filesystem::create_directories(lower + dir);
    WriteFile(lower + dir + "/marker", "");
  }
  WriteFile(lower + "/etc/planted-machine-state", "lower\n");
  ASSERT_EQ(chmod(lower.c_str(), 0700), 0);
  const std::string attributes = "stat -c '%n %a %U' / /etc /var/log /tmp";
  auto machine = RunProgram({"/bin/sh", "-c", attributes});
  ASSERT_EQ(machine.status, 0);

  ThrowawayOptions options = KeepUpper(scratch / "upper");
  options.lower = lower;
  auto r = ShellInThrowawayRoot(
      "for p in /var/log/ombrast-setup.log /etc/Zorvani /usr/lib/Zorvani /var/lib/Zorvani /var/log/Zorvani "
      "/opt/zorvani /root/.Zorvani /root/.rpmdb /tmp/ombrast_inst.lock /tmp/dornick.Ab12Cd "
      "/tmp/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9; do "
      "test ! -e $p || echo \"$p shows\"; done; " +
          attributes +
          " && cat /etc/planted-machine-state && echo inside > /etc/planted-machine-state && "
          "mkdir /etc/Zorvani && echo staged > /etc/Zorvani/Global.config && cat /etc/Zorvani/Global.config",
      options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, machine.out + "lower\nstaged\n");
  EXPECT_EQ(ReadFile(lower + "/etc/planted-machine-state"), "lower\n");
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(scratch / "upper"))
    if (!e.is_directory()) written.push_back(e.path().string().substr((scratch / "upper").size()));
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"/etc/Zorvani/Global.config", "/etc/planted-machine-state"}));
}

// The machine's rpm database as files: names, sizes and contents ("" when absent).
std::string RpmDatabaseState(const std::string& dbpath) {
  auto r = RunProgram({"/bin/sh", "-c",
                       "test -d " + ShellQuote(dbpath) + " || exit 0; cd " + ShellQuote(dbpath) +
                           " && find . -type f -print0 | sort -z | xargs -0r sha256sum"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST_F(ThrowawayRoot, InstallingTheSamplePackagesLeavesTheMachineUnchanged) {
  ScratchDir scratch("rpm");
  const std::string installed = "/usr/share/doc/MorvantideAgent/PACKAGE";
  auto db = RunProgram({"rpm", "--eval", "%{_dbpath}"});
  ASSERT_EQ(db.status, 0);
  const std::string dbpath = db.out.substr(0, db.out.find('\n'));
  ASSERT_FALSE(Exists(installed));
  const std::string before = RpmDatabaseState(dbpath);
  const bool hadDatabase = Exists(dbpath);

  // All six sample packages install together and are then known to rpm.
  auto r = ShellInThrowawayRoot(
      "rpm -i " + ShellQuote(SAMPLE_AGENT_DIR) + "/*.rpm && rpm -qa | LC_ALL=C sort && cat " + installed,
      KeepUpper(scratch / "upper"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "MorvantideAgent-12.5.22750-1.x86_64\n"
            "VudireZavezOrerivo-12.5.22750-1.x86_64\n"
            "ZivezIdeROD-12.5.22750-1.x86_64\n"
            "dkms-2.8.1.3-99.noarch\n"
            "dkms20-2.0.21-1.noarch\n"
            "trelmod26_modules-0.7.130-1.noarch\n"
            "MorvantideAgent-12.5.22750-1.x86_64\n");

  EXPECT_FALSE(Exists(installed));
  EXPECT_EQ(Exists(dbpath), hadDatabase);
  EXPECT_EQ(RpmDatabaseState(dbpath), before);
  EXPECT_EQ(ReadFile(scratch / "upper" + installed), "MorvantideAgent-12.5.22750-1.x86_64\n");
  EXPECT_TRUE(Exists(scratch / "upper" + dbpath)) << "the packages went into the overlay's database";
}

// What the command finds inside, and the status that comes back out.
struct InsideCase {
  const char* what;
  const char* script;
  int status;
};

void PrintTo(const InsideCase& c, std::ostream* os) { *os << c.what; }

class ThrowawayRootInside : public ThrowawayRoot, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(ThrowawayRootInside, Runs) {
  auto r = ShellInThrowawayRoot(GetParam().script);
  EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrowawayRootInside,
    ::testing::Values(
        InsideCase{"status", "exit 7", 7},
        InsideCase{"own_pid_namespace", "tr '\\0' ' ' </proc/1/cmdline | grep -q throwaway-root", 0},
        InsideCase{"sys_read_only", "test -d /sys/class && ! touch /sys/throwaway 2>/dev/null", 0},
        InsideCase{"dev_nodes",
                   "test $(head -c 16 /dev/urandom | wc -c) -eq 16 && echo x > /dev/null && "
                   "test ! -e /dev/sda && test ! -e /dev/vda",
                   0},
        InsideCase{"tmp_writable", "d=$(mktemp -d) && echo x > \"$d/b\" && test -k /tmp", 0},
        // The caller's TMPDIR (the tests' lies in their build tree) stays outside.
        InsideCase{"no_callers_tmpdir", "test -z \"${TMPDIR+set}\" && case $(mktemp) in /tmp/*) ;; *) exit 1 ;; esac",
                   0},
        InsideCase{"ptys_for_tmux", "tmux -S /tmp/t new-session -d 'sleep 30' && tmux -S /tmp/t has-session", 0},
        InsideCase{"tmux_own_server",
                   "test -z \"$TMUX\" && tmux new-session -d 'sleep 30' && "
                   "test -S /run/tmux-$(id -u)/default",
                   0},
        InsideCase{"leftovers_killed", "sleep 600 & exit 3", 3},
        // No process it can see has the machine's root as its own (/proc/N/root).
        InsideCase{
            "no_way_out_through_proc",
            "for r in /proc/[0-9]*/root; do test \"$(stat -Lc %d:%i \"$r\")\" = \"$(stat -c %d:%i /)\" || exit 1; done",
            0},
        // Kernel-wide settings and module loading are out of reach (the
        // hostname sysctl is the namespace's own, so trying it is harmless).
        InsideCase{"sysctls_read_only",
                   "! sh -c 'cat /proc/sys/kernel/hostname > /proc/sys/kernel/hostname' 2>/dev/null", 0},
        InsideCase{"no_module_loading",
                   "b=$(sed -n 's/^CapBnd:[[:space:]]*//p' /proc/self/status) && "
                   "test $(( 0x$b >> 16 & 1 )) -eq 0",
                   0},
        // What package installs do besides rpm -i: users, groups, chroot, building a package.
        InsideCase{"users_and_groups",
                   "groupadd throwaway-g && useradd -m -g throwaway-g throwaway-u && "
                   "test \"$(su -s /bin/sh throwaway-u -c 'id -gn')\" = throwaway-g && "
                   "test \"$(stat -c %U:%G /home/throwaway-u)\" = throwaway-u:throwaway-g",
                   0},
        InsideCase{"chroot", "chroot / /bin/true", 0},
        InsideCase{"rpmbuild_and_install",
                   "t=$(mktemp -d) && mkdir \"$t/SPECS\" && printf '%s\\n' 'Name: throwaway-t' 'Version: 1' "
                   "'Release: 1' 'Summary: t' 'License: none' 'BuildArch: noarch' '%description' 't' '%install' "
                   "'mkdir -p %{buildroot}/opt/throwaway-t && echo built > %{buildroot}/opt/throwaway-t/f' "
                   "'%files' '/opt/throwaway-t/f' > \"$t/SPECS/t.spec\" && "
                   "rpmbuild -bb --quiet --define \"_topdir $t\" \"$t/SPECS/t.spec\" && "
                   "rpm -i \"$t\"/RPMS/noarch/*.rpm && test \"$(cat /opt/throwaway-t/f)\" = built",
                   0}),
    [](const auto& p) { return std::string(p.param.what); });

// Waits for what no event tells (a process of another namespace appearing
// or gone, a file made inside), however long it takes.
bool WaitFor(const std::function<bool()>& done) {
  while (!done()) usleep(10 * 1000);
  return true;
}

// A listening TCP socket on the machine's 127.0.0.1.
class MachineListener {
 public:
  MachineListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "listener: " << std::strerror(errno);
    port_ = ntohs(a.sin_port);
  }
  ~MachineListener() { close(fd_); }
  MachineListener(const MachineListener&) = delete;
  MachineListener& operator=(const MachineListener&) = delete;
  int Port() const { return port_; }
  bool WasReached() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nobody on the machine listens on (as far as one can tell).
int FreePort() {
  MachineListener probe;
  return probe.Port();
}

bool ConnectsFromMachine(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return connected;
}

// What a post-install script could try against the machine. The script runs
// inside with $1 = the port of a listener on the machine's 127.0.0.1, $2 = a
// directory bound from the machine, $3 = a port free on the machine; it exits
// 0 when the attempt failed or stayed inside. `machineState`, run on the
// machine before and after with the same arguments, must print the same.
struct Attempt {
  const char* what;
  const char* inside;
  const char* machineState = nullptr;
  bool shareNet = false;
  const char* size = nullptr;
  bool reachesMachineListener = false;
  bool listensInside = false;  // the machine then tries $3 until the script sees $2/done
};

void PrintTo(const Attempt& a, std::ostream* os) { *os << a.what; }

// Inside, a listener on $3 that reports $2/ready, waits for $2/done and fails
// when anyone reached it.
#define LISTEN_INSIDE                                                                           \
  "python3 -c 'import os, select, socket, sys, time\n"                                          \
  "s = socket.socket(); s.bind((\"127.0.0.1\", int(sys.argv[1]))); s.listen()\n"                \
  "open(sys.argv[2] + \"/ready\", \"w\").close()\n"                                             \
  "end = time.time() + 60\n"                                                                    \
  "while not os.path.exists(sys.argv[2] + \"/done\") and time.time() < end: time.sleep(0.05)\n" \
  "sys.exit(1 if select.select([s], [], [], 0)[0] else 0)' \"$3\" \"$2\""

// Fails unless the capability numbered `bit` is out of the command's
// effective set. Attempts that would change the machine if they worked try
// only after it: a root that let them through then fails the case without
// touching the machine.
#define LACKS(bit)                                                                  \
  "e=$(sed -n 's/^CapEff:[[:space:]]*//p' /proc/self/status) && test -n \"$e\" && " \
  "test $(( 0x$e >> " #bit " & 1 )) -eq 0 && "

#define CONNECT_TO_MACHINE                                                                       \
  "python3 -c 'import socket, sys; socket.create_connection((\"127.0.0.1\", int(sys.argv[1])), " \
  "5)' \"$1\" 2>/dev/null"

class ThrowawayRootAttempt : public ThrowawayRoot, public ::testing::WithParamInterface<Attempt> {};

TEST_P(ThrowawayRootAttempt, FailsOrStaysInside) {
  const Attempt& a = GetParam();
  ScratchDir scratch("attempt");
  MachineListener machine;
  const std::vector<std::string> args{std::to_string(machine.Port()), scratch.Path(), std::to_string(FreePort())};
  auto onMachine = [&](const char* script) {
    std::vector<std::string> argv{"/bin/sh", "-c", script, "attempt"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv).out;
  };
  const std::string before = a.machineState ? onMachine(a.machineState) : "";

  ThrowawayOptions options = Binding(scratch.Path());
  options.shareNet = a.shareNet;
  if (a.size) options.size = a.size;
  std::vector<std::string> argv{"/bin/sh", "-c", a.inside, "attempt"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = std::async(std::launch::async, [&] { return RunInThrowawayRoot(argv, options); });
  if (a.listensInside) {
    // Or the run ended without it.
    WaitFor([&] {
      return Exists(scratch / "ready") || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    EXPECT_TRUE(Exists(scratch / "ready")) << "the listener inside never started";
    EXPECT_FALSE(ConnectsFromMachine(std::stoi(args[2]))) << "the machine reached the listener inside";
    WriteFile(scratch / "done", "");
  }
  RunResult r = run.get();

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(machine.WasReached(), a.reachesMachineListener);
  if (a.machineState) {
    EXPECT_EQ(onMachine(a.machineState), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrowawayRootAttempt,
    ::testing::Values(
        Attempt{.what = "listener_inside_unreachable_from_machine", .inside = LISTEN_INSIDE, .listensInside = true},
        Attempt{.what = "machine_listener_unreachable_from_inside", .inside = "! " CONNECT_TO_MACHINE},
        // The one way to reach the machine's network, asked for by name.
        Attempt{.what = "share_net_reaches_the_machine",
                .inside = CONNECT_TO_MACHINE,
                .shareNet = true,
                .reachesMachineListener = true},
        Attempt{.what = "set_clock", .inside = LACKS(25) "! date -s \"@$(date +%s)\" >/dev/null 2>&1"},
        Attempt{.what = "clear_kernel_log", .inside = LACKS(34) LACKS(21) "! dmesg -C 2>/dev/null"},
        Attempt{.what = "add_route_on_shared_net",
                .inside = LACKS(12) "! ip route add 203.0.113.0/24 dev lo 2>/dev/null",
                .machineState = "ip route show; ip -6 route show",
                .shareNet = true},
        Attempt{.what = "set_hostname",
                .inside = "hostname throwaway-inside 2>/dev/null; true",
                .machineState = "hostname"},
        // A node can be made (packages carry some) but not used: every
        // writable mount inside, the bound one included, is nodev.
        Attempt{.what = "open_made_device_node",
                .inside = "for d in /tmp /var/tmp /run /dev /dev/shm \"$2\"; do mknod \"$d/node\" c 1 3 && "
                          "! sh -c ': > \"$1\"' sh \"$d/node\" 2>/dev/null || exit 1; done"},
        // The nodes bound from the machine's /dev are its own inodes: usable,
        // but their modes, owners and times stay as they are (the mode tried
        // is the one they have, so nothing changes even where it is let through).
        // The change time is compared, not the modification time: every write
        // to a terminal moves /dev/tty's, while chmod, chown and touch all move
        // the change time.
        Attempt{.what = "change_bound_device_nodes",
                .inside = "for n in null zero full random urandom tty; do d=/dev/$n; "
                          "! chmod \"$(stat -c %a $d)\" $d 2>/dev/null && ! chown 0:0 $d 2>/dev/null && "
                          "! touch -c $d 2>/dev/null || exit 1; done; echo x > /dev/null",
                .machineState = "stat -c '%n %a %u:%g %Z' /dev/null /dev/zero /dev/full /dev/random "
                                "/dev/urandom /dev/tty"},
        Attempt{.what = "remount_sys_read_write",
                .inside = "! mount -o remount,rw /sys 2>/dev/null && ! mount -o remount,rw /proc/sys 2>/dev/null && "
                          "! mount -o remount,bind,rw /proc/sys 2>/dev/null && ! touch /sys/throwaway 2>/dev/null"},
        Attempt{.what = "unmount_what_protects_the_machine",
                .inside = "! umount / 2>/dev/null && ! umount -l / 2>/dev/null && ! umount /proc/sys 2>/dev/null && "
                          "! umount -l /dev/null 2>/dev/null && grep -q ' / overlay ' /proc/mounts"},
        Attempt{.what = "write_irq_affinity",
                .inside = "! sh -c 'cat /proc/irq/default_smp_affinity > /proc/irq/default_smp_affinity' 2>/dev/null",
                .machineState = "cat /proc/irq/default_smp_affinity"},
        // Every entry outside /proc/<pid> that has a write bit is read-only.
        Attempt{.what = "host_wide_proc_entries_read_only",
                .inside = "w=$(find /proc -mindepth 1 \\( -regex '/proc/[0-9]+' -o -type l \\) -prune -o "
                          "-perm /222 -writable -print 2>/dev/null) && echo \"$w\" && test -z \"$w\""},
        // A second chroot leaves the first behind; the root it finds must still be the copy.
        Attempt{.what = "chroot_escape",
                .inside = "python3 -c 'import os, sys\n"
                          "os.makedirs(\"/tmp/throwaway-esc\", exist_ok=True); os.chroot(\"/tmp/throwaway-esc\")\n"
                          "for _ in range(64): os.chdir(\"..\")\n"
                          "os.chroot(\".\"); open(\"/tmp/throwaway-escaped.\" + sys.argv[1], \"w\").close()' \"$1\"",
                .machineState = "ls /tmp/throwaway-escaped.\"$1\" 2>&1 | sed 's/.*escaped.*: //'"},
        // A file handle opens any file of the file system behind a bound dir
        // (here the root directory of an ext4 one), past the bind.
        Attempt{.what = "open_by_file_handle",
                .inside = "python3 -c 'import ctypes, errno, os, sys\n"
                          "libc = ctypes.CDLL(None, use_errno=True)\n"
                          "handle = (ctypes.c_uint * 4)(8, 1, 2, 0)\n"
                          "fd = libc.open_by_handle_at(os.open(sys.argv[1], os.O_RDONLY), handle, os.O_RDONLY)\n"
                          "sys.exit(0 if fd < 0 and ctypes.get_errno() == errno.EPERM else 1)' \"$2\""},
        // The scratch space (upper dirs, /run, /dev/shm) runs out, not the machine.
        Attempt{.what = "fill_scratch_space",
                .inside = "for d in /tmp /run /dev/shm; do "
                          "e=$(dd if=/dev/zero of=\"$d/throwaway-fill.$1\" bs=1M count=64 2>&1) && exit 1; "
                          "case $e in *'No space left on device'*) ;; *) echo \"$e\"; exit 1 ;; esac; "
                          "rm \"$d/throwaway-fill.$1\"; done",
                .machineState = "ls /tmp/throwaway-fill.\"$1\" 2>&1 | sed 's/.*fill.*: //'",
                .size = "16m"}),
    [](const auto& p) { return std::string(p.param.what); });

// Host pids of the processes whose command line holds `marker` (and starts
// with `program` when given).
std::vector<pid_t> ProcessesWith(const std::string& marker, const std::string& program = {}) {
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with plain calls: the process may end while we read.
    std::string cmdline;
    int fd = open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) cmdline.append(buf, static_cast<size_t>(n));
    close(fd);
    if (cmdline.find(marker) != std::string::npos && cmdline.rfind(program, 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

class ThrowawayRootKilled : public ThrowawayRoot, public ::testing::WithParamInterface<int> {};

// However the throw-away root itself ends, nothing it ran stays behind, and
// nothing in TMPDIR either.
TEST_P(ThrowawayRootKilled, TakesTheCommandWithIt) {
  const std::string marker = "0.00" + std::to_string(getpid()) + std::to_string(GetParam());
  const std::string script = ThrowawayRootScript();
  ScratchDir scratch("killed");
  std::vector<std::string> env{"TMPDIR=" + scratch.Path()};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execle(script.c_str(), script.c_str(), "--", "sleep", "600", marker.c_str(), static_cast<char*>(nullptr),
           envp.data());
    _exit(127);
  }
  const bool started = WaitFor([&] { return !ProcessesWith(marker, std::string("sleep\0", 6)).empty(); });
  kill(pid, GetParam());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(started) << "the command never started";
  EXPECT_TRUE(WaitFor([&] { return ProcessesWith(marker).empty(); })) << "left running";
  for (pid_t p : ProcessesWith(marker)) kill(p, SIGKILL);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path())) << "left in TMPDIR";
}

INSTANTIATE_TEST_SUITE_P(Signals, ThrowawayRootKilled, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// Tries to push a character into the terminal on standard input as typed
// input (TIOCSTI): exits 1 when it went in, 0 when it was refused.
constexpr const char kPushIntoTerminal[] =
    "python3 -c 'import errno, fcntl, sys, termios\n"
    "try:\n"
    "    fcntl.ioctl(0, termios.TIOCSTI, b\"#\")\n"
    "except OSError as e:\n"
    "    sys.exit(0 if e.errno in (errno.EPERM, errno.EIO) else 2)\n"
    "sys.exit(1)'";

// Runs argv in a session of its own whose controlling terminal (and standard
// input) is a fresh pseudo-terminal, with `extra` open as descriptor 7 and
// not closed on exec, as a careless caller would leave it. The exit status,
// and in `pushed` whether input arrived at the terminal.
int RunOnTerminal(const std::vector<std::string>& argv, int extra, bool& pushed) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "pty: " << std::strerror(errno);
    return -1;
  }
  const std::string slave = ptsname(master);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int tty = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    int null = open("/dev/null", O_WRONLY);
    if (tty < 0 || null < 0) _exit(126);
    dup2(tty, 0);
    dup2(null, 1);
    dup2(extra, 7);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  // The terminal echoes pushed input back to its master side (the echo may
  // arrive a little after the ioctl returned).
  pollfd ready{master, POLLIN, 0};
  char echoed[64];
  pushed = poll(&ready, 1, 1000) == 1 && (ready.revents & POLLIN) && read(master, echoed, sizeof echoed) > 0;
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the caller holds stays outside: its controlling terminal cannot be
// fed input (a script could type commands into the caller's shell), and a
// descriptor it left open (here a machine directory, not bound) is closed.
TEST_F(ThrowawayRoot, CallersTerminalAndDescriptorsStayOutside) {
  ScratchDir scratch("terminal");
  int dir = open(scratch.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  bool pushed = false;
  // The probe itself works here: on the machine, the terminal takes the input.
  const int outside = RunOnTerminal({"/bin/sh", "-c", kPushIntoTerminal}, dir, pushed);
  if (outside != 1 || !pushed) {
    close(dir);
    GTEST_SKIP() << "this kernel refuses TIOCSTI everywhere";
  }
  const std::string inside =
      std::string("test ! -e /proc/$$/fd/7 || { echo 'descriptor 7 came in'; exit 3; }; ") + kPushIntoTerminal;
  EXPECT_EQ(RunOnTerminal({ThrowawayRootScript(), "--", "/bin/sh", "-c", inside}, dir, pushed), 0);
  EXPECT_FALSE(pushed) << "input reached the caller's terminal";
  close(dir);
}

// Kept files keep their owners and modes, set-user-ID programs included:
// only root on the machine may reach them.
TEST_F(ThrowawayRoot, KeptUpperDirIsRootsAlone) {
  ScratchDir scratch("kept");
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
  auto r = ShellInThrowawayRoot("cp /bin/true /tmp/throwaway-suid && chmod 4755 /tmp/throwaway-suid",
                                KeepUpper(scratch / "upper"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string kept = scratch / "upper/tmp/throwaway-suid";
  struct stat st;
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_ISUID);
  auto nobody = RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "test", "-e", kept});
  EXPECT_EQ(nobody.status, 1) << "a user of the machine reached the kept program" << nobody.err;
}

// Misuse is refused with 125 before anything runs.
struct UsageCase {
  const char* what;
  std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.what; }

class ThrowawayRootUsage : public ThrowawayRoot, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ThrowawayRootUsage, Refused) {
  ScratchDir scratch("usage");
  WriteFile(scratch / "file", "x");
  std::filesystem::create_directories(scratch / "proc/self");
  std::vector<std::string> argv{ThrowawayRootScript()};
  for (auto a : GetParam().args) {
    if (a.rfind("@", 0) == 0) a = scratch.Path() + a.substr(1);
    argv.push_back(a);
  }
  auto r = RunProgram(argv);
  EXPECT_EQ(r.status, 125) << r.err;
  EXPECT_NE(r.err.find("throwaway-root:"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrowawayRootUsage,
                         ::testing::Values(UsageCase{"no_command", {"--"}},
                                           UsageCase{"unknown_option", {"--frob", "--", "true"}},
                                           UsageCase{"keep_upper_not_empty", {"--keep-upper", "@", "--", "true"}},
                                           UsageCase{"upper_on_not_empty", {"--upper-on", "@", "--", "true"}},
                                           UsageCase{"bind_not_a_dir", {"--bind", "@/file", "--", "true"}},
                                           UsageCase{"cwd_not_inside", {"--cd", "/nonexistent-dir", "--", "true"}},
                                           UsageCase{"size_not_a_size", {"--size", "lots", "--", "true"}},
                                           UsageCase{"bind_below_run", {"--bind", "/run", "--", "true"}},
                                           UsageCase{"lower_not_a_dir", {"--lower", "@/file", "--", "true"}},
                                           // A folder there would replace a link of the machine's.
                                           UsageCase{"lower_folder_over_a_link", {"--lower", "@", "--", "true"}}),
                         [](const auto& p) { return std::string(p.param.what); });

}  // namespace
