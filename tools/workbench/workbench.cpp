/*
 * Carries out workbench commands against the Vorlane engine. execute splits a line into the
 * command word and an Arguments object, dispatch picks a cmd method by the exact word, and a
 * std::exception thrown on the way is printed before every relation is closed. Table commands keep
 * their engine work inside an EngineSession and a TableHandle, so link tree, cursor and tables are
 * released on every return path. openTable asks for password and key again while the engine
 * reports a wrong password, and failures go through report, which splits engine codes from the
 * workbench's own.
 */
#include "workbench.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "codepage.h"
#include "fielddesc.h"
#include "helptext.h"
#include "vlneng51.h"

namespace vlnwkb {

namespace {

// Rights mask for VlnRltnOpen with every bit set.
constexpr uint16_t kAllRights = 0xFFFF;
// The only open result that makes openTable ask for credentials again.
constexpr int kWrongPassword = VLN_ERR_INVALID_PASSWORD;
// show prints no more than this many leading columns of each record.
constexpr int kShowColumns = 4;
constexpr int kShowColumnWidth = 18;
// Rows printed between two pauses of show.
constexpr int kShowPageLines = 24;

// Closes every table (and the link tree built for record cursors) when a
// command ends, however it ends.
class EngineSession {
 public:
  EngineSession() = default;
  // The link tree is taken down before the tables are closed, and only when buildRelations ran.
  ~EngineSession() {
    if (relations_) VlnUnBuildRelations();
    VlnRltnCloseAll();
  }
  // Not copyable: a copy's destructor would close everything a second time.
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  // Call only after the tables to be linked are open, as cmdShow does after openTable.
  void buildRelations() {
    VlnBuildRelations("");
    relations_ = true;
  }

 private:
  bool relations_ = false;
};

// A table handle deleted when it goes out of scope.
class TableHandle {
 public:
  // A result of zero or below is a failure code; it is kept so callers can report it, and the
  // destructor deletes nothing for it.
  explicit TableHandle(int relation) : handle_(VlnTableCreate(relation)) {}
  ~TableHandle() {
    if (handle_ > 0) VlnTableDelete(handle_);
  }
  TableHandle(const TableHandle&) = delete;
  TableHandle& operator=(const TableHandle&) = delete;
  int get() const { return handle_; }

 private:
  int handle_;
};

// Zero-filled field description records handed to the engine one by one.
void describeColumn(int16_t columnNo, TVlnFieldDesc* desc, void* userData) {
  // Callback for VlnRltnCreate. userData is the &columns that cmdNewTable passes, and columnNo is
  // 1-based, so column 1 receives columns[0].
  const auto& columns = *static_cast<const std::vector<TVlnFieldDesc>*>(userData);
  // With no record to fill there is nothing to do.
  if (!desc) return;
  if (columnNo >= 1 && static_cast<std::size_t>(columnNo) <= columns.size()) {
    *desc = columns[static_cast<std::size_t>(columnNo) - 1];
  } else {
    // A number outside 1..size, such as 0 or one past the end, gets a zero-filled record instead
    // of a read out of range.
    std::memset(desc, 0, sizeof *desc);
  }
}

// A decimal 32-bit signed number with an optional sign; false when the text
// is not one.
bool parseInt32(std::string_view text, int32_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign or an empty text is not a number.
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Stops as soon as the magnitude passes 2147483648, the size of the lowest value, so v cannot
    // overflow; the ten-digit 9999999999 fails on its last digit.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  // After the sign only +2147483648 is still too large, while -2147483648 passes.
  if (v > 2147483647LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// A decimal 64-bit number, 0 when the text is not one.
int64_t parseInt64OrZero(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // More than 19 digits cannot fit. With at most 19 digits v stays below 10^19, so the uint64_t
  // loop cannot wrap.
  if (text.empty() || text.size() > 19) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // The magnitude may reach 2^63 only for a negative number.
  if (v > (negative ? 9223372036854775808ULL : 9223372036854775807ULL)) return 0;
  // Negating in unsigned arithmetic avoids signed overflow for -9223372036854775808.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Calls getcwd with a buffer that doubles from 4096 bytes on ERANGE. Any other error, or a path
// too long for the largest buffer, gives an empty string; the path is converted from UTF-8 to code
// page 1252.
std::string currentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) return utf8To1252(buffer.data());
    // 1 MiB still passes this test and doubles once more, so the largest buffer tried is 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// The pattern must take exactly one %s for text and then one %d for number. The buffer leaves 64
// bytes beyond text for the pattern's own characters and the number, and snprintf cuts off
// anything longer.
std::string format(const char* pattern, const std::string& text, int number) {
  std::vector<char> buffer(text.size() + 64);
  std::snprintf(buffer.data(), buffer.size(), pattern, text.c_str(), number);
  return buffer.data();
}

}  // namespace

// Only the part after the last '/' is examined, so a dot in a directory is ignored: "dir.v2/t"
// becomes "dir.v2/t.dat".
std::string normaliseTableName(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view file = name.substr(fileStart);
  std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = file.substr(dot);
    // Any other last extension returns the name unchanged, e.g. "notes.txt".
    if (upperAscii(extension) != ".DAT") return std::string(name);
  }
  std::string result(name.substr(0, fileStart));
  result += file.substr(0, file.find('.'));
  result += ".dat";
  return result;
}

// rest_ is stored trimmed, so an all-blank text counts as empty.
Arguments::Arguments(std::string_view text) : rest_(trim(text)) {}

// Only ' ' separates arguments; a tab inside a word stays part of it, though trim removes one at
// either end. Trimming the rest after each take makes a run of blanks count as one separator.
std::string Arguments::next() {
  std::size_t blank = rest_.find(' ');
  std::string argument;
  if (blank == std::string::npos) {
    argument = std::string(trim(rest_));
    // Once the last argument is taken, every further call returns an empty string.
    rest_.clear();
  } else {
    argument = std::string(trim(std::string_view(rest_).substr(0, blank)));
    rest_ = std::string(trim(std::string_view(rest_).substr(blank + 1)));
  }
  return argument;
}

// The engine version is read as v/1000 for major, the hundreds digit for minor and the last digit
// for release; 5103 shows 5.1.3, and the tens digit is not shown.
void Workbench::printBanner() {
  int v = VlnGetVersion();
  char banner[128];
  std::snprintf(banner, sizeof banner, "Vorlane Database Workbench Version %d.%d.%d (VLN %d.%d.%d)", kVersionMajor,
                kVersionMinor, kVersionRelease, v / 1000, (v % 1000) / 100, v % 10);
  out_.line("");
  out_.line(banner);
}

bool Workbench::execute(std::string_view line) {
  std::size_t blank = line.find(' ');
  std::string command(trim(line.substr(0, blank)));
  // A line without a blank is all command word and gets empty arguments.
  Arguments args(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
  try {
    // Only the exception path reaches the cleanup below; a normal return leaves cleanup to the
    // sessions inside each command.
    return dispatch(command, args);
  } catch (const std::exception& e) {
    out_.line(std::string("Exception: ") + e.what());
  }
  // A command that failed half-way leaves nothing open.
  VlnUnBuildRelations();
  VlnRltnCloseAll();
  // An exception never ends the session.
  return true;
}

// Exact, case-sensitive comparison. Only bye, exit and quit return false, which ends the
// interactive loop in main.
bool Workbench::dispatch(const std::string& command, Arguments& args) {
  if (command == "altertable") {
    notAvailable(command);
  } else if (command == "bye") {
    return false;
  } else if (command == "cd") {
    cmdCd(args);
  } else if (command == "debug") {
    cmdDebug();
  } else if (command == "delindex") {
    notAvailable(command);
  } else if (command == "deltable") {
    cmdDelTable(args);
  } else if (command == "exit") {
    return false;
  } else if (command == "help") {
    cmdHelp(args);
  } else if (command == "newftindex") {
    notAvailable(command);
  } else if (command == "newindex") {
    notAvailable(command);
  } else if (command == "newtable") {
    cmdNewTable(args);
  } else if (command == "pwd") {
    cmdPwd();
  } else if (command == "quit") {
    return false;
  } else if (command == "rename") {
    cmdRename(args);
  } else if (command == "repair") {
    notAvailable(command);
  } else if (command == "show") {
    cmdShow(args);
  } else if (command == "tableinfo") {
    cmdTableInfo(args);
  } else {
    out_.line("Unknown command " + command + ". Type 'help' to get a list of available commands.");
  }
  return true;
}

void Workbench::notAvailable(const std::string& command) {
  out_.line("The command " + command + " is not available in this version.");
}

// Codes above -500 count as engine codes and are printed with the engine's last error text, or
// "Vorlane error" when it is empty. Lower codes are the workbench's own from fielddesc.h; their
// message goes out through prompt and is followed by the help hint.
void Workbench::report(int code) {
  if (code > -500) {
    char text[256] = {};
    // One byte less than the array is offered, so the last byte stays zero.
    VlnGetLastError(text, 255);
    out_.line(format("%s (%d)", text[0] ? text : "Vorlane error", code));
  } else {
    out_.prompt(ownMessage(code));
    out_.line("Type 'help <command>' for more information.");
  }
}

// An empty or missing answer to either prompt cancels and returns the last failure code. password
// and key are updated in place, so after success the caller holds the values that worked.
int Workbench::openTable(const std::string& name, std::string& password, int32_t& key) {
  int result = VlnRltnOpen(name.c_str(), password.c_str(), key, kAllRights);
  while (result == kWrongPassword) {
    out_.line("Password and/or key is wrong.");
    out_.prompt("Password ('Return' to cancel): ");
    auto typedPassword = out_.readSecret();
    if (!typedPassword || typedPassword->empty()) break;
    // Upper-cased like the -p option of newtable.
    password = upperAscii(*typedPassword);
    out_.prompt("Key ('Return' to cancel): ");
    auto typedKey = out_.readSecret();
    if (!typedKey || typedKey->empty()) break;
    // Keys run up to 4294967295: the low 32 bits are the key.
    key = static_cast<int32_t>(static_cast<uint32_t>(parseInt64OrZero(*typedKey)));
    // A key text that is not a number becomes 0, and 4294967295 becomes -1 as int32_t.
    result = VlnRltnOpen(name.c_str(), password.c_str(), key, kAllRights);
  }
  return result;
}

// After the table name, -p/-P and -k/-K options may come in any order. Any other word is taken as
// the column list, and a later word replaces an earlier one.
void Workbench::cmdNewTable(Arguments& args) {
  std::string table = args.next();
  if (table.empty()) return report(kNoTableName);

  std::string password;
  int32_t key = 0;
  std::string list;
  while (!args.empty()) {
    std::string argument = args.next();
    if (argument.empty() || argument.front() != '-') {
      list = argument;
    } else if (argument.size() > 1 && (argument[1] == 'p' || argument[1] == 'P')) {
      // A bare -p sets an empty password.
      password = upperAscii(std::string_view(argument).substr(2));
    } else if (argument.size() > 1 && (argument[1] == 'k' || argument[1] == 'K')) {
      // Here the key must fit int32_t, while the prompt in openTable takes the low 32 bits of a
      // larger number.
      if (!parseInt32(std::string_view(argument).substr(2), key)) return report(kInvalidKey);
    } else {
      return report(kUnknownOption);
    }
  }

  std::vector<std::string> pieces = splitFieldList(list);
  // Pieces after the first empty one are dropped, so "S40A,,I0B" defines only column A, and a list
  // starting with a comma defines none.
  auto firstEmpty = std::find_if(pieces.begin(), pieces.end(), [](const std::string& p) { return p.empty(); });
  pieces.erase(firstEmpty, pieces.end());
  std::vector<TVlnFieldDesc> columns(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    int result = parseFieldDesc(pieces[i], columns[i]);
    // Ids run from 1 in list order and are set before the result is checked; the first bad
    // descriptor stops the command before anything is created.
    columns[i].fieldId = static_cast<int16_t>(i + 1);
    if (result < 0) return report(result);
  }
  if (columns.empty()) return report(kNoStructure);
  // A key without a password is refused.
  if (key != 0 && password.empty()) return report(kKeyNeedsPassword);

  std::string name = normaliseTableName(table);
  out_.line("Creating table " + name + " with these columns:");
  for (std::size_t i = 0; i < columns.size(); ++i) out_.line(showFieldLine(static_cast<int>(i + 1), columns[i]));
  // Opened just before the engine call, so that anything the create leaves open is closed when the
  // method returns.
  EngineSession session;
  // The engine pulls each column through describeColumn with &columns as its user data; the column
  // count is the vector size cast to int16_t.
  int result = VlnRltnCreate(name.c_str(), "", password.c_str(), key, 3, static_cast<int16_t>(columns.size()),
                             describeColumn, &columns, 0);
  if (result < 0) report(result);
}

void Workbench::cmdTableInfo(Arguments& args) {
  std::string table = args.next();
  if (table.empty()) return report(kNoTableName);
  std::string name = normaliseTableName(table);
  if (debug_) out_.line("Retrieving structure of table " + name + "...");

  EngineSession session;
  std::string password;
  int32_t key = 0;
  int relation = openTable(name, password, key);
  // On failure the table name is printed after the error.
  if (relation <= 0) {
    report(relation);
    out_.line(name);
    return;
  }
  TableHandle cursor(relation);
  if (cursor.get() <= 0) return report(cursor.get());

  out_.line("Table columns:");
  int count = VlnTableGetNumFields(cursor.get());
  for (int i = 1; i <= count; ++i) {
    TVlnFieldDesc desc;
    // Zeroed first, so anything the engine leaves unset shows as zero.
    std::memset(&desc, 0, sizeof desc);
    VlnTableGetFieldSpec(cursor.get(), i, &desc);
    out_.line(showFieldLine(i, desc));
  }

  out_.line("Indexes:");
  char names[256] = {};
  // Index names come back as one comma-separated text of at most 255 characters.
  VlnRltnGetIndexNames(relation, names, 255);
  std::string_view list(names);
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string index(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // An empty name, e.g. from two commas in a row, is skipped.
    if (index.empty()) continue;
    char column[64];
    // The name is padded to 30 characters so the descriptions line up; the 64-byte buffer cuts
    // names longer than 63 characters.
    std::snprintf(column, sizeof column, "%-30s", index.c_str());
    out_.prompt(column);
    // An index whose description cannot be read is listed with an empty one.
    char description[256] = {};
    if (VlnRltnGetIndexDesc(relation, index.c_str(), description, 255, 1) < 0) description[0] = '\0';
    out_.line(description);
  }
}

void Workbench::cmdShow(Arguments& args) {
  std::string table = args.next();
  if (table.empty()) return report(kNoTableName);
  std::string name = normaliseTableName(table);

  EngineSession session;
  std::string password;
  int32_t key = 0;
  int relation = openTable(name, password, key);
  if (relation <= 0) return report(relation);
  // The link tree is built only once the table is open.
  session.buildRelations();
  bool userBreak = false;
  {
    // The inner block deletes the cursor before the closing line is printed and before the session
    // closes the tables.
    TableHandle cursor(relation);
    if (cursor.get() <= 0) return report(cursor.get());
    // No more than four columns, and fewer if the table has fewer.
    int columns = std::min(kShowColumns, static_cast<int>(VlnTableGetNumFields(cursor.get())));
    int lines = 0;
    // Starts at the first record and moves one forward at a time until the engine gives a negative
    // result.
    for (int moved = VlnTableFirst(cursor.get()); moved >= 0; moved = VlnTableMoveBy(cursor.get(), 1)) {
      std::string text;
      for (int j = 1; j <= columns; ++j) {
        char reference[16];
        char value[256] = {};
        std::snprintf(reference, sizeof reference, "$%d", j);
        if (VlnTableGetStr(cursor.get(), reference, value, 255) < 0) {
          // Engines without the expression form of a column reference
          // still know the column by its number.
          std::snprintf(reference, sizeof reference, "%d", j);
          if (VlnTableGetStr(cursor.get(), reference, value, 255) < 0) value[0] = '\0';
        }
        // Each value is cut to kShowColumnWidth characters.
        text.append(value, strnlen(value, kShowColumnWidth));
        // Pads the row to 20*j-1 characters: column 2 starts at 19 and column 3 at 39. An
        // 18-character value keeps at least one blank after column 1 and two after each later
        // column.
        text.resize(std::max<std::size_t>(text.size(), static_cast<std::size_t>(20 * j - 1)), ' ');
      }
      out_.line(text);
      // Pauses after every 24th row. Closed input counts as q; only an answer starting with q or Q
      // stops, and anything else goes on.
      if (++lines % kShowPageLines == 0) {
        out_.prompt("=> Press <Enter> to continue, q+<Enter> to break");
        auto answer = out_.readAnswer();
        out_.line("");
        std::string_view typed = answer ? trim(*answer) : std::string_view("q");
        if (!typed.empty() && (typed.front() == 'q' || typed.front() == 'Q')) {
          userBreak = true;
          break;
        }
      }
    }
  }
  out_.line(userBreak ? "--- User break ---" : "--- End of table reached ---");
}

void Workbench::cmdDelTable(Arguments& args) {
  std::string table = args.next();
  if (table.empty()) return report(kNoTableName);
  std::string name = normaliseTableName(table);
  if (debug_) out_.line("Deleting table " + name + "...");
  // Works on the file name without opening the table, so no password is asked.
  int result = VlnDeleteDatFile(name.c_str(), "", 0);
  if (result < 0) report(result);
}

void Workbench::cmdRename(Arguments& args) {
  std::string table = args.next();
  std::string newName = args.next();
  // A missing old or new name reports kNoTableName.
  if (table.empty() || newName.empty()) return report(kNoTableName);
  std::string oldName = normaliseTableName(table);
  std::size_t slash = oldName.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : oldName.substr(0, slash + 1);
  // The new name goes into the old table's directory and is normalised: "rename data/t u" turns
  // data/t.dat into data/u.dat.
  std::string target = normaliseTableName(directory + newName);
  int result = VlnRenameDatFile(oldName.c_str(), target.c_str(), "", 0);
  if (result < 0) report(result);
}

void Workbench::cmdCd(Arguments& args) {
  // Takes the whole rest of the line, so a directory name may contain blanks. An empty rest makes
  // chdir fail and prints the message.
  const std::string& directory = args.rest();
  // Converted to UTF-8 for the system call, while the message keeps the code page 1252 text.
  if (::chdir(cp1252ToUtf8(directory).c_str()) != 0) {
    out_.line("Could not change to directory " + directory + ".");
    return;
  }
  if (debug_) out_.line("Current directory is " + currentDirectory() + ".");
}

// Prints an empty line when the directory cannot be read.
void Workbench::cmdPwd() { out_.line(currentDirectory()); }

void Workbench::cmdDebug() {
  // debug_ starts on, so the first debug command turns it off.
  debug_ = !debug_;
  out_.line(debug_ ? "Debug mode is on." : "Debug mode is off.");
}

void Workbench::cmdHelp(Arguments& args) {
  // Only the first word after help is used. With no word, next() returns an empty string, which
  // gives the command list.
  for (std::string_view text : helpPage(args.next())) out_.line(text);
}

}  // namespace vlnwkb
