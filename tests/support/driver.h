// A helper process (vln_driver) driven over pipes: one command per line,
// one answer line per command.  The first answer gives its user id.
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

namespace vln::test {

struct Reply {
  long result = -1000;
  std::string text;
};

// The helper's path: VLN_DRIVER names another build of it (long runs use a
// copy, so that the build directory can be rebuilt meanwhile).
inline std::string driverPath() {
  const char* v = std::getenv("VLN_DRIVER");
  return v && *v ? v : VLN_DRIVER_PATH;
}

class Driver {
 public:
  explicit Driver(std::vector<std::string> args = {}) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {driverPath()};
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
    Reply hello = receive();
    userId = std::atol(hello.text.c_str());
  }
  ~Driver() {
    if (pid_ > 0) {
      send("quit");
      if (!waitFor(out_, 30000)) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void send(const std::string& line) {
    std::string l = line + "\n";
    if (in_ < 0 || ::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) failed_ = true;
  }
  // The next output line; false when none came within ms (or the process
  // ended).
  bool line(int ms, std::string* out = nullptr) {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        if (out) *out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      if (out_ < 0 || !waitFor(out_, ms)) return false;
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
  // The next answer; a process that does not answer within ms (something
  // hangs) fails the test instead of hanging it.
  Reply receive(int ms = 120000) {
    Reply r;
    std::string l;
    if (!line(ms, &l)) {
      ADD_FAILURE() << "the helper process does not answer";
      return r;
    }
    std::istringstream s(l);
    s >> r.result;
    std::getline(s, r.text);
    if (!r.text.empty() && r.text[0] == ' ') r.text.erase(0, 1);
    return r;
  }
  Reply call(const std::string& line) {
    send(line);
    return receive();
  }
  long result(const std::string& line) { return call(line).result; }
  std::string text(const std::string& line) { return call(line).text; }
  // The text of a command that must succeed.
  std::string ok(const std::string& line) {
    Reply r = call(line);
    EXPECT_GE(r.result, 0) << line << ": " << r.text;
    return r.text;
  }
  void killHard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int32_t userId = 0;
  int outFd() const { return out_; }

  static bool waitFor(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace vln::test
