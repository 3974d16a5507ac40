// Killed writers.  Helper processes run random appends, edits and deletes
// (some grouped in protected operations) on shared tables and are killed
// with SIGKILL at random moments.  Each helper prints every operation before
// it starts and once it is confirmed; from that the test keeps the content
// the table must hold.  After each kill another process opens the table
// (rolling back what the dead writer left unfinished), the consistency check
// passes and the table holds every confirmed operation, plus at most the one
// that was in flight (a protected group: all of it or nothing).
//
// Short runs by default (a dozen kills, a soak of 8 s); VLN_LONG_TESTS=1
// runs VLN_CRASH_KILLS kills (default 300) and a soak of VLN_SOAK_SECONDS
// (default 300); VLN_SOAK_KILL_PERCENT=0 runs the soak without kills.
// VLN_CRASH_TRACE=1 prints every line the writers report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/reliability.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
using namespace vln::test::rel;

namespace {

const std::vector<Col> kColumns = {
    {"Name", VLN_FT_STRING, 20}, {"Num", VLN_FT_INTEGER}, {"Notes", VLN_FT_MEMO}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}};

void makeTable(const std::string& path) {
  ASSERT_EQ(0, createTable(path, kColumns)) << lastError();
  int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << lastError();
  ASSERT_EQ(0, VlnRltnCreateIndex(rel, "byname", "Name", 1, nullptr)) << lastError();
  ASSERT_EQ(0, VlnRltnCreateIndex(rel, "bynum", "Num", 0, nullptr)) << lastError();
  ASSERT_EQ(0, VlnRltnCreateIndex(rel, "byexpr", "(Str(Num) + Upper(Name))", 0, nullptr)) << lastError();
  VlnRltnCloseAll();
}

using Content = std::map<std::string, long>;  // name -> num

struct Op {
  char kind = 0;  // 'A', 'E', 'D'
  std::string name;
  long num = 0;
  void applyTo(Content& c) const {
    if (kind == 'D')
      c.erase(name);
    else
      c[name] = num;
  }
};

// What one writer's output says about the table.
class Model {
 public:
  explicit Model(std::string label) : label_(std::move(label)) {}

  void feed(const std::string& line) {
    if (std::getenv("VLN_CRASH_TRACE")) std::fprintf(stderr, "%s\n", line.c_str());
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "I") {
      Op op;
      std::string kind;
      s >> kind >> op.name >> op.num;
      op.kind = kind.empty() ? 0 : kind[0];
      pending_ = op;
      ++operations;
    } else if (tag == "K" && pending_) {
      if (inGroup_) {
        group_.push_back(*pending_);
      } else {
        pending_->applyTo(confirmed);
        ++confirmedOperations;
      }
      pending_.reset();
    } else if (tag == "G") {
      inGroup_ = true;
      group_.clear();
      pending_.reset();
    } else if (tag == "T") {
      ++declaredDead;
    } else if (tag == "C") {
      for (const Op& op : group_) op.applyTo(confirmed);
      confirmedOperations += static_cast<long>(group_.size());
      ++groups;
      inGroup_ = false;
      group_.clear();
    }
  }

  // The contents the table may hold now that the writer is gone (or done):
  // the confirmed one, or that with what was in flight.
  std::vector<Content> candidates() const {
    std::vector<Content> out = {confirmed};
    Content more = confirmed;
    if (inGroup_) {
      for (const Op& op : group_) op.applyTo(more);
      out.push_back(more);
    } else if (pending_) {
      pending_->applyTo(more);
      out.push_back(more);
    }
    return out;
  }
  // The writer is gone and the table was found holding `c` (one of the candidates).
  void settle(const Content& c) {
    confirmed = c;
    pending_.reset();
    group_.clear();
    inGroup_ = false;
  }

  Content confirmed;
  long operations = 0, confirmedOperations = 0, groups = 0;
  long declaredDead = 0;  // operations during which the writer, alive, was declared dead

 private:
  std::string label_;
  std::optional<Op> pending_;
  std::vector<Op> group_;
  bool inGroup_ = false;
};

// Parses the answer of "records": name:num:memo, joined by ",".
bool parseRecords(const std::string& text, Content* out, std::string* problem) {
  std::istringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) {
    size_t a = item.find(':'), b = item.rfind(':');
    if (a == std::string::npos || a == b) {
      *problem = "unreadable record " + item;
      return false;
    }
    std::string name = item.substr(0, a);
    if (item.substr(b + 1) != "ok") {
      *problem = "the memo of " + name + " does not belong to its number";
      return false;
    }
    if (!out->emplace(name, std::atol(item.substr(a + 1, b - a - 1).c_str())).second) {
      *problem = "record " + name + " is there twice";
      return false;
    }
  }
  return true;
}

// Opens the table in `h`, runs the check and matches the records against
// the candidates of every model (names tell the writer by their prefix).
// Returns false (with failures added) when the table is not sound.
bool verify(Helper& h, const std::string& path, std::vector<std::pair<std::string, Model*>> writers) {
  Reply open = h.call("open " + path + " 00FF");
  if (open.result <= 0) {
    ADD_FAILURE() << "the table does not open after the kill: " << open.text;
    return false;
  }
  Reply check = h.call("check");
  EXPECT_EQ(0, check.result) << check.text;
  Reply recs = h.call("records");
  Content all;
  std::string problem;
  if (!parseRecords(recs.text, &all, &problem)) {
    ADD_FAILURE() << problem;
    return false;
  }
  bool ok = check.result == 0;
  for (auto& [prefix, model] : writers) {
    Content mine;
    for (auto it = all.begin(); it != all.end();) {
      if (it->first.rfind(prefix, 0) == 0) {
        mine.insert(*it);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
    bool matched = false;
    for (const Content& c : model->candidates())
      if (c == mine) {
        model->settle(c);
        matched = true;
        break;
      }
    if (!matched) {
      std::string have, want;
      for (auto& [n, v] : mine) have += n + "=" + std::to_string(v) + " ";
      for (auto& [n, v] : model->confirmed) want += n + "=" + std::to_string(v) + " ";
      ADD_FAILURE() << "writer " << prefix << ": the table holds {" << have << "}, confirmed was {" << want << "}";
      ok = false;
    }
  }
  if (!all.empty()) {
    ADD_FAILURE() << all.size() << " records that no writer made, first " << all.begin()->first;
    ok = false;
  }
  h.call("close");
  return ok;
}

// Reads a writer's lines for about `ms` milliseconds.
void watch(Helper& h, Model& m, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string l;
  while (std::chrono::steady_clock::now() < end) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (!h.line(std::max(left, 0), &l)) break;
    m.feed(l);
  }
}

TEST(Crash, KilledWriterLosesNothingConfirmed) {
  EngineReset reset;
  TempDir dir;
  const std::string path = dir.file("crash.dat");
  makeTable(path);
  const long kills = longRun() ? envNumber("VLN_CRASH_KILLS", 300) : 12;
  std::mt19937 rng(static_cast<unsigned>(envNumber("VLN_CRASH_SEED", 20240611)));
  Model model("crash");
  long opsTotal = 0;
  auto next = std::make_unique<Helper>();
  for (long k = 0; k < kills; ++k) {
    Helper& h = *next;
    // The table must hold what the previous writer confirmed.
    ASSERT_TRUE(verify(h, path, {{"", &model}})) << "after kill " << k;
    ASSERT_GT(h.call("open " + path + " 00FF").result, 0);
    h.send("chaos 1000000 " + std::to_string(rng()) + " k" + std::to_string(k) + "- *");
    watch(h, model, 20 + static_cast<int>(rng() % 200));
    h.kill();
    for (const std::string& l : h.drain()) model.feed(l);
    next = std::make_unique<Helper>();
  }
  ASSERT_TRUE(verify(*next, path, {{"", &model}}));
  opsTotal = model.operations;
  std::printf("[ crash ] %ld kills, %ld operations started, %ld confirmed, %ld protected groups, %zu records\n",
              kills, opsTotal, model.confirmedOperations, model.groups, model.confirmed.size());
}

// Every operation, ended before each of its operating-system calls in turn:
// the next process finds the table sound, holding the content from before
// the operation or from after it (a protected group: all or nothing).
TEST(Crash, OperationEndedAtEveryCall) {
  EngineReset reset;
  TempDir dir;
  namespace fs = std::filesystem;
  const std::string fixture = dir.file("fixture"), work = dir.file("work");
  ASSERT_EQ(0, ::mkdir(fixture.c_str(), 0700));
  const std::string fixturePath = fixture + "/crash.dat", path = work + "/crash.dat";
  makeTable(fixturePath);
  const Content before = {{"r1", 101}, {"r2", 202}, {"r3", 303}, {"r4", 404}};
  {
    Helper h;
    ASSERT_GT(h.call("open " + fixturePath + " 00FF").result, 0);
    for (auto& [name, num] : before) ASSERT_EQ(0, h.call("op A " + name + " " + std::to_string(num)).result);
    h.call("close");
  }
  // What the table holds now, or nothing when it does not open or is not
  // sound; the process that looks stays for the next time.
  Helper v;
  auto contentAfter = [&](std::string* problem) -> std::optional<Content> {
    Reply open = v.call("open " + path + " 00FF");
    if (open.result <= 0) {
      *problem = "does not open: " + open.text;
      return std::nullopt;
    }
    Reply check = v.call("check");
    Content c;
    if (check.result != 0)
      *problem = check.text;
    else
      parseRecords(v.call("records").text, &c, problem);
    v.call("close");
    if (!problem->empty()) return std::nullopt;
    return c;
  };
  struct Case {
    const char* label;
    std::string commands;
    Content after;
  };
  Content appended = before, edited = before, deleted = before, deletedLast = before, group = before;
  appended["r5"] = 505;
  edited["r2"] = 707;
  deleted.erase("r2");
  deletedLast.erase("r4");
  group["r5"] = 505;
  group["r1"] = 808;
  group.erase("r3");
  const std::vector<Case> cases = {
      {"append", "op A r5 505", appended},
      {"edit", "op E r2 707", edited},
      {"delete (the last record moves)", "op D r2 0", deleted},
      {"delete of the last record", "op D r4 0", deletedLast},
      {"protected group", "protect start ; op A r5 505 ; op E r1 808 ; op D r3 0 ; protect end", group},
  };
  long ends = 0;
  // Shared, and opened exclusively (outside the lock protocol: no other
  // session finds the dead writer, the next open must see what it left).
  for (const char* mode : {"00FF", "01FF"})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", open " + mode);
    const size_t answers = static_cast<size_t>(std::count(c.commands.begin(), c.commands.end(), ';')) + 1;
    bool completed = false;
    for (long n = 1; !completed && n < 2000; ++n) {
      fs::remove_all(work);
      fs::copy(fixture, work);
      {
        Helper h;
        ASSERT_GT(h.call("open " + path + " " + mode).result, 0);
        h.send("dieat " + std::to_string(n) + " " + c.commands);
        size_t got = 0;
        std::string l;
        while (got < answers && h.line(120000, &l)) {
          ++got;
          EXPECT_EQ('0', l[0]) << "ending at call " << n << ": " << l;
        }
        completed = got == answers;
        if (!completed) h.kill();
      }
      std::string problem;
      std::optional<Content> now = contentAfter(&problem);
      ASSERT_TRUE(now) << "ended before call " << n << ": " << problem;
      if (completed)
        EXPECT_EQ(c.after, *now);
      else
        EXPECT_TRUE(*now == before || *now == c.after) << "ended before call " << n;
      if (!completed) ++ends;
    }
    EXPECT_TRUE(completed);
  }
  std::printf("[ crash ] %ld operations ended at one of their calls\n", ends);
}

// A memo write needs no write lock, so it may count its change while
// another process's deletion is still unseen here; that deletion's moves
// must still be taken in.
TEST(Sharing, ChangesCountedBeforeAMemoWriteAreTakenIn) {
  EngineReset reset;
  TempDir dir;
  const std::string path = dir.file("memo.dat");
  makeTable(path);
  {
    int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
    ASSERT_GT(rel, 0) << lastError();
    int8_t t = VlnTableCreate(rel);
    for (const char* name : {"r1", "r2", "r3"}) {
      ASSERT_EQ(0, VlnTableAppend(t));
      ASSERT_EQ(0, VlnTableSetStr(t, "Name", name));
      ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
    }
    VlnRltnCloseAll();
  }
  Helper a, b;
  ASSERT_GT(a.call("open " + path + " 00FF").result, 0);
  ASSERT_GT(b.call("open " + path + " 00FF").result, 0);
  ASSERT_EQ(3, b.call("goto 3").result);
  ASSERT_EQ(1, a.call("goto 1").result);
  ASSERT_GE(a.call("delete").result, 0);  // r3 moves to position 1
  ASSERT_EQ(0, b.call("memoappend some text").result);
  EXPECT_EQ(1, b.call("refresh").result);
  EXPECT_EQ(1, b.call("recno").result) << "b follows r3 to where the deletion moved it";
  EXPECT_EQ("r3", b.call("get Name").text);
  EXPECT_EQ(2, b.call("count").result);
}

// Four writers on two shared tables, killed and replaced at random; at the
// end every table holds exactly what its writers confirmed.
TEST(Soak, FourWritersTwoTables) {
  EngineReset reset;
  TempDir dir;
  // One directory per table: index files are named after the index, and
  // both tables have an index "byname".
  const std::string paths[2] = {dir.file("one/soak.dat"), dir.file("two/soak.dat")};
  for (const char* sub : {"one", "two"}) ASSERT_EQ(0, ::mkdir(dir.file(sub).c_str(), 0700));
  for (const std::string& p : paths) makeTable(p);
  const long seconds = longRun() ? envNumber("VLN_SOAK_SECONDS", 300) : 8;
  std::mt19937 rng(static_cast<unsigned>(envNumber("VLN_SOAK_SEED", 4711)));
  const unsigned long killPercent = static_cast<unsigned long>(envNumber("VLN_SOAK_KILL_PERCENT", 3));

  struct Writer {
    std::unique_ptr<Helper> helper;
    std::string prefix;
    int table = 0;
  };
  std::vector<std::unique_ptr<Model>> models;  // one per writer ever started
  std::vector<std::pair<std::string, Model*>> ofTable[2];
  Writer writers[4];
  int started = 0;
  long kills = 0;
  auto start = [&](Writer& w, int table) {
    w.prefix = "w" + std::to_string(started++) + "-";
    w.table = table;
    models.push_back(std::make_unique<Model>(w.prefix));
    ofTable[table].push_back({w.prefix, models.back().get()});
    w.helper = std::make_unique<Helper>();
    ASSERT_GT(w.helper->call("open " + paths[table] + " 00FF").result, 0);
    // Each writer edits and deletes only its own records.
    w.helper->send("chaos 1000000 " + std::to_string(rng()) + " " + w.prefix + " " + w.prefix);
  };
  auto modelOf = [&](const Writer& w) {
    for (auto& [p, m] : ofTable[w.table])
      if (p == w.prefix) return m;
    return static_cast<Model*>(nullptr);
  };
  for (int i = 0; i < 4; ++i) {
    start(writers[i], i % 2);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (Writer& w : writers) {
      std::string l;
      Model* m = modelOf(w);
      while (w.helper->line(0, &l)) m->feed(l);
    }
    ::usleep(10000);
    if (rng() % 100 < killPercent) {  // by default a kill about every third of a second
      Writer& w = writers[rng() % 4];
      w.helper->kill();
      for (const std::string& l : w.helper->drain()) modelOf(w)->feed(l);
      ++kills;
      start(w, w.table);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
  }
  // Stop the writers: without kills they finish cleanly (a command ends
  // their run), else they are killed as well.
  for (Writer& w : writers) {
    if (killPercent == 0) {
      w.helper->send("close");
      std::string l;
      while (w.helper->line(60000, &l) && l.rfind("0 ", 0) != 0) modelOf(w)->feed(l);
      EXPECT_TRUE(w.helper->line(60000, &l) && l == "0") << "the close after the run answers " << l;
    }
    w.helper->kill();
    for (const std::string& l : w.helper->drain()) modelOf(w)->feed(l);
  }
  long ops = 0, confirmed = 0, declaredDead = 0;
  for (auto& m : models) ops += m->operations, confirmed += m->confirmedOperations, declaredDead += m->declaredDead;
  for (int t = 0; t < 2; ++t) {
    Helper v;
    EXPECT_TRUE(verify(v, paths[t], ofTable[t])) << paths[t];
  }
  std::printf("[ soak ] %ld s, %d writers, %ld kills, %ld operations started, %ld confirmed, %ld live writers "
              "declared dead\n", seconds, started, kills, ops, confirmed, declaredDead);
}

}  // namespace
