// End-to-end tests of the console workbench: the built vlnwkb runs in a fresh
// directory with the given arguments and standard input, and its whole output
// is compared.  A few tests drive an interactive session on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "vlneng51.h"

namespace fs = std::filesystem;

namespace {

// The build supplies the path of the program under test; execWorkbench runs it in the forked
// child.
const char* const kProgram = VLNWKB_PATH;

// ---- running the program ---------------------------------------------------------

struct Outcome {
  // Everything the child wrote to standard output, in order.
  std::string out;
  std::string err;
  // Raw waitpid status, decoded with WIFEXITED and WEXITSTATUS; it stays -1 when the pipes could
  // not be made.
  int status = -1;
};

// Runs only in a forked child and never returns. It ends with _exit, so the parent's stdio buffers
// and test state are not flushed a second time: 126 if the directory change fails, 127 if execv
// fails.
void execWorkbench(const std::string& dir, const std::vector<std::string>& args) {
  if (::chdir(dir.c_str()) != 0) _exit(126);
  // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec, so the child
  // restores the default before starting the program.
  signal(SIGPIPE, SIG_DFL);
  std::vector<char*> argv;
  // argv[0] is the plain name; execv wants non-const pointers, so the strings are cast.
  argv.push_back(const_cast<char*>("vlnwkb"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(kProgram, argv.data());
  _exit(127);
}

// Runs vlnwkb in dir with pipes for standard input, output and error.
Outcome runWorkbench(const std::string& dir, const std::vector<std::string>& args, const std::string& input) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends out of the program; only the copies made with dup2
  // survive exec. Otherwise the child would hold the write end of its own standard input and never
  // see end of input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return {};
  }
  // The child wires the pipes to descriptors 0, 1 and 2 before the exec.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execWorkbench(dir, args);
  }
  // The parent closes the child's ends, so read returns 0 once the child's copies are gone, and
  // that is what ends the loop.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Outcome result;
  std::size_t written = 0;
  int toChild = in[1];
  // With no input, standard input is closed at once and the program meets end of input on its
  // first read.
  if (input.empty()) close(toChild), toChild = -1;
  // Non-blocking reads, so a descriptor woken only by POLLHUP cannot make read wait.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true;
  // Reading and writing are interleaved in one loop. A program that fills its output pipe before
  // it has read all of its input therefore cannot block the test. The loop runs until both output
  // pipes have reached end of file.
  while (outOpen || errOpen) {
    // When standard input is already closed, toChild is -1 and only the first two entries are
    // polled.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {toChild, POLLOUT, 0}};
    poll(fds, toChild >= 0 ? 3 : 2, -1);
    char buffer[8192];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is checked as well, because a pipe whose writer has exited may report only that.
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
    // POLLERR or POLLHUP on the write end means the child has closed its input. The write then
    // fails, and n < 0 closes the pipe here.
    if (toChild >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(toChild, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing after the last byte gives the program end of input. For example, "debug" without a
      // line end is written and then closed.
      if (n < 0 || written == input.size()) close(toChild), toChild = -1;
    }
  }
  // Input may still be unwritten when a stop command ended the program early; that rest is simply
  // dropped.
  if (toChild >= 0) close(toChild);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Reaps the child. run checks the status it returns.
  waitpid(pid, &status, 0);
  result.status = status;
  return result;
}

// Builds the first lines of every session from the engine version. For example, v = 5123 gives
// 5123/1000 = 5, 123/100 = 1 and 5123 % 10 = 3, so the banner reads "(VLN 5.1.3)".
std::string banner() {
  int v = VlnGetVersion();
  return "\nVorlane Database Workbench Version 3.1.3 (VLN " + std::to_string(v / 1000) + "." +
         std::to_string(v % 1000 / 100) + "." + std::to_string(v % 10) + ")\n";
}

// Printed once after the banner, before the first prompt.
const std::string kSessionStart = "Type 'help' to get a list of available commands.\n";
// Each prompt starts with a line end. Step outputs are therefore appended directly after it.
const std::string kPrompt = "\nvlnwkb> ";
// Follows each workbench refusal message in kRefusals.
const std::string kHint = "Type 'help <command>' for more information.\n";

// One command line of an interactive session and the output it gives.
struct Step {
  // Sent as typed, with a line end added. Embedded "\n" characters add answer lines for questions
  // the command asks.
  std::string line;
  // Everything the program prints between this step's prompt and the next one.
  std::string output;
};

// Exact, case-sensitive match, so "Bye" or " bye" count as unknown commands.
bool endsSession(const std::string& line) { return line == "bye" || line == "exit" || line == "quit"; }

// ---- tables made directly through the engine --------------------------------------

struct Column {
  // Engine-level column description, filled directly into TVlnFieldDesc by fillColumn.
  const char* name;
  int16_t type;
  int16_t length = 0;
  uint8_t flags = 0;
  // Copied into the descriptor's detail text. For a VLN_FT_AUTOINC column, it is the definition
  // behind the record-id index.
  const char* detail = "";
};

// Column callback for VlnRltnCreate. columnNo is one-based, so column 1 reads columns[0]. The
// memset clears every field the Column does not set.
void fillColumn(int16_t columnNo, TVlnFieldDesc* desc, void* userData) {
  const auto& columns = *static_cast<const std::vector<Column>*>(userData);
  const Column& c = columns[static_cast<std::size_t>(columnNo) - 1];
  std::memset(desc, 0, sizeof *desc);
  // The one-based column number is also stored as the field id.
  desc->fieldId = columnNo;
  std::strncpy(desc->name, c.name, 40);
  desc->type = c.type;
  desc->length = c.length;
  desc->flags = c.flags;
  std::strncpy(desc->detail, c.detail, 255);
}

// Creates a table with the engine directly, then appends each row as text. The columns are taken
// by value, so the pointer handed to the callback refers to this call's own copy.
void makeTable(const std::string& file, std::vector<Column> columns, const std::vector<std::vector<std::string>>& rows,
               const std::string& password = "", int32_t key = 0) {
  // The level argument 3 matches the default level of vln::test::createTable.
  ASSERT_EQ(VlnRltnCreate(file.c_str(), "", password.c_str(), key, 3, static_cast<int16_t>(columns.size()),
                          fillColumn, &columns, 0),
            0);
  int relation = VlnRltnOpen(file.c_str(), password.c_str(), key, 0xFFFF);
  ASSERT_GT(relation, 0);
  // A table handle on the relation is needed to append records.
  int table = VlnTableCreate(relation);
  ASSERT_GT(table, 0);
  for (const auto& row : rows) {
    ASSERT_EQ(VlnTableAppend(table), 0);
    // Values are set by one-based column number given as text ("1", "2", ...). A row shorter than
    // the column list leaves the remaining columns unset.
    for (std::size_t i = 0; i < row.size(); ++i)
      ASSERT_EQ(VlnTableSetStr(table, std::to_string(i + 1).c_str(), row[i].c_str()), 0);
    ASSERT_EQ(VlnTableAppendConfirm(table), 0);
  }
  // Frees the handle and closes every relation before a test starts the workbench on the file.
  VlnTableDelete(table);
  VlnRltnCloseAll();
}

// ---- fixture ----------------------------------------------------------------------

class Workbench : public ::testing::Test {
 protected:
  // Absolute path inside this test's own temporary directory.
  std::string file(const std::string& name) const { return dir_.file(name); }
  bool exists(const std::string& name) const { return fs::exists(file(name)); }
  // Lists every file and directory below the test directory, relative and sorted. Subdirectories
  // appear both alone and as a prefix, e.g. "sub" and "sub/t.dat".
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      names.push_back(fs::relative(e.path(), dir_.path()).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every run must exit normally with status 0 and write nothing to standard error. This holds
  // even when a command is refused or the engine fails.
  Outcome run(const std::vector<std::string>& args, const std::string& input) {
    Outcome o = runWorkbench(dir_.path(), args, input);
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << "status " << o.status;
    EXPECT_EQ(o.err, "");
    return o;
  }

  // Output of an interactive session fed with these lines.
  std::string session(const std::string& input) { return run({}, input).out; }

  // Runs the steps as one session, which ends with the input unless a step
  // ends it; after a stop command, further input must be left unread.
  void expectSession(const std::vector<Step>& steps, const std::string& ignoredInput = "") {
    // The expected text is the banner, the session start, and then a prompt plus output for each
    // step, in step order.
    std::string input, expected = banner() + kSessionStart;
    bool stopped = false;
    for (const Step& s : steps) {
      input += s.line + "\n";
      expected += kPrompt + s.output;
      // Overwritten on every step, so only the last step decides how the session ends.
      stopped = endsSession(s.line);
    }
    // A stop command ends with a bare line end. At end of input the program prints one more prompt
    // before the line end. For example, session("") gives banner + start + prompt + "\n".
    expected += stopped ? "\n" : kPrompt + "\n";
    EXPECT_EQ(session(input + ignoredInput), expected) << "input:\n" << input;
  }

  // Output of one command in batch mode after the banner.
  std::string batch(const std::vector<std::string>& args, const std::string& input = "") {
    std::string out = run(args, input).out;
    // Checks that batch output also starts with the banner.
    EXPECT_EQ(out.substr(0, banner().size()), banner());
    // std::min keeps substr from throwing when the output is shorter than the banner.
    return out.substr(std::min(out.size(), banner().size()));
  }

  vln::test::TempDir dir_;
};

// ---- help ---------------------------------------------------------------------------

const std::string kCommandList =
    "  Abbreviations are not allowed. The commands are:\n"
    "  altertable    Modifies an existing table.\n"
    "  bye           Ends the vlnwkb session.\n"
    "  cd            Changes the current directory.\n"
    "  debug         Toggles debug mode. (Debug mode prints log messages.)\n"
    "  delindex      Deletes an index from a table.\n"
    "  deltable      Deletes all files of a table.\n"
    "  help          Prints this list of commands.\n"
    "  newftindex    Create a new full text index for a table.\n"
    "  newindex      Creates a new index for a table.\n"
    "  newtable      Creates a new table.\n"
    "  pwd           Prints current working directory.\n"
    "  show          Shows a rough preview of the table.\n"
    "  rename        Renames a table.\n"
    "  repair        Rebuilds a table and all its indexes.\n"
    "  tableinfo     Shows the description of a table.\n"
    "  Type help <cmd> to get more specific help for a command.\n"
    "  Note: You may also use vlnwkb in batch mode by appending the command directly\n"
    "  to the call. Example:\n"
    "  vlnwkb tableinfo mytable\n";

// The first four entries show that an unknown topic, a name in another case and the stop word
// "exit" all print the full command list. The texts are compared byte for byte, including their
// typos.
const Step kHelpPages[] = {
    {"help", kCommandList},
    {"help foo", kCommandList},
    {"help Help", kCommandList},
    {"help exit", kCommandList},
    {"help altertable",
     "  altertable <table> [-p<password>] [-k<key>] <changes>\n"
     "  <password> requires password for opening table.\n"
     "  <key> encrypts table with given key (1..4294967295).\n"
     "  <changes> is a comma separated list of modifications:\n"
     "  <c>=               deletes column c (one-based)\n"
     "  <c>=<fielddesc>    modifies column c to <fielddesc>\n"
     "  n[<c>]=<fielddesc> inserts a new column with the given structure at position c\n"
     "  The format of <fielddesc> is the same as for the newtable command. Type\n"
     "  'help fielddesc' to get detailed information.\n"
     "  Example:\n"
     "  vlnwkb> altertable tt.dat 3=S80Name,5=,n=FAmount\n"},
    {"help bye", "  bye\n  Example:\n  vlnwkb> bye\n"},
    {"help cd", "  cd <directory>\n  Example:\n  vlnwkb> cd mydirectory\n"},
    {"help debug", "  debug\n  Example:\n  vlnwkb> debug\n"},
    {"help deltable", "  deltable <table>\n  Example:\n  vlnwkb> deltable data/mytable\n"},
    {"help delindex",
     "  delindex <table> <index>\n"
     "  <index> is the name of the index without path information.\n"
     "  Example:\n"
     "  vlnwkb> delindex data/table1.dat t1byage.ind\n"},
    {"help fielddesc",
     "  The syntax of a field descriptor is: <type><modifier><name>\n"
     "  <type> is a one character column type identifier.\n"
     "  <modifier> defines length, nullability and other special properties.\n"
     "    For numeric columns 0 defines a field that can be empty/null.\n"
     "  <name> is the field name and consists of characters, digits, -, _:\n"
     "    S<length><name>      Alphanumeric field of length <length>\n"
     "    H[0]<name>           Small Integer (-32768..32767)\n"
     "    I[0]<name>           Long Integer (\u20132147483648..2147483647)\n"
     "    F[0]<name>           Floating number\n"
     "    B[0]<name>           Byte (-128..+127)\n"
     "    J[0]<name>           Boolean\n"
     "    D[0]<name>           Date\n"
     "    A'<values>'<name>    Enumeration field containing one of the given values\n"
     "    L'<table>'<name>     Link field pointing to the given target table\n"
     "    Z[0]<name>           Time\n"
     "    M<name>              Memo\n"
     "    N'<idinfo>'<name>  Record id (counter), IdInfo is the definition of a secondary index related to the "
     "record id.\n"
     "    P<name>              Picture field containing large binary objects\n"
     "    R'<table>'<name>   Relation building a m:n relation to target table <table>\n"
     "  Examples:\n"
     "    S255Town; HCount; I0Number; F0Av-Weight; JMarried; A'male,female'Sex;\n"
     "    N'LastName,FirstName'RecordId; L'COMPANIES'Company\n"},
    {"help help", "  help <commmand>\n  Example:\n  vlnwkb> help tableinfo\n"},
    {"help newftindex",
     "  newftindex <table> <index table> <relation field> <columns>\n"
     "  Creates a new full-text index for the table.\n"
     "  <index table> is a Vorlane table whose first column is alphanumeric.\n"
     "  <relation field> is a relation field in <table> that connects to <index table>.\n"
     "  <columns> is a comma-separated list of alphanumeric columns of <table>,\n"
     "    that are to be searched for the full-text index.\n"
     "  Example:\n"
     "  vlnwkb> newftindex books words keywords title,content\n"},
    {"help newindex",
     "  newindex <table> <index> <definition>\n"
     "  <index> is the name of the index without path\n"
     "  <definition> is a list of table column names that make up the index\n"
     "  Example:\n"
     "  vlnwkb> newindex animals animalsbynameandcountry Name,Country\n"},
    {"help newtable",
     "  newtable <table> [-p<password>] [-k<key>] <fielddesc>{,<fielddesc>}\n"
     "  <password> requires password for opening table.\n"
     "  <key> encrypts table with given key (1..4294967295).\n"
     "  <fielddesc> contains the description for a table column. The field\n"
     "    descriptions are separated by commas without any white spaces:\n"
     "    S=Alphanumeric, H=SmallInt, I=Integer, F=Float, B=Byte, J=Bool,\n"
     "    D=Date, A=Enum, L=Link, Z=Time, M=Memo, P=Blob, R=Relation\n"
     "    A more detailed description of field descriptors is obtained with\n"
     "    'help fielddesc'.\n"
     "  Note: You should always include a record id in your tables for an automatic\n"
     "    primary index and for easy linking.\n"
     "  Example:\n"
     "  vlnwkb> newtable animals S40Name,F0Weight,A'Land,Water,Air'Area,PPicture,\n"
     "    MDescription,N'Name'RecordId\n"},
    {"help pwd", "  pwd\n  Example:\n  vlnwkb> pwd\n"},
    {"help rename", "  renambe <table> <newname>\n  Example:\n  vlnwkb> rename mytable yourtable\n"},
    {"help repair", "  repair <table>\n  Example:\n  vlnwkb> repair mytable\n"},
    {"help show", "  show <table>\n  Example:\n  vlnwkb> show mytable\n"},
    {"help tableinfo",
     "  tableinfo <table>\n"
     "  prints a list of field specifications and index definitions. The field\n"
     "  specifications are listed in the description of the newtable command.\n"
     "  Example:\n"
     "  vlnwkb> tableinfo animals\n"},
};

TEST_F(Workbench, HelpPrintsThePageOfEveryTopic) {
  // All topics run in one session, one prompt each.
  std::vector<Step> steps(std::begin(kHelpPages), std::end(kHelpPages));
  expectSession(steps);
}

// ---- the shell ----------------------------------------------------------------------

TEST_F(Workbench, EndOfInputEndsTheSessionLikeBye) {
  // End of input and bye give identical output.
  EXPECT_EQ(session(""), banner() + kSessionStart + kPrompt + "\n");
  EXPECT_EQ(session("bye\n"), banner() + kSessionStart + kPrompt + "\n");
  // A last line without a line end is still carried out.
  EXPECT_EQ(session("debug"), banner() + kSessionStart + kPrompt + "Debug mode is off.\n" + kPrompt + "\n");
}

// The same directory is reused across the three stop words. t.dat must never appear, because the
// newtable line after the stop word may not be read.
TEST_F(Workbench, StopCommandsEndTheSessionAndLeaveTheRestUnread) {
  for (const char* stop : {"bye", "exit", "quit"}) {
    SCOPED_TRACE(stop);
    expectSession({{"debug", "Debug mode is off.\n"}, {stop, ""}}, "newtable t S10A\n");
    EXPECT_FALSE(exists("t.dat"));
  }
}

TEST_F(Workbench, UnknownCommandsAreNamedAndTheSessionGoesOn) {
  // The word in the message is the command word as typed, so an empty line gives "Unknown command
  // ." with the word left empty.
  auto unknown = [](const std::string& word) {
    return "Unknown command " + word + ". Type 'help' to get a list of available commands.\n";
  };
  // A tab does not split words, so "show\tt" is one unknown word. A leading blank makes the
  // command word empty.
  expectSession({
      {"", unknown("")},
      {"HELP", unknown("HELP")},
      {"Help", unknown("Help")},
      {"he", unknown("he")},
      {"Bye", unknown("Bye")},
      {"byebye", unknown("byebye")},
      {" bye", unknown("")},  // the command word is everything before the first blank
      {"show\tt", unknown("show\tt")},
      {"debug", "Debug mode is off.\n"},
  });
}

TEST_F(Workbench, DebugModeStartsOnAndToggles) {
  // A string column of length 10 is listed as "S10".
  makeTable(file("t.dat"), {{"A", VLN_FT_STRING, 10}}, {});
  const std::string info = "Table columns:\n  1 S10  A\nIndexes:\n";
  // Debug mode starts on. The "Retrieving structure" progress line then appears before the
  // listing; after the toggle it is gone. In the same way, deltable prints nothing once debug mode
  // is off.
  expectSession({
      {"tableinfo t", "Retrieving structure of table t.dat...\n" + info},
      {"debug", "Debug mode is off.\n"},
      {"tableinfo t", info},
      {"deltable t", ""},
      {"debug", "Debug mode is on.\n"},
  });
  // The deltable step removed the file even without its progress line.
  EXPECT_FALSE(exists("t.dat"));
}

TEST_F(Workbench, IndexAndMaintenanceCommandsAreNotAvailableYet) {
  // One record, so the refused commands face a table with data.
  makeTable(file("tt.dat"), {{"A", VLN_FT_STRING, 10}}, {{"x"}});
  expectSession({
      {"altertable tt.dat 3=S80Name,5=,n=FAmount", "The command altertable is not available in this version.\n"},
      {"newindex tt byname A", "The command newindex is not available in this version.\n"},
      {"delindex tt tt.ind", "The command delindex is not available in this version.\n"},
      {"newftindex tt words keywords A", "The command newftindex is not available in this version.\n"},
      {"repair tt", "The command repair is not available in this version.\n"},
  });
  // No refused command may leave a file behind, such as an index.
  EXPECT_EQ(files(), std::vector<std::string>{"tt.dat"});
}

// ---- batch mode ---------------------------------------------------------------------

TEST_F(Workbench, BatchModeEchoesTheJoinedCommandAndRunsIt) {
  // Batch output starts with "Executing command" and the arguments joined by single blanks.
  makeTable(file("mytable.dat"), {{"Name", VLN_FT_STRING, 40}}, {});
  EXPECT_EQ(batch({"tableinfo", "mytable"}),
            "Executing command tableinfo mytable ...\n"
            "Retrieving structure of table mytable.dat...\n"
            "Table columns:\n"
            "  1 S40  Name\n"
            "Indexes:\n");
  EXPECT_EQ(batch({"help", "bye"}), "Executing command help bye ...\n  bye\n  Example:\n  vlnwkb> bye\n");
  // In batch mode, a stop word only echoes the command and ends.
  EXPECT_EQ(batch({"bye", "now"}), "Executing command bye now ...\n");
  // A string descriptor without a length reaches integer parsing with empty text. The resulting
  // exception message is printed, without the refusal hint.
  EXPECT_EQ(batch({"newtable", "t", "SName"}),
            "Executing command newtable t SName ...\nException: '' is not a valid integer value\n");
  // An argument holding blanks is split like a typed line.
  EXPECT_EQ(batch({"newtable", "u  S10A"}),
            "Executing command newtable u  S10A ...\nCreating table u.dat with these columns:\n  1 S10  A\n");
  EXPECT_TRUE(exists("u.dat"));
}

TEST_F(Workbench, OneArgumentStartsAnInteractiveSession) {
  // One argument is not a command. The session runs as usual, and the "pwd" argument produces no
  // output of its own.
  EXPECT_EQ(run({"pwd"}, "debug\n").out, banner() + kSessionStart + kPrompt + "Debug mode is off.\n" + kPrompt + "\n");
}

TEST_F(Workbench, BatchModeNeverShowsPasswordOrKey) {
  // Both -p and -K are accepted, and the echo replaces their values with ***.
  std::string out = batch({"newtable", "t", "-psecret", "-K4711", "S10A"});
  EXPECT_EQ(out,
            "Executing command newtable t -p*** -K*** S10A ...\n"
            "Creating table t.dat with these columns:\n"
            "  1 S10  A\n");
  // The table really is protected by them: the password is kept upper case.
  EXPECT_GT(VlnRltnOpen(file("t.dat").c_str(), "SECRET", 4711, 0xFFFF), 0);
  // Closes the relation opened here before the workbench is run again on the same file.
  VlnRltnCloseAll();
  // "-pX" is the wrong password. The empty input then ends the password prompt, which gives the
  // engine's wrong-key message followed by the table file name.
  out = batch({"tableinfo", "t", "-pX"}, "");
  EXPECT_EQ(out,
            "Executing command tableinfo t -p*** ...\n"
            "Retrieving structure of table t.dat...\n"
            "Password and/or key is wrong.\n"
            "Password ('Return' to cancel): Wrong key (-12)\n"
            "t.dat\n");
}

// ---- workbench error codes ----------------------------------------------------------

struct Refusal {
  // The command line as typed.
  const char* line;
  // The message printed before kHint.
  const char* message;
};

// Each line must be refused with its own message. The list includes a key above 2147483647, a key
// without a password, string lengths of 0 or 40000, enumerations without values, and links without
// a target table.
const Refusal kRefusals[] = {
    {"newtable", "No filename for table given."},
    {"newtable t", "No table structure given."},
    {"newtable t ,S10A", "No table structure given."},
    {"newtable t -x S10A", "Unknown option."},
    {"newtable t S10A -", "Unknown option."},
    {"newtable t -pX -kabc S10A", "Invalid key."},
    {"newtable t -pX -k S10A", "Invalid key."},
    {"newtable t -pX -k2147483648 S10A", "Invalid key."},
    {"newtable t -k5 S10A", "Encrypting the table also requires a password."},
    {"newtable t S10", "No field name given."},
    {"newtable t Q", "No field name given."},
    {"newtable t A'x,y'", "Enumeration field needs value list."},
    {"newtable t S10A,HCount,J0", "No field name given."},
    {"newtable t AKind", "Enumeration field needs value list."},
    {"newtable t A''Kind", "Enumeration field needs value list."},
    {"newtable t A'x'", "Enumeration field needs value list."},
    {"newtable t LCompany", "Link or relation field has no target table specification."},
    {"newtable t R'Tags", "Link or relation field has no target table specification."},
    {"newtable t NId", "Definition of record id does not contain index definition."},
    {"newtable t N''Id", "Definition of record id does not contain index definition."},
    {"newtable t S00Name", "String field definition needs length."},
    {"newtable t S40000Name", "String field definition needs length."},
    {"newtable t Q5x", "Unknown field type in table structure."},
    {"newtable t S10A,E5x", "Unknown field type in table structure."},
};

// Each refusal is expected as its message followed by kHint.
TEST_F(Workbench, MalformedCommandsAreRefusedWithTheirMessageAndCreateNothing) {
  std::vector<Step> steps;
  for (const Refusal& r : kRefusals) steps.push_back({r.line, std::string(r.message) + kHint});
  // These three string descriptors lack a usable length and end in the integer-parsing exception,
  // without the hint.
  steps.push_back({"newtable t SName", "Exception: '' is not a valid integer value\n"});
  steps.push_back({"newtable t S", "Exception: '' is not a valid integer value\n"});
  steps.push_back({"newtable t S0Name", "Exception: '' is not a valid integer value\n"});
  expectSession(steps);
  // Not one of the lines in the session may create a file.
  EXPECT_EQ(files(), std::vector<std::string>{});
}

// Engine failures print the engine's message with its code in parentheses: -1 when opening, -51
// when deleting. A missing table name is a workbench refusal with the hint instead. For rename,
// this includes a missing second name.
TEST_F(Workbench, EngineFailuresShowTheEngineMessageAndCode) {
  expectSession({
      {"tableinfo nope", "Retrieving structure of table nope.dat...\nFile not found or access denied (-1)\nnope.dat\n"},
      {"show nope", "File not found or access denied (-1)\n"},
      {"deltable nope", "Deleting table nope.dat...\nFile not found or access denied (-51)\n"},
      {"rename nope other", "File not found or access denied (-1)\n"},
      {"tableinfo", std::string("No filename for table given.") + kHint},
      {"show", std::string("No filename for table given.") + kHint},
      {"deltable", std::string("No filename for table given.") + kHint},
      {"rename nope", std::string("No filename for table given.") + kHint},
  });
}

// ---- field descriptors --------------------------------------------------------------

struct Shown {
  // Text after the table name in a newtable command.
  const char* descriptor;
  // Column listing after "  1 ": type letter and modifier, padded so that names start in the sixth
  // column (a wider entry such as S1000 pushes the name one column further).
  const char* display;
};

// Every type letter and modifier as newtable lists it.
const Shown kDisplays[] = {
    {"S40Name", "S40  Name"},
    {"s40name", "S40  name"},
    {"S040Name", "S40  Name"},  // the 0 modifier comes before the length
    {"S255Town", "S255 Town"},
    {"S1000Long", "S1000 Long"},
    {"HCount", "H    Count"},
    {"H0Count", "H0   Count"},
    {"I0Number", "I0   Number"},
    {"FWeight", "F    Weight"},
    {"F0Av-Weight", "F0   Av-Weight"},
    {"B0Small", "B0   Small"},
    {"JMarried", "J    Married"},
    {"j0Married", "J0   Married"},
    {"D0Born", "D0   Born"},
    {"Z0At", "Z0   At"},
    {"CFlag", "C    Flag"},
    {"A'male,female'Sex", "A    Sex, Values = male,female"},
    {"A0'x,y'Kind", "A0   Kind, Values = x,y"},
    {"MDescription", "M    Description"},
    {"M0Memo", "M    Memo"},
    {"PPicture", "P    Picture"},
    {"N'LastName,FirstName'RecordId", "N    RecordId"},
    {"N0'Name'Id", "N    Id"},
    {"L'COMPANIES'Company", "L    Company, Table = COMPANIES"},
    {"R'Tags'Tag", "R    Tag, Table Tags"},
    {"S10nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "S10  nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},  // names are cut to 40 characters
};

// One session creates tables t0, t1, ... from the descriptors, in the order of kDisplays.
TEST_F(Workbench, NewTableListsEveryDescriptorAsParsed) {
  // One table per descriptor.  Only the listing is compared: whether the
  // engine then creates a table of memo, blob, record id, link or relation
  // columns is the engine's business.
  std::string input;
  for (std::size_t i = 0; i < std::size(kDisplays); ++i)
    input += "newtable t" + std::to_string(i) + " " + kDisplays[i].descriptor + "\n";
  std::string out = session(input);
  std::vector<std::string> answers;
  // Splits the output at every prompt; each answer is the text up to the next prompt. For example,
  // banner + P + a0 + P + a1 + P + "\n" yields a0, a1 and "\n". The session-ending "\n" makes the
  // count one more than the number of commands.
  for (std::size_t at = out.find(kPrompt); at != std::string::npos;) {
    std::size_t next = out.find(kPrompt, at + kPrompt.size());
    // With next == npos, npos is passed as the length and substr takes the rest.
    answers.push_back(out.substr(at + kPrompt.size(), next == std::string::npos ? next : next - at - kPrompt.size()));
    at = next;
  }
  // A missing or extra prompt would shift every answer, so the count is checked before comparing.
  ASSERT_EQ(answers.size(), std::size(kDisplays) + 1) << out;
  for (std::size_t i = 0; i < std::size(kDisplays); ++i) {
    SCOPED_TRACE(kDisplays[i].descriptor);
    std::string listed = "Creating table t" + std::to_string(i) + ".dat with these columns:\n  1 " +
                         kDisplays[i].display + "\n";
    // Only the listing prefix is compared, because the engine may add its own lines after it.
    EXPECT_EQ(answers[i].substr(0, listed.size()), listed);
  }
}

TEST_F(Workbench, NewTableAndTableInfoRoundTrip) {
  // Both commands must list the columns exactly like this. S040Nullable shows as S40 because the 0
  // modifier is not listed for strings, and unmodified B and Z lose nothing.
  const std::string columns =
      "  1 S40  Name\n"
      "  2 H0   Count\n"
      "  3 I0   Number\n"
      "  4 F0   Weight\n"
      "  5 B    Small\n"
      "  6 J0   Married\n"
      "  7 D0   Born\n"
      "  8 Z    At\n"
      "  9 A0   Kind, Values = x,y\n"
      " 10 S255 Town\n"
      " 11 S40  Nullable\n";
  // The same column text is expected from newtable and from tableinfo on the created file.
  expectSession({
      {"newtable animals S40Name,H0Count,I0Number,F0Weight,BSmall,J0Married,D0Born,ZAt,A0'x,y'Kind,S255Town,"
       "S040Nullable",
       "Creating table animals.dat with these columns:\n" + columns},
      {"tableinfo animals", "Retrieving structure of table animals.dat...\nTable columns:\n" + columns + "Indexes:\n"},
      // A one-character column is a Character column, described as a String
      // of length 1.
      {"newtable c CFlag,S1Mark", "Creating table c.dat with these columns:\n  1 C    Flag\n  2 S1   Mark\n"},
      {"tableinfo c.DAT", "Retrieving structure of table c.dat...\nTable columns:\n  1 S1   Flag\n  2 S1   Mark\nIndexes:\n"},
      // The field list ends at the first empty descriptor; commas inside
      // apostrophes belong to the value list.
      {"newtable e S10A,,S10B", "Creating table e.dat with these columns:\n  1 S10  A\n"},
      {"newtable   f   A'a,b,c'Kind,HN   ", "Creating table f.dat with these columns:\n  1 A    Kind, Values = a,b,c\n  2 H    N\n"},
      {"tableinfo f", "Retrieving structure of table f.dat...\nTable columns:\n  1 A    Kind, Values = a,b,c\n  2 H    N\nIndexes:\n"},
  });
  // Only the four .dat files exist, and the empty descriptor in "e" created no column B.
  EXPECT_EQ(files(), (std::vector<std::string>{"animals.dat", "c.dat", "e.dat", "f.dat"}));
}

TEST_F(Workbench, TableInfoListsEveryIndexWithItsDescription) {
  // The VLN_FT_AUTOINC column with detail "Name" gives the table its record-id indexes, listed as
  // animals.inr and animals.id.
  makeTable(file("animals.dat"),
            {{"Name", VLN_FT_STRING, 40}, {"Age", VLN_FT_SMALLINT}, {"Id", VLN_FT_AUTOINC, 0, 0, "Name"}},
            {{"Cat", "3"}, {"Dog", "5"}});
  // Reopens the table to add two named indexes beside the record-id ones.
  int relation = VlnRltnOpen(file("animals.dat").c_str(), "", 0, 0xFFFF);
  ASSERT_GT(relation, 0);
  ASSERT_EQ(VlnRltnCreateIndex(relation, "animals_by_age_and_name", "-Age, Name:10", 0, nullptr), 0);
  ASSERT_EQ(VlnRltnCreateIndex(relation, "byname", "Name", 1, nullptr), 0);
  VlnRltnCloseAll();
  // The names take 30 columns; the descriptions show the part lengths.
  EXPECT_EQ(batch({"tableinfo", "animals"}),
            "Executing command tableinfo animals ...\n"
            "Retrieving structure of table animals.dat...\n"
            "Table columns:\n"
            "  1 S40  Name\n"
            "  2 H    Age\n"
            "  3 N    Id\n"
            "Indexes:\n"
            "animals.inr                   Id:4\n"
            "animals.id                    Name:40\n"
            "animals_by_age_and_name.ind   -Age:2, Name:10\n"
            "byname.ind                    Name:40\n");
}

TEST_F(Workbench, NewTableOptionsMayComeInAnyOrderAndALaterListWins) {
  // Options may sit between field lists. The later list, S20Second, replaces S10First. The second
  // step's embedded lines answer the prompts: "pw" and 7 open the table created with -pPw and -k7.
  expectSession({
      {"newtable t S10First -pPw S20Second -k7", "Creating table t.dat with these columns:\n  1 S20  Second\n"},
      {"tableinfo t\npw\n7", "Retrieving structure of table t.dat...\nPassword and/or key is wrong.\n"
                              "Password ('Return' to cancel): Key ('Return' to cancel): "
                              "Table columns:\n  1 S20  Second\nIndexes:\n"},
  });
}

TEST_F(Workbench, TableNamesAreNormalised) {
  // Needed for the "sub/t" case.
  fs::create_directory(file("sub"));
  // ".dat" is added when missing. The name's own case is kept and ".DAT" becomes ".dat". "a.b.dat"
  // becomes a.dat and "x.txt" stays as given.
  const Step steps[] = {
      {"newtable mytable S10A", "Creating table mytable.dat with these columns:\n  1 S10  A\n"},
      {"newtable MyTable.DAT S10A", "Creating table MyTable.dat with these columns:\n  1 S10  A\n"},
      {"newtable a.b.dat S10A", "Creating table a.dat with these columns:\n  1 S10  A\n"},
      {"newtable x.txt S10A", "Creating table x.txt with these columns:\n  1 S10  A\n"},
      {"newtable sub/t S10A", "Creating table sub/t.dat with these columns:\n  1 S10  A\n"},
  };
  expectSession(std::vector<Step>(std::begin(steps), std::end(steps)));
  // "MyTable.dat" sorts before "a.dat" because the comparison is by byte value.
  EXPECT_EQ(files(), (std::vector<std::string>{"MyTable.dat", "a.dat", "mytable.dat", "sub", "sub/t.dat", "x.txt"}));
}

// ---- code pages ---------------------------------------------------------------------

TEST_F(Workbench, NamesWithUmlautsTravelThroughCodePage1252) {
  // UTF-8 input is converted to code page 1252 on the way in and back on output, so umlauts and ß
  // survive a round trip. € exists in 1252, Ж does not.
  expectSession({
      {"newtable Grüße S10Straße,S5Maß", "Creating table Grüße.dat with these columns:\n  1 S10  Straße\n  2 S5   Maß\n"},
      {"tableinfo Grüße", "Retrieving structure of table Grüße.dat...\nTable columns:\n  1 S10  Straße\n"
                          "  2 S5   Maß\nIndexes:\n"},
      // Characters that code page 1252 lacks become "?".
      {"newtable u S5AЖ€", "Creating table u.dat with these columns:\n  1 S5   A?€\n"},
  });
  EXPECT_EQ(files(), (std::vector<std::string>{"Grüße.dat", "u.dat"}));
  // Command-line arguments are converted as well; bytes that are not UTF-8
  // become "?".
  EXPECT_EQ(batch({"newtable", "Öl", "S10A\xff"}),
            "Executing command newtable Öl S10A? ...\nCreating table Öl.dat with these columns:\n  1 S10  A?\n");
  // The file name on disk is UTF-8 again.
  EXPECT_TRUE(exists("Öl.dat"));
}

// ---- show ---------------------------------------------------------------------------

TEST_F(Workbench, ShowListsTheFirstFourColumnsCutAndAligned) {
  // Five columns, of which show must list only the first four. The first cell is 19 wide with the
  // text cut to 18 characters; the others are 20 wide. An empty string gives 20 blanks.
  makeTable(file("t.dat"),
            {{"Name", VLN_FT_STRING, 30},
             {"Num", VLN_FT_INTEGER, 0, VLN_FF_NULLABLE},
             {"Small", VLN_FT_SMALLINT},
             {"Code", VLN_FT_STRING, 5},
             {"Fifth", VLN_FT_STRING, 5}},
            {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "42", "-7", "xy", "zz"}, {"short", "123456", "0", "", "q"}});
  // A table without records prints only the end line.
  makeTable(file("empty.dat"), {{"Name", VLN_FT_STRING, 30}}, {});
  // The value is stored as code page 1252 bytes and must come out as UTF-8 "Ärger ü".
  makeTable(file("umlaut.dat"), {{"Name", VLN_FT_STRING, 30}}, {{"\xC4rger \xFC"}});
  expectSession({
      {"show t",
       "ABCDEFGHIJKLMNOPQR 42                  -7                  xy                  \n"
       "short              123456              0                                       \n"
       "--- End of table reached ---\n"},
      {"show empty", "--- End of table reached ---\n"},
      {"show umlaut", "Ärger ü            \n--- End of table reached ---\n"},
  });
}

// Expected show lines for the one-column tables: each name padded to 19 characters, e.g. "Row01"
// plus 14 blanks.
std::string rows(int from, int to) {
  std::string text;
  // A leading zero keeps the names at five characters and in sorted order, e.g. Row01 ... Row30.
  for (int i = from; i <= to; ++i) text += (i < 10 ? "Row0" : "Row") + std::to_string(i) + "              \n";
  return text;
}

// After 24 lines, show asks before going on. Exactly 24 records still get the question before the
// end line.
TEST_F(Workbench, ShowPagesAfterEvery24Lines) {
  std::vector<std::vector<std::string>> records;
  for (int i = 1; i <= 30; ++i) records.push_back({(i < 10 ? "Row0" : "Row") + std::to_string(i)});
  // 30 records make one full page and a second of 6 lines.
  makeTable(file("t30.dat"), {{"Name", VLN_FT_STRING, 10}}, records);
  // The first 24 of the same records form the second table.
  records.resize(24);
  makeTable(file("t24.dat"), {{"Name", VLN_FT_STRING, 10}}, records);
  const std::string question = "=> Press <Enter> to continue, q+<Enter> to break\n";

  // Enter continues; "q" or "Q" breaks and the next line is a command again.
  expectSession({
      {"show t30\n", rows(1, 24) + question + rows(25, 30) + "--- End of table reached ---\n"},
      {"show t30\nq", rows(1, 24) + question + "--- User break ---\n"},
      {"show t30\nQuit", rows(1, 24) + question + "--- User break ---\n"},
      {"show t24\n", rows(1, 24) + question + "--- End of table reached ---\n"},
      {"debug", "Debug mode is off.\n"},
  });
  // The end of the input at the question breaks the listing.
  EXPECT_EQ(session("show t30\n"),
            banner() + kSessionStart + kPrompt + rows(1, 24) + question + "--- User break ---\n" + kPrompt + "\n");
}

// Memo and picture columns get their own files next to the .dat. show prints only a placeholder
// for them, and deltable removes all three files.
TEST_F(Workbench, MemoAndBlobColumnsLiveInTheirOwnFiles) {
  const std::string columns = "  1 S10  Name\n  2 P    Picture\n  3 M    Description\n";
  expectSession({
      {"newtable animals S10Name,PPicture,MDescription", "Creating table animals.dat with these columns:\n" + columns},
      {"tableinfo animals", "Retrieving structure of table animals.dat...\nTable columns:\n" + columns + "Indexes:\n"},
  });
  // Creating the table makes the memo and blob files at once, before any record holds data.
  EXPECT_EQ(files(), (std::vector<std::string>{"animals.blb", "animals.dat", "animals.mmo"}));
  // One record with a picture and a description, one without.
  int relation = VlnRltnOpen(file("animals.dat").c_str(), "", 0, 0xFFFF);
  ASSERT_GT(relation, 0);
  int table = VlnTableCreate(relation);
  ASSERT_EQ(VlnTableAppend(table), 0);
  ASSERT_EQ(VlnTableSetStr(table, "Name", "cat"), 0);
  // A memo is written in three calls: init on the column, the data blocks, then done on the same
  // column. Each block call returns the bytes taken, here 5.
  ASSERT_EQ(VlnTableInitPutMemo(table, "Description"), 0);
  ASSERT_EQ(VlnTablePutMemoBlock("purrs", 5), 5);
  ASSERT_EQ(VlnTableDonePutMemo(table, "Description"), 0);
  // A blob declares its size, here 4, when started. The block holds NUL bytes, so its length is
  // passed explicitly rather than taken from the text.
  ASSERT_EQ(VlnTableInitPutBlob(table, "Picture", 4), 0);
  ASSERT_EQ(VlnTablePutBlobBlock("\0\0ab", 4), 4);
  ASSERT_EQ(VlnTableDonePutBlob(table, "Picture"), 0);
  ASSERT_EQ(VlnTableAppendConfirm(table), 0);
  ASSERT_EQ(VlnTableAppend(table), 0);
  ASSERT_EQ(VlnTableSetStr(table, "Name", "dog"), 0);
  ASSERT_EQ(VlnTableAppendConfirm(table), 0);
  VlnRltnCloseAll();
  // Pads text to a show cell width: 19 for the first column, 20 for the others.
  auto cell = [](const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); };
  // A filled picture shows "Image" and a filled memo "Memo". The empty ones in "dog" give 40
  // blanks.
  expectSession({
      {"show animals", cell("cat", 19) + cell("Image", 20) + cell("Memo", 20) + "\n" + cell("dog", 19) +
                           cell("", 40) + "\n--- End of table reached ---\n"},
      {"deltable animals", "Deleting table animals.dat...\n"},
  });
  EXPECT_TRUE(files().empty());
}

// ---- deltable, rename, cd, pwd --------------------------------------------------------

TEST_F(Workbench, DelTableRemovesTheTable) {
  makeTable(file("t.dat"), {{"A", VLN_FT_STRING, 10}}, {{"x"}});
  makeTable(file("keep.dat"), {{"A", VLN_FT_STRING, 10}}, {{"x"}});
  // Only the named table goes; keep.dat must remain.
  EXPECT_EQ(batch({"deltable", "t"}), "Executing command deltable t ...\nDeleting table t.dat...\n");
  EXPECT_EQ(files(), std::vector<std::string>{"keep.dat"});
}

TEST_F(Workbench, RenameKeepsTheTableInItsDirectory) {
  // The table to rename lives in a subdirectory.
  fs::create_directory(file("data"));
  makeTable(file("data/a.dat"), {{"A", VLN_FT_STRING, 10}}, {{"x"}});
  makeTable(file("t.dat"), {{"A", VLN_FT_STRING, 10}}, {});
  // rename prints nothing when it succeeds. The new name goes in the old name's directory, and
  // ".DAT" or ".Dat" become ".dat".
  expectSession({
      {"rename data/a b", ""},
      {"rename t.DAT u.Dat", ""},
      {"show data/b", "x                  \n--- End of table reached ---\n"},
  });
  // data/b.dat now exists, and neither a.dat nor t.dat is left.
  EXPECT_EQ(files(), (std::vector<std::string>{"data", "data/b.dat", "u.dat"}));
}

TEST_F(Workbench, CdAndPwdFollowTheCurrentDirectory) {
  // A directory name with a blank, to show that cd takes the rest of the line.
  fs::create_directory(file("sub dir"));
  // The program prints the resolved directory. The expectation therefore uses the canonical form
  // of the temporary path, in case /tmp is reached through a link.
  const std::string home = fs::canonical(dir_.path()).string();
  // The table made after "cd sub dir" lands in that directory. A failed cd leaves the directory as
  // it was, and "cd .." succeeds silently once debug mode is off.
  expectSession({
      {"pwd", home + "\n"},
      {"cd sub dir", "Current directory is " + home + "/sub dir.\n"},
      {"pwd", home + "/sub dir\n"},
      {"newtable t S10A", "Creating table t.dat with these columns:\n  1 S10  A\n"},
      {"cd nowhere", "Could not change to directory nowhere.\n"},
      {"debug", "Debug mode is off.\n"},
      {"cd ..", ""},
      {"pwd", home + "\n"},
  });
  EXPECT_EQ(files(), (std::vector<std::string>{"sub dir", "sub dir/t.dat"}));
}

// ---- passwords ----------------------------------------------------------------------

TEST_F(Workbench, WrongPasswordAsksUntilItFitsOrAnAnswerIsEmpty) {
  // The table needs password SECRET and key 4711.
  makeTable(file("e.dat"), {{"A", VLN_FT_STRING, 10}}, {{"hello"}}, "SECRET", 4711);
  const std::string asked =
      "Password and/or key is wrong.\nPassword ('Return' to cancel): Key ('Return' to cancel): ";
  const std::string askedPasswordOnly = "Password and/or key is wrong.\nPassword ('Return' to cancel): ";
  // Answer lines fed after "show e", and the output expected from show.
  struct Case {
    const char* answers;
    std::string output;
  } cases[] = {
      {"secret\n4711\n", asked + "hello              \n--- End of table reached ---\n"},
      {"wrong\n4711\nSecret\nx\nsecret\n4711\n",
       asked + asked + asked + "hello              \n--- End of table reached ---\n"},
      {"secret\n4294967295\nsecret\n4711\n", asked + asked + "hello              \n--- End of table reached ---\n"},
      {"\n", askedPasswordOnly + "Wrong key (-12)\n"},
      {"secret\n\n", asked + "Wrong key (-12)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    // Each case runs in a new session on the same unchanged table.
    std::string out = session(std::string("show e\n") + c.answers);
    EXPECT_EQ(out, banner() + kSessionStart + kPrompt + c.output + kPrompt + "\n");
  }
  // No attempt may leave any other file.
  EXPECT_EQ(files(), std::vector<std::string>{"e.dat"});
}

// ---- interactive sessions on a terminal ---------------------------------------------

class Terminal {
 public:
  // Starts the program on a pseudo-terminal, 40 rows by 200 columns so that no line wraps. The
  // parent keeps the master side in master_.
  explicit Terminal(const std::string& dir) {
    struct winsize size {};
    size.ws_row = 40;
    size.ws_col = 200;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      // A plain terminal type, so the program's terminal handling stays simple and predictable.
      setenv("TERM", "vt100", 1);
      execWorkbench(dir, {});
    }
    if (pid_ < 0) ADD_FAILURE() << "forkpty failed";
  }
  // A session that finish never waited for is killed and reaped, so no child outlives the test.
  ~Terminal() {
    if (pid_ > 0 && !finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until the text has appeared after the last mark.
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (transcript_.find(text, mark_) == std::string::npos) {
      // Gives up when 60 seconds pass or the terminal reports the end of the program.
      if (std::chrono::steady_clock::now() > deadline || !readSome()) {
        ADD_FAILURE() << "never saw \"" << text << "\" in:\n" << transcript_;
        return false;
      }
    }
    mark_ = transcript_.find(text, mark_) + text.size();
    return true;
  }

  // Waits until the program has the terminal in the given mode: echo off
  // for secrets, or the line editor's own input mode.
  void waitForMode(tcflag_t bitsOff) {
    // Polls tcgetattr up to 6000 × 10 ms, which is 60 seconds, until every bit in bitsOff is
    // clear. With bitsOff 0 it returns at once. Typing only after the switch lets the text reach
    // the program in the mode it expects.
    for (int i = 0; i < 6000; ++i) {
      termios mode {};
      if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & bitsOff) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "terminal mode never changed";
  }

  // Text goes to the master side as if typed; Enter is "\r".
  void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // Drains all output until end of file and only then reaps the child, returning the raw status.
  // After 60 seconds it records a failure and kills the child.
  int finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readSome()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the session did not end:\n" << transcript_;
        kill(pid_, SIGKILL);
        break;
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    finished_ = true;
    return status;
  }

  const std::string& transcript() const { return transcript_; }

 private:
  // Returns false only at end of file or on a read error, which is how the end of the program
  // shows on the master side. A one-second poll timeout returns true, so callers can check their
  // deadline.
  bool readSome() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 1000) == 0) return true;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // the program has ended
    transcript_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Child process id, or -1 when forkpty failed.
  pid_t pid_ = -1;
  int master_ = -1;
  bool finished_ = false;
  std::string transcript_;
  // Offset in transcript_ after the last text waitFor matched.
  std::size_t mark_ = 0;
};

#ifdef VLNWKB_HAVE_LIBEDIT
// With the line editor, the program turns canonical mode off while reading a line. Tests wait for
// that before typing.
constexpr tcflag_t kEditorMode = ICANON;
#else
// Without the line editor there is no mode to wait for, and waitForMode returns at once.
constexpr tcflag_t kEditorMode = 0;
#endif

TEST_F(Workbench, TerminalSessionShowsThePromptAndPlainOutput) {
  Terminal term(dir_.path());
  ASSERT_TRUE(term.waitFor("vlnwkb> "));
  // On a terminal, every line end is shown as "\r\n".
  EXPECT_EQ(term.transcript(),
            "\r\nVorlane Database Workbench Version 3.1.3 (VLN " + std::to_string(VlnGetVersion() / 1000) + "." +
                std::to_string(VlnGetVersion() % 1000 / 100) + "." + std::to_string(VlnGetVersion() % 10) +
                ")\r\nType 'help' to get a list of available commands.\r\n\r\nvlnwkb> ");
  term.waitForMode(kEditorMode);
  term.type("help bye\r");
  ASSERT_TRUE(term.waitFor("\r\n  bye\r\n  Example:\r\n  vlnwkb> bye\r\n\r\nvlnwkb> "));
  term.waitForMode(kEditorMode);
  term.type("bye\r");
  EXPECT_EQ(term.finish(), 0);
}

TEST_F(Workbench, TerminalNeverEchoesPasswordOrKey) {
  makeTable(file("e.dat"), {{"A", VLN_FT_STRING, 10}}, {}, "SECRET", 4711);
  Terminal term(dir_.path());
  ASSERT_TRUE(term.waitFor("vlnwkb> "));
  term.waitForMode(kEditorMode);
  term.type("tableinfo e\r");
  ASSERT_TRUE(term.waitFor("Password ('Return' to cancel): "));
  // Each secret is typed only after echo has been switched off.
  term.waitForMode(ECHO);
  term.type("secret\r");
  ASSERT_TRUE(term.waitFor("Key ('Return' to cancel): "));
  term.waitForMode(ECHO);
  term.type("4711\r");
  ASSERT_TRUE(term.waitFor("Indexes:\r\n\r\nvlnwkb> "));
  term.waitForMode(kEditorMode);
  term.type("bye\r");
  EXPECT_EQ(term.finish(), 0);
  const std::string& t = term.transcript();
  // The answers are not echoed, only the line ends after them, so each prompt is directly followed
  // by "\r\n".
  EXPECT_NE(t.find("Password and/or key is wrong.\r\nPassword ('Return' to cancel): \r\n"
                   "Key ('Return' to cancel): \r\nTable columns:\r\n  1 S10  A\r\nIndexes:\r\n"),
            std::string::npos)
      << t;
  // Neither the password, in either case, nor the key may appear anywhere in the transcript.
  EXPECT_EQ(t.find("secret"), std::string::npos) << t;
  EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
  EXPECT_EQ(t.find("4711"), std::string::npos) << t;
}

TEST_F(Workbench, TerminalHistoryAndLineEditingRunTheEditedLine) {
#ifndef VLNWKB_HAVE_LIBEDIT
  // History and editing keys need the line editor.
  GTEST_SKIP() << "vlnwkb is built without the line editor";
#endif
  const std::string home = fs::canonical(dir_.path()).string();
  Terminal term(dir_.path());
  ASSERT_TRUE(term.waitFor("vlnwkb> "));
  term.waitForMode(ICANON);
  term.type("pwd\r");
  ASSERT_TRUE(term.waitFor("\r\n" + home + "\r\n\r\nvlnwkb> "));
  term.waitForMode(ICANON);
  // "\x1b[A" is the vt100 up-arrow key, which recalls the previous line.
  term.type("\x1b[A\r");  // the previous line again
  ASSERT_TRUE(term.waitFor("\r\n" + home + "\r\n\r\nvlnwkb> "));
  term.waitForMode(ICANON);
  // "\x7f" is the erase key and removes the x before Enter.
  term.type("pwdx\x7f\r");  // a typo taken back
  ASSERT_TRUE(term.waitFor("\r\n" + home + "\r\n\r\nvlnwkb> "));
  term.waitForMode(ICANON);
  term.type("newtable t -psecret -k5 S10A\r");
  ASSERT_TRUE(term.waitFor("Creating table t.dat with these columns:\r\n  1 S10  A\r\n\r\nvlnwkb> "));
  term.waitForMode(ICANON);
  // A line with a password is not kept in the history: going back finds pwd.
  term.type("\x1b[A\r");
  ASSERT_TRUE(term.waitFor("\r\n" + home + "\r\n\r\nvlnwkb> "));
  term.waitForMode(ICANON);
  term.type("bye\r");
  EXPECT_EQ(term.finish(), 0);
  // Every edited line must have reached the program as a valid command.
  EXPECT_EQ(term.transcript().find("Unknown command"), std::string::npos) << term.transcript();
  EXPECT_TRUE(exists("t.dat"));
}

}  // namespace
