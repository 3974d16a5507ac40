// Indexes of a table shared between processes: two helper processes
// (vln_driver) open one table; what one does to the indexes or the records,
// the other must see when it next walks in index order, and an index that
// another process deleted or rebuilt must never be walked from stale pages.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;

namespace {

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

class SharedIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("shared.dat");
    ASSERT_EQ(0, createTable(path, {{"Name", VLN_FT_STRING, 20}, {"Num", VLN_FT_INTEGER}})) << lastError();
    for (Driver* d : {&a, &b}) ASSERT_GT(d->result("open " + path), 0);
    ASSERT_EQ(0, a.result("append 12 r"));  // r1 .. r12, Num 1 .. 12
  }
  // The table's values of a column in the order of an index on it, as the
  // table holds them now (physical order, read by d, sorted).
  std::string expected(Driver& d, const std::string& column, bool descending = false) {
    std::vector<std::string> v = split(d.ok("dump " + column));
    if (column == "Num")
      std::sort(v.begin(), v.end(), [](const std::string& x, const std::string& y) { return std::stol(x) < std::stol(y); });
    else
      std::sort(v.begin(), v.end());
    if (descending) std::reverse(v.begin(), v.end());
    return join(v);
  }

  EngineReset reset;
  TempDir dir;
  std::string path;
  Driver a, b;
};

TEST_F(SharedIndex, IndexCreatedByOneProcessIsWalkedByTheOther) {
  ASSERT_EQ(1, b.result("first"));  // b has read the table before the index exists
  ASSERT_EQ(0, a.result("index byname 0 Name"));
  EXPECT_EQ("byname.ind", b.ok("indexes"));
  ASSERT_EQ(0, b.result("access byname")) << b.ok("error");
  EXPECT_EQ("byname.ind", b.ok("getaccess"));
  EXPECT_EQ(expected(b, "Name"), b.ok("walk Name"));

  // b changes records while a has walked the index (its pages are cached).
  EXPECT_EQ(expected(a, "Name"), a.ok("walk Name byname"));
  ASSERT_EQ(0, b.result("append 3 x"));
  ASSERT_EQ(0, b.result("setrec 2 Name a0"));
  ASSERT_EQ(4, b.result("goto 4"));
  ASSERT_EQ(0, b.result("delete"));
  const std::string now = expected(a, "Name");
  EXPECT_EQ(expected(b, "Name"), now);
  EXPECT_EQ(now, a.ok("walk Name byname"));

  // a stands on r5; b renames r5 and deletes r6, its neighbour in the index.
  ASSERT_EQ(0, a.result("access byname"));
  ASSERT_EQ(5, a.result("find byname r5"));
  ASSERT_EQ(0, b.result("setrec 5 Name q5"));
  ASSERT_EQ(6, b.result("goto 6"));
  ASSERT_EQ(0, b.result("delete"));
  ASSERT_EQ(1, a.result("next"));
  EXPECT_EQ("r7", a.ok("get Name")) << "on from where r5 stood";
  ASSERT_EQ(1, a.result("prev"));
  EXPECT_EQ("r3", a.ok("get Name"));
  // b deletes the record a stands on; the last record moves into its place.
  ASSERT_EQ(8, a.result("find byname r8"));
  ASSERT_EQ(8, b.result("goto 8"));
  ASSERT_EQ(0, b.result("delete"));
  ASSERT_EQ(1, a.result("next"));
  EXPECT_EQ("r9", a.ok("get Name"));
  EXPECT_EQ(expected(a, "Name"), a.ok("walk Name"));
}

TEST_F(SharedIndex, DeletedReplacedOrRebuiltIndexIsNeverWalkedStale) {
  ASSERT_EQ(0, a.result("index byname 0 Name"));
  ASSERT_EQ(0, a.result("index bynum 0 -Num"));
  ASSERT_EQ(0, b.result("access byname"));
  ASSERT_EQ(expected(b, "Name"), b.ok("walk Name"));
  ASSERT_EQ(expected(b, "Num", true), b.ok("walk Num bynum"));

  // The index b walks is deleted: b goes on in record-number order.
  ASSERT_EQ(0, a.result("dropindex byname"));
  EXPECT_EQ("bynum.ind", b.ok("indexes"));
  EXPECT_EQ(b.ok("dump Name"), b.ok("walk Name"));
  EXPECT_EQ("Nummer", b.ok("getaccess"));
  EXPECT_EQ(VLN_ERR_INVALID_ACCESS, b.result("access byname"));

  // An index replaced by one of the same name (the index count stays) is
  // walked in its new order.
  ASSERT_EQ(0, b.result("access bynum"));
  ASSERT_EQ(expected(b, "Num", true), b.ok("walk Num"));
  ASSERT_EQ(0, a.result("dropindex bynum"));
  ASSERT_EQ(0, a.result("index bynum 0 Num"));
  EXPECT_EQ(expected(b, "Num"), b.ok("walk Num bynum"));

  // Rebuilt by a (a new file layout) and changed afterwards: b walks the
  // index as it is now.
  ASSERT_EQ(0, b.result("access bynum"));
  ASSERT_EQ(expected(b, "Num"), b.ok("walk Num"));
  ASSERT_EQ(0, a.result("refreshindex bynum"));
  ASSERT_EQ(0, a.result("append 3 z"));
  EXPECT_EQ(expected(b, "Num"), b.ok("walk Num"));
  ASSERT_EQ(0, a.result("refreshindex"));
  ASSERT_EQ(0, a.result("setrec 1 Num 99"));
  EXPECT_EQ(expected(b, "Num"), b.ok("walk Num"));
}

// A process that finds an index out of step when it opens the table
// rebuilds it into a new file; the processes that have the old file open
// must go over to the new one before they change it.
TEST_F(SharedIndex, IndexRebuiltAtAnotherProcesssOpenIsFollowed) {
  ASSERT_EQ(0, a.result("index byname 0 Name"));
  ASSERT_EQ(expected(b, "Name"), b.ok("walk Name byname"));  // b has the file open
  // The index as a copy whose stored record count is off: the next process
  // that opens the table rebuilds it.
  const std::string index = dir.file("byname.ind"), copy = dir.file("copy.ind");
  std::filesystem::copy_file(index, copy);
  {
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    const char wrong[4] = {99, 0, 0, 0};
    f.seekp(14 + 51);  // the descriptor's record count
    f.write(wrong, 4);
  }
  std::filesystem::rename(copy, index);
  Driver c;
  ASSERT_GT(c.result("open " + path), 0);
  ASSERT_EQ(expected(c, "Name"), c.ok("walk Name byname"));
  // b changes a key; everybody then sees it in the index on disk.
  ASSERT_EQ(0, b.result("setrec 2 Name a0"));
  EXPECT_EQ(expected(c, "Name"), c.ok("walk Name byname"));
  Driver d;
  ASSERT_GT(d.result("open " + path), 0);
  EXPECT_EQ(expected(d, "Name"), d.ok("walk Name byname"));
}

// A process that closes the table leaves the index files alone unless it
// holds the write lock: its view of them may be older than the files.
TEST_F(SharedIndex, ClosingLeavesIndexFilesToTheWriters) {
  ASSERT_EQ(0, a.result("index byname 0 Name"));
  ASSERT_EQ(expected(b, "Name"), b.ok("walk Name byname"));  // b holds the index as it is now
  ASSERT_EQ(0, a.result("append 600 s"));                     // the index grows by several pages
  const std::string index = dir.file("byname.ind");
  std::ifstream in(index, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_EQ(0, b.result("close"));
  std::ifstream again(index, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(before.size(), after.size());
  EXPECT_TRUE(before == after) << "b wrote its older view into the index file";
  ASSERT_EQ(0, a.result("append 5 t"));
  EXPECT_EQ(expected(a, "Name"), a.ok("walk Name byname"));
}

// A process takes in others' changes also when it locks a record, before it
// waits for the table; it must not open the index files again then, nor
// rebuild one that looks out of step: a writer may be half-way through a
// change.
TEST_F(SharedIndex, NoIndexIsRebuiltWithoutALock) {
  ASSERT_EQ(0, a.result("index byname 0 Name"));
  ASSERT_EQ(expected(b, "Name"), b.ok("walk Name byname"));
  ASSERT_EQ(5, b.result("goto 5"));
  ASSERT_EQ(0, a.result("setrec 3 Name a0"));  // a change b has not taken in yet
  // a writes; meanwhile its index's stored count is ahead of the published one.
  ASSERT_EQ(0, a.result("lock 2 1"));
  const std::string index = dir.file("byname.ind");
  auto storeCount = [&](char count) {
    std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
    const char bytes[4] = {count, 0, 0, 0};
    f.seekp(14 + 51);  // the descriptor's record count
    f.write(bytes, 4);
  };
  storeCount(13);
  struct stat before {};
  ASSERT_EQ(0, ::stat(index.c_str(), &before));
  b.send("edit");  // locks record 5, takes in a's change, waits for a
  ::usleep(1000000);
  struct stat during {};
  ASSERT_EQ(0, ::stat(index.c_str(), &during));
  EXPECT_EQ(before.st_ino, during.st_ino) << "the index file was replaced while a held the write lock";
  storeCount(12);  // a's change is complete
  ASSERT_EQ(0, a.result("unlock 2"));
  EXPECT_EQ(0, b.receive().result);
  EXPECT_EQ(0, b.result("cancel"));
  EXPECT_EQ(expected(b, "Name"), b.ok("walk Name byname"));
}

}  // namespace
