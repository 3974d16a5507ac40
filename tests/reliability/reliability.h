// Shared pieces of the reliability tests: the long-run switch, a helper
// process driven over pipes, and the content of a table as a comparable text.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vln::test::rel {

// VLN_LONG_TESTS=1 selects the long versions of the sweeps and runs.
inline bool longRun() {
  const char* v = std::getenv("VLN_LONG_TESTS");
  return v && std::string(v) == "1";
}
// A number from the environment (for the long runs' sizes), else fallback.
inline long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

// Short waits and a short time to live, so that sessions of killed helpers
// are declared dead quickly.
inline std::vector<std::string> fastTiming() {
  return {"--timing", "2", "10", "10", "10", "10", "20", "1", "5"};
}

struct Reply {
  long result = -1000;
  std::string text;
};

// The helper process tests/helpers/vln_driver.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& args = fastTiming()) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {VLN_DRIVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      std::vector<char*> p;
      for (auto& a : argv) p.push_back(a.data());
      p.push_back(nullptr);
      ::execv(p[0], p.data());
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    line(120000);  // the greeting
  }
  ~Helper() {
    if (pid_ > 0) {
      send("quit");
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void send(const std::string& l) {
    std::string s = l + "\n";
    if (in_ >= 0 && ::write(in_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) ::close(in_), in_ = -1;
  }
  // The next output line; false when none came within ms (or the process ended).
  bool line(int ms, std::string* out = nullptr) {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        if (out) *out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      pollfd p{out_, POLLIN, 0};
      if (out_ < 0 || ::poll(&p, 1, ms) <= 0) return false;
      char b[4096];
      ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return false;
      buffer_.append(b, static_cast<size_t>(n));
    }
  }
  // Every complete line available now, without waiting.
  std::vector<std::string> drain() {
    std::vector<std::string> lines;
    std::string l;
    while (line(0, &l)) lines.push_back(l);
    return lines;
  }
  Reply call(const std::string& command) {
    send(command);
    Reply r;
    std::string l;
    if (!line(300000, &l)) {
      ADD_FAILURE() << "the helper process does not answer " << command;
      return r;
    }
    std::istringstream s(l);
    s >> r.result;
    std::getline(s, r.text);
    if (!r.text.empty() && r.text[0] == ' ') r.text.erase(0, 1);
    return r;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool alive() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

}  // namespace vln::test::rel
