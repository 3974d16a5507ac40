// The workbench shell: one command line at a time, carried out through the
// engine interface.  Texts inside are code page 1252.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"

namespace vlnwkb {

// Version of the workbench itself (the banner shows the engine's as well).
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 1;
constexpr int kVersionRelease = 3;

// "mytable" -> "mytable.dat", "a.b.DAT" -> "a.dat"; other extensions stay.
std::string normaliseTableName(std::string_view name);

// Takes arguments off the front of an argument text: each is the text up to
// the next blank, trimmed.
class Arguments {
 public:
  explicit Arguments(std::string_view text);
  std::string next();
  bool empty() const { return rest_.empty(); }
  const std::string& rest() const { return rest_; }

 private:
  std::string rest_;
};

class Workbench {
 public:
  explicit Workbench(Console& console) : out_(console) {}

  void printBanner();
  // Carries out one command line; false when it ends the session.
  bool execute(std::string_view line);

 private:
  bool dispatch(const std::string& command, Arguments& args);

  void cmdNewTable(Arguments& args);
  void cmdTableInfo(Arguments& args);
  void cmdShow(Arguments& args);
  void cmdDelTable(Arguments& args);
  void cmdRename(Arguments& args);
  void cmdCd(Arguments& args);
  void cmdPwd();
  void cmdDebug();
  void cmdHelp(Arguments& args);
  void notAvailable(const std::string& command);

  // Opens a table with all rights, asking for password and key while they
  // do not fit.  Returns the relation handle or a failure code.
  int openTable(const std::string& name, std::string& password, int32_t& key);
  void report(int code);

  Console& out_;
  bool debug_ = true;
};

}  // namespace vlnwkb
