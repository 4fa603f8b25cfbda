// The Python peers of the HTTP tests: a scripted HTTPS server and a CONNECT
// proxy on 127.0.0.1, with test certificates made by the openssl command.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace HttpPeers {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Removes `dir` once this process has ended, however it ends (a sanitizer's
// halt, a crash, the runner's kill at its time-out): a watcher in a session
// of its own waits for the end of a pipe whose only writer is this process.
inline void RemoveWhenThisProcessEnds(const std::string& dir) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t watcher = fork();
  if (watcher == 0) {
    // System calls only: the test may have threads by now.
    setsid();
    dup2(ends[0], 0);
    close_range(1, ~0U, 0);  // holds none of the test's outputs open for the runner
    char byte;
    ssize_t got;
    while ((got = read(0, &byte, 1)) > 0 || (got < 0 && errno == EINTR)) {
    }
    execl("/bin/rm", "rm", "-rf", "--", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[0]);
  if (watcher < 0) close(ends[1]);
  // ends[1] stays open as long as this process lives; no program it starts inherits it.
}

// The peers' files: a directory of this process below the build tree
// (HTTP_PEERS_SCRATCH), removed with its content when the process ends.
inline const std::string& ScratchRoot() {
  static const std::string root = [] {
    std::error_code ignored;
    std::filesystem::create_directories(HTTP_PEERS_SCRATCH, ignored);
    std::string pattern = std::string(HTTP_PEERS_SCRATCH) + "/run.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("http_peers: mkdtemp");
      abort();
    }
    RemoveWhenThisProcessEnds(pattern);
    return pattern;
  }();
  // At a normal exit it goes at once, before the runner looks.
  static struct Remover {
    ~Remover() {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    }
  } remover;
  return root;
}

// The tests talk to their peers directly.
inline void ClearProxyEnvironment() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(name);
}

struct Certificates {
  std::string dir;
  std::string File(const std::string& name) const { return dir + "/" + name; }
  std::string Pin(const std::string& name) const { return "sha256//" + Trimmed(Slurp(File(name + ".pin"))); }
};

inline const Certificates& TestCertificates() {
  static const Certificates made = [] {
    Certificates c{ScratchRoot() + "/certs"};
    std::filesystem::create_directories(c.dir);
    const std::string command = std::string("/bin/sh ") + HTTP_PEERS_DIR + "/make_test_certs.sh " + c.dir;
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "making the test certificates failed";
    return c;
  }();
  return made;
}

// One peer process; its first output line is its port.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The peer ends with the test process (with the thread that made it):
      // one that dies without running destructors, at a sanitizer's halt on
      // a report or a crash, would leave it serving forever, holding the
      // test runner's output open so that the runner waits for it.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      std::string python = "/usr/bin/python3";
      argv.push_back(python.data());
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(python.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) ADD_FAILURE() << "peer did not start: " << args[0];
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

inline std::vector<Json::Value> ReadLog(const std::string& path) {
  std::vector<Json::Value> records;
  std::istringstream lines(Slurp(path));
  for (std::string line; std::getline(lines, line);) {
    Json::Value value;
    std::istringstream in(line);
    if (Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr)) records.push_back(value);
  }
  return records;
}

// The scripted HTTPS server, with the certificate `cert` (server, other, self).
class TestServer {
 public:
  explicit TestServer(const std::string& script = "{}", const std::string& cert = "server", int port = 0)
      : dir_(NewDir()), peer_(Args(dir_, script, cert, port)) {}
  int Port() const { return peer_.Port(); }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(Port()); }
  std::string UrlFor(const std::string& host) const { return "https://" + host + ":" + std::to_string(Port()); }
  std::vector<Json::Value> Log() const { return ReadLog(dir_ + "/log"); }
  std::vector<Json::Value> Requests() const { return Events("request"); }
  std::vector<Json::Value> Events(const std::string& kind) const {
    std::vector<Json::Value> out;
    for (const Json::Value& v : Log())
      if (v["event"].asString() == kind) out.push_back(v);
    return out;
  }
  // The value of the first header of that name in a recorded request.
  static std::string Header(const Json::Value& request, const std::string& name) {
    for (const Json::Value& pair : request["headers"])
      if (strcasecmp(pair[0].asCString(), name.c_str()) == 0) return pair[1].asString();
    return std::string();
  }

 private:
  static std::string NewDir() {
    static int serial = 0;
    std::string dir = ScratchRoot() + "/server" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    std::filesystem::create_directories(dir);
    return dir;
  }
  static std::vector<std::string> Args(const std::string& dir, const std::string& script, const std::string& cert,
                                       int port) {
    Spit(dir + "/script.json", script);
    const Certificates& c = TestCertificates();
    return {std::string(HTTP_PEERS_DIR) + "/https_test_server.py",
            "--cert",
            c.File(cert + ".pem"),
            "--key",
            c.File(cert + ".key"),
            "--script",
            dir + "/script.json",
            "--log",
            dir + "/log",
            "--port",
            std::to_string(port)};
  }
  std::string dir_;
  Peer peer_;
};

class TestProxy {
 public:
  TestProxy() : log_(ScratchRoot() + "/proxy" + std::to_string(++Serial()) + ".log"), peer_(Args(log_)) {}
  int Port() const { return peer_.Port(); }
  std::vector<Json::Value> Log() const { return ReadLog(log_); }

 private:
  static int& Serial() {
    static int serial = 0;
    return serial;
  }
  static std::vector<std::string> Args(const std::string& log) {
    return {std::string(HTTP_PEERS_DIR) + "/connect_proxy.py", log};
  }
  std::string log_;
  Peer peer_;
};

}  // namespace HttpPeers
