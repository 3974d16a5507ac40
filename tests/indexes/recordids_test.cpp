// Record ids: the counter in the header, its automatic indexes, the id
// exports, and two processes appending and cancelling at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;

namespace {

// The Id column is a record-id counter whose id-info names the Name column; creating the table
// also builds the people.inr and people.id indexes that the lookups below use.
const std::vector<Col> kPeople = {{"Name", VLN_FT_STRING, 20}, {"Num", VLN_FT_INTEGER}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}};

class RecordIds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a newly created table in its own temporary directory, so every counter
    // begins at 1.
    ASSERT_EQ(0, createTable(dir.file("people.dat"), kPeople)) << lastError();
    rel = VlnRltnOpen(dir.file("people.dat").c_str(), "", 0, 0x01FF);
    ASSERT_GT(rel, 0) << lastError();
    t = VlnTableCreate(rel);
    ASSERT_GT(t, 0);
  }
  // Appends a record and answers its id.
  int32_t add(const std::string& name, int table = 0) {
    // A table argument of 0 selects the fixture's own cursor t.
    int h = table ? table : t;
    EXPECT_EQ(0, VlnTableAppend(h));
    VlnTableSetStr(h, "Name", name.c_str());
    // The id is read between append and confirm: the counter hands it out at append time, and
    // confirm stores that same number.
    int32_t id = VlnTableGetAutoNo(h);
    EXPECT_EQ(0, VlnTableAppendConfirm(h)) << lastError();
    return id;
  }
  EngineReset reset;
  TempDir dir;
  int rel = 0, t = 0;
};

TEST_F(RecordIds, CounterGivesEveryNumberOnce) {
  EXPECT_EQ(1, add("a"));
  EXPECT_EQ(2, add("b"));
  EXPECT_EQ(3, add("c"));
  // Deleting the highest id does not lower the counter.
  ASSERT_EQ(3, VlnTableSetRecNo(t, 3));
  ASSERT_GE(VlnTableDeleteRecord(t), 0);
  // Record 3 was deleted, but the counter still stands at 4.
  EXPECT_EQ(4, add("d"));
  // A cancelled append gives its number back ...
  ASSERT_EQ(0, VlnTableAppend(t));
  EXPECT_EQ(5, VlnTableGetAutoNo(t));
  ASSERT_EQ(0, VlnTableAppendCancel(t));
  // No number was handed out after 5, so the cancel can return it and it is handed out again.
  EXPECT_EQ(5, add("e"));
  // ... but not once a later number was taken.
  int8_t other = VlnTableCreate(rel);
  ASSERT_EQ(0, VlnTableAppend(t));
  EXPECT_EQ(6, VlnTableGetAutoNo(t));
  // While t holds 6, the second cursor takes 7; cancelling 6 cannot lower the counter below 7, so
  // 6 is lost and the next add gets 8.
  EXPECT_EQ(7, add("f", other));
  ASSERT_EQ(0, VlnTableAppendCancel(t));
  EXPECT_EQ(8, add("g"));
  // A cancel whose buffer id was changed gives back only its own number.
  ASSERT_EQ(0, VlnTableAppend(t));
  ASSERT_EQ(0, VlnTableAppend(other));
  EXPECT_EQ(10, VlnTableGetAutoNo(other));
  // t was given 9 and other 10. t's buffer now also says 10, yet the cancel must not release 10,
  // which other still confirms, so the next add gets 11.
  VlnTableSetAutoNo(t, 10);
  ASSERT_EQ(0, VlnTableAppendCancel(t));
  EXPECT_EQ(0, VlnTableAppendConfirm(other));
  EXPECT_EQ(11, add("h"));
  // A caller-given id above the counter moves it on.
  ASSERT_EQ(0, VlnTableAppend(t));
  // The counter stood at 12; storing 40 moves it to 41.
  VlnTableSetAutoNo(t, 40);
  ASSERT_EQ(0, VlnTableAppendConfirm(t));
  EXPECT_EQ(41, add("i"));
  // The counter lives in the table file.
  VlnRltnCloseAll();
  // Reopening after closing everything shows the counter was kept in the file: 41 was taken, so 42
  // comes next.
  rel = VlnRltnOpen(dir.file("people.dat").c_str(), "", 0, 0x01FF);
  t = VlnTableCreate(rel);
  EXPECT_EQ(42, add("j"));
  // Emptying the table starts again at 1.
  ASSERT_EQ(0, VlnTableEmpty(t));
  EXPECT_EQ(1, add("k"));
}

TEST_F(RecordIds, IndexesAndLookups) {
  char names[256] = {0};
  VlnRltnGetIndexNames(rel, names, 255);
  // The record-id index comes after the one ending in .inr.
  EXPECT_STREQ("people.inr,people.id", names);
  add("Smith");
  add("Jones");
  add("Jones");
  struct Case {
    const char* key;
    int32_t id;
  };
  // The lookup ignores case, and it answers 0 for a missing key, an empty key, and a key shared by
  // two records such as Jones.
  for (Case c : {Case{"Smith", 1}, Case{"smith", 1}, Case{"Jones", 0}, Case{"Brown", 0}, Case{"", 0}})
    EXPECT_EQ(c.id, VlnRltnGetAutoNo(rel, c.key)) << c.key;
  // 60 is not the handle of an open relation.
  EXPECT_EQ(VLN_ERR_INVALID_RELATION, VlnRltnGetAutoNo(60, "Smith"));
  // The description text of the current record.
  ASSERT_EQ(1, VlnTableSetRecNo(t, 1));
  char text[64] = {0};
  EXPECT_EQ(0, VlnTableGetIdInfo(t, text, 63));
  EXPECT_STREQ("Smith", text);
  // The length limit truncates the text, so a limit of 3 gives "Smi".
  EXPECT_EQ(0, VlnTableGetIdInfo(t, text, 3));
  EXPECT_STREQ("Smi", text);
  // An append prefilled from the id-info key keeps its own id.
  ASSERT_EQ(0, VlnTableAppendWithIDInfo(t, "Mac^Donald"));
  EXPECT_EQ("Mac^Donald", get(t, "Name"));
  // Three records exist already, so the prefilled append still draws the next counter value.
  EXPECT_EQ(4, VlnTableGetAutoNo(t));
  ASSERT_EQ(0, VlnTableAppendConfirm(t));
  EXPECT_EQ(4, VlnRltnGetAutoNo(rel, "Mac^Donald"));
}

TEST(RecordIdCreate, ColumnsAreChecked) {
  EngineReset reset;
  TempDir dir;
  const Col name{"Name", VLN_FT_STRING, 20};
  struct Case {
    const char* what;
    std::vector<Col> cols;
    int error;
  };
  std::vector<Col> tenLinks = {name, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}};
  // Builds a table with ten link columns beside its name and record id.
  for (int i = 1; i <= 10; ++i) tenLinks.push_back({"L" + std::to_string(i), VLN_FT_LINK, 0, 0, "other"});
  const std::vector<Case> cases = {
      {"no id-info", {name, {"Id", VLN_FT_AUTOINC}}, 145},
      {"id-info of no column", {name, {"Id", VLN_FT_AUTOINC, 1, 0, "Street"}}, 50},
      {"two record ids", {name, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}, {"Id2", VLN_FT_AUTOINC, 1, 0, "Name"}}, 76},
      {"relation without record id", {name, {"Tags", VLN_FT_RELATION, 0, 0, "tags"}}, 57},
      {"relation without target", {name, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}, {"Tags", VLN_FT_RELATION}}, 57},
      {"link without target", {name, {"Owner", VLN_FT_LINK}}, 57},
      {"ten links", tenLinks, 73},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VLN_ERR_CREATE_RELATION, createTable(dir.file("t.dat"), c.cols)) << c.what;
    char text[256] = {0};
    // VlnGetLastError answers the negated message number of the failure and fills text with its
    // description.
    EXPECT_EQ(-c.error, VlnGetLastError(text, 255)) << c.what << ": " << text;
  }
}

// ---- two processes ---------------------------------------------------------------

// A helper process (tests/helpers/vln_driver.cpp) driven over pipes.
class Driver {
 public:
  Driver() {
    int toChild[2], fromChild[2];
    // If a pipe cannot be made, pid_ stays -1, the destructor skips the quit, and every call fails
    // instead of hanging.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      // A non-empty VLN_DRIVER variable overrides the built-in helper path; an execv failure ends
      // the child with 127.
      const char* path = std::getenv("VLN_DRIVER");
      char* argv[] = {const_cast<char*>(path && *path ? path : VLN_DRIVER_PATH), nullptr};
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    // Reads the helper's first line so that each later receive() pairs with the command sent
    // before it.
    receive();
  }
  ~Driver() {
    if (pid_ > 0) {
      send("quit");
      pollfd p{out_, POLLIN, 0};
      // Waits up to 30 seconds for the answer to quit, or for end of file; otherwise the helper is
      // killed, so waitpid cannot block forever.
      if (::poll(&p, 1, 30000) <= 0) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(in_);
    ::close(out_);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    // A short write is treated as a failure.
    if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ADD_FAILURE() << "cannot write";
  }
  // The next answer: result and text.
  std::pair<long, std::string> receive() {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::istringstream s(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        long result = -1000;
        std::string text;
        s >> result;
        std::getline(s, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        return {result, text};
      }
      pollfd p{out_, POLLIN, 0};
      char b[4096];
      // A 120-second timeout, a read error and end of file all give n <= 0.
      ssize_t n = ::poll(&p, 1, 120000) > 0 ? ::read(out_, b, sizeof b) : -1;
      if (n <= 0) {
        ADD_FAILURE() << "the helper process does not answer";
        return {-1000, ""};
      }
      buffer_.append(b, static_cast<size_t>(n));
    }
  }
  long call(const std::string& line) {
    send(line);
    return receive().first;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// Splits a comma list and skips empty items, so "2,,5" gives {2, 5}; an item that is not a number
// gives 0.
std::vector<long> numbers(const std::string& list) {
  std::vector<long> out;
  std::istringstream s(list);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) out.push_back(std::atol(item.c_str()));
  return out;
}

TEST(RecordIdProcesses, InterleavedAppendsAndCancels) {
  TempDir dir;
  const std::string path = dir.file("shared.dat");
  ASSERT_EQ(0, createTable(path, kPeople)) << lastError();
  Driver a, b;
  ASSERT_GT(a.call("open " + path), 0);
  ASSERT_GT(b.call("open " + path), 0);
  struct Step {
    Driver* d;
    const char* command;
    long result;
  };
  const std::vector<Step> steps = {
      {&a, "idappend", 1}, {&b, "idappend", 2}, {&a, "idcancel", 0},   // 1 is lost: 2 was taken after it
      {&b, "idconfirm", 0}, {&a, "idappend", 3}, {&b, "idappend", 4},
      {&b, "idcancel", 0},  {&a, "idconfirm", 0}, {&b, "idappend", 4},  // 4 came back
      {&b, "idconfirm", 0}, {&b, "delete", 1},    {&a, "idappend", 5},  // a deleted id stays used
      {&a, "idconfirm", 0},
  };
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].result, steps[i].d->call(steps[i].command)) << i;
  a.send("dump Id");
  // Only confirmed, undeleted ids remain stored: 1 was lost and 4 deleted.
  EXPECT_EQ("2,3,5", a.receive().second);
}

TEST(RecordIdProcesses, ConcurrentChurnNeverGivesAnIdTwice) {
  TempDir dir;
  const std::string path = dir.file("shared.dat");
  ASSERT_EQ(0, createTable(path, kPeople)) << lastError();
  Driver a, b;
  ASSERT_GT(a.call("open " + path), 0);
  ASSERT_GT(b.call("open " + path), 0);
  // Both run at the same time.
  a.send("idchurn 150 7");
  b.send("idchurn 150 11");
  auto ra = a.receive(), rb = b.receive();
  ASSERT_EQ(0, ra.first) << ra.second;
  ASSERT_EQ(0, rb.first) << rb.second;
  // Each answer lists the ids its helper confirmed.
  std::vector<long> confirmed = numbers(ra.second);
  for (long id : numbers(rb.second)) confirmed.push_back(id);
  std::set<long> distinct(confirmed.begin(), confirmed.end());
  // A set smaller than the list means some id was confirmed twice.
  EXPECT_EQ(distinct.size(), confirmed.size());
  a.send("dump Id");
  std::vector<long> stored = numbers(a.receive().second);
  // The table must hold exactly the confirmed ids, with no leftovers from cancelled appends.
  EXPECT_EQ(std::multiset<long>(stored.begin(), stored.end()), std::multiset<long>(confirmed.begin(), confirmed.end()));
  // The counter stands above every id given.
  long next = a.call("idappend");
  EXPECT_GT(next, *distinct.rbegin());
}

}  // namespace
