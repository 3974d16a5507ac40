/*
 * Implements the workbench terminal. Output texts are converted from 1252 to UTF-8 and written to
 * standard output. Input lines are read either through the line editor or through a private buffer
 * over standard input, then converted back to 1252. Secret answers are read under a NoEcho guard,
 * which switches terminal echo off. While the guard lives, it puts the saved terminal settings
 * back if one of the listed signals arrives.
 */
#include "console.h"

#include <errno.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codepage.h"

#ifdef VLNWKB_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace vlnwkb {

namespace {

// Terminal settings to put back when a signal ends the program while a
// secret is being typed with echo switched off.
struct termios gSavedTerminal;
volatile sig_atomic_t gEchoOff = 0;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Runs as a signal handler: it puts the saved settings back, then reinstates the default action
// and raises the signal again, so the program ends or stops as it would have without the handler.
extern "C" void restoreTerminalAndRaise(int sig) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  gEchoOff = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

// Switches echo off for its lifetime; the line end typed by the user is
// still shown so that the next output starts on a new line.
class NoEcho {
 public:
  // If the settings cannot be read, as when standard input is not a terminal, nothing is changed
  // and active_ stays false, so the destructor does nothing.
  NoEcho() {
    if (tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = restoreTerminalAndRaise;
    sigemptyset(&sa.sa_mask);
    // The handlers are installed, with the previous ones kept in old_, and gEchoOff is set before
    // echo is switched off. A signal arriving in between therefore still finds settings to
    // restore.
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) sigaction(kRestoreSignals[i], &sa, &old_[i]);
    struct termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    gEchoOff = 1;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    // If echo cannot be switched off, the old handlers are put back at once.
    if (!active_) release();
  }
  ~NoEcho() {
    // Echo comes back first and the previous handlers after it, so none of the listed signals can
    // end the program with echo still off.
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    if (gEchoOff) release();
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  void release() {
    gEchoOff = 0;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) sigaction(kRestoreSignals[i], &old_[i], nullptr);
  }
  struct sigaction old_[std::size(kRestoreSignals)] {};
  bool active_ = false;
};

void writeOut(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }

}  // namespace

Console::Console(bool lineEditing) {
  terminal_ = isatty(STDIN_FILENO) == 1;
#ifdef VLNWKB_HAVE_LIBEDIT
  editor_ = lineEditing && terminal_;
  if (editor_) {
    // The editor needs a UTF-8 character type to move over multi-byte
    // characters; nothing else in the program depends on the locale.
    const char* set = std::setlocale(LC_CTYPE, "");
    // The locale from the environment is kept only if its character set is UTF-8; otherwise
    // C.UTF-8 is tried.
    if (!set || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    using_history();
  }
#else
  (void)lineEditing;
#endif
}

Console::~Console() { std::fflush(stdout); }

void Console::line(std::string_view text) {
  std::string out = cp1252ToUtf8(text);
  out += '\n';
  writeOut(out);
}

void Console::prompt(std::string_view text) {
  writeOut(cp1252ToUtf8(text));
  std::fflush(stdout);
}

std::optional<std::string> Console::readRawLine() {
  std::fflush(stdout);
  for (;;) {
    // Example: with pending_ holding "ab\r\ncd", the first call returns "ab" and keeps "cd". At
    // the end of the input, the next call returns "cd" and the one after returns nullopt.
    std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string result = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!result.empty() && result.back() == '\r') result.pop_back();
      return result;
    }
    if (eof_) {
      if (pending_.empty()) return std::nullopt;
      std::string result;
      result.swap(pending_);
      if (!result.empty() && result.back() == '\r') result.pop_back();
      return result;
    }
    char buffer[4096];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error is treated as the end of the
    // input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> Console::readCommand(std::string_view promptText) {
#ifdef VLNWKB_HAVE_LIBEDIT
  if (editor_) {
    std::fflush(stdout);
    std::string shown = cp1252ToUtf8(promptText);
    char* typed = readline(shown.c_str());
    if (!typed) return std::nullopt;
    std::string text(typed);
    // Empty lines are never kept. The filter is handed the line as typed, still in UTF-8, before
    // any conversion to 1252.
    if (!text.empty() && (!keepInHistory_ || keepInHistory_(text))) add_history(typed);
    // The line editor's buffer is released with free once its text has been copied.
    std::free(typed);
    return utf8To1252(text);
  }
#endif
  prompt(promptText);
  auto text = readRawLine();
  if (!text) return std::nullopt;
  return utf8To1252(*text);
}

std::optional<std::string> Console::readAnswer() {
  auto text = readRawLine();
  if (!text) return std::nullopt;
  return utf8To1252(*text);
}

std::optional<std::string> Console::readSecret() {
  // Without a terminal there is no echo to switch off, so the answer is read normally.
  if (!terminal_) return readAnswer();
  // Flushing before echo goes off makes the prompt appear first.
  std::fflush(stdout);
  NoEcho quiet;
  return readAnswer();
}

}  // namespace vlnwkb
