// The DKMS build's output loop over 100 and 200 MB of build output from the
// dkms stand-in, beside `cat > /dev/null` of the same output, inside the
// throw-away root, in alternating rounds. Prints both times (median and
// range) and their ratio; the ratio staying the same from 100 to 200 MB shows
// the loop is linear.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/linex/create_process.h"
#include "tests/core/common/bench_support.h"

int main() {
  if (geteuid() != 0) {
    printf("trelmod build output: skipped (needs root for the throw-away root)\n");
    return 0;
  }
  const std::string state = "/var/lib/standins";
  // The probe's kernel release needs its build tree, or the route stops before DKMS.
  std::string script = "set -e\nS=" + state +
                       "\nmkdir -p $S /var/lib/dkms/trelmod26/0.7.130/source "
                       "/lib/modules/3.10.0-1160.el7.x86_64/build/include\n";
  for (const char* tool : {"depmod", "modprobe", "rmmod", "chkconfig"})
    script += "cp " + ShellQuote(std::string(STANDINS_DIR) + "/" + tool) + " /usr/sbin/" + tool + "\n";
  script +=
      "cp " + ShellQuote(DKMS_STAND_IN) +
      " /usr/sbin/dkms\n"
      "printf '1 Error! Could not locate trelmod26.ko\\n0 \\n' > $S/dkms-install.answers\n"
      "printf '0 make oldconfig\\nmake dep\\nDKMS: Build Completed.\\n' > $S/dkms-build.answers\n"
      "for round in $(seq " +
      std::to_string(Bench::kMinimumRounds) +
      "); do for mb in 100 200; do\n"
      "  echo $((mb * 1000000 / 84)) > $S/dkms-build.filler\n"
      "  rm -f $S/*.count $S/kernel-modules.record\n"
      "  t0=$(date +%s%N); /usr/sbin/dkms build -m trelmod26 -v 0.7.130 2>&1 | cat > /dev/null; t1=$(date +%s%N)\n"
      "  rm -f $S/*.count $S/kernel-modules.record\n"
      "  " +
      ShellQuote(TRELMOD_PROBE) +
      " --log /tmp/bench.log dkms > /tmp/bench.out 2>&1; t2=$(date +%s%N)\n"
      "  grep -q 'result=1' /tmp/bench.out\n"
      "  echo \"$mb $(stat -c %s /tmp/bench.log) $(( (t1 - t0) / 1000000 )) $(( (t2 - t1) / 1000000 ))\"\n"
      "  rm -f /tmp/bench.log\n"
      "done; done\n";
  std::string command = ShellQuote(THROWAWAY_ROOT) + " --size 1g -- /bin/sh -c " + ShellQuote(script);
  FILE* run = popen(command.c_str(), "r");
  if (run == nullptr) return 1;
  int mb = 0;
  long long logBytes = 0, catMs = 0, buildMs = 0;
  int rows = 0;
  // Per size: the installer's and cat's times, in alternating rounds.
  std::map<int, std::pair<std::vector<double>, std::vector<double>>> times;
  std::map<int, long long> logs;
  while (fscanf(run, "%d %lld %lld %lld", &mb, &logBytes, &catMs, &buildMs) == 4) {
    ++rows;
    times[mb].first.push_back(static_cast<double>(buildMs) / 1000);
    times[mb].second.push_back(static_cast<double>(catMs) / 1000);
    logs[mb] = logBytes;
  }
  int status = pclose(run);
  for (const auto& [size, sides] : times) {
    char what[96];
    snprintf(what, sizeof what, "trelmod build output %d MB (log %lld MB)", size, logs[size] / 1000000);
    Bench::PrintTimes(what, "cat > /dev/null", sides.first, sides.second);
  }
  return status == 0 && rows == 2 * Bench::kMinimumRounds ? 0 : 1;
}
