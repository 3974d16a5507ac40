// The workbench's terminal: output in UTF-8 of texts held in code page 1252,
// and input lines converted the other way.  On a terminal, command lines are
// read with line editing and history; answers to secret questions are read
// without echo.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vlnwkb {

class Console {
 public:
  // lineEditing: read command lines through the line editor (only honoured
  // when standard input is a terminal and the editor is built in).
  explicit Console(bool lineEditing);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // A text followed by a line end.
  void line(std::string_view text);
  // A text without a line end; the output is flushed.
  void prompt(std::string_view text);

  // Lines the filter refuses are not kept in the line editor's history.
  void setHistoryFilter(std::function<bool(std::string_view)> keep) { keepInHistory_ = std::move(keep); }

  // A command line after the prompt; nullopt at the end of the input.
  std::optional<std::string> readCommand(std::string_view promptText);
  // An answer line (echoed as typed); nullopt at the end of the input.
  std::optional<std::string> readAnswer();
  // A secret answer: never echoed on a terminal.
  std::optional<std::string> readSecret();

 private:
  std::optional<std::string> readRawLine();

  bool terminal_ = false;
  bool editor_ = false;
  std::string pending_;  // bytes read from standard input but not yet used
  bool eof_ = false;
  std::function<bool(std::string_view)> keepInHistory_;
};

}  // namespace vlnwkb
