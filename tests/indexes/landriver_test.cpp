// The language-driver loader with the test plug-ins built next to the test
// program: VlnLanDr.TST (reverse byte order, result scaled by 1 + flags),
// VlnLanDr.BAD (version 519) and VlnLanDr.NOC (no CompareStr).
#include "indexes/landriver.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "indexes/collation.h"

namespace {

namespace fs = std::filesystem;
namespace ld = vln::landriver;

// Builds a length-prefixed byte string, the form ld::compare takes: "ab" becomes {2,'a','b'}. The
// length is cast to one byte, so a string longer than 255 characters would carry a wrapped length.
std::basic_string<uint8_t> pascal(const std::string& s) {
  std::basic_string<uint8_t> out(1, static_cast<uint8_t>(s.size()));
  out.append(s.begin(), s.end());
  return out;
}

// Compares two texts through whatever collation is active, so every test can read the same call as
// either built-in or driver behaviour.
int cmp(const std::string& a, const std::string& b, unsigned flags = 0) {
  return ld::compare(pascal(a).c_str(), pascal(b).c_str(), flags);
}

class LanDriverTest : public ::testing::Test {
 protected:
  // The loaded driver is global state, so unloading on both sides keeps one test's driver out of
  // the next.
  void SetUp() override { ld::unload(); }
  void TearDown() override { ld::unload(); }
};

TEST_F(LanDriverTest, EmptyNameIsTheBuiltInCollation) {
  std::string error;
  EXPECT_TRUE(ld::exists("", &error));
  EXPECT_EQ(ld::load(""), 0);
  EXPECT_FALSE(ld::active());
  EXPECT_LT(cmp("a", "B"), 0);
  // The built-in collation folds case for these non-ASCII bytes as well, so both spellings compare
  // equal.
  EXPECT_EQ(cmp("M\xFCller", "M\xDCLLER"), 0);
  EXPECT_LT(ld::compare(nullptr, pascal("x").c_str(), 0), 0);
}

TEST_F(LanDriverTest, RefusesNamesThatAreNotLettersAndDigits) {
  // Each name holds something other than letters and digits: a path part, a dot, a space, a
  // hyphen, a byte above ASCII or a wildcard. Each check must refuse it: validName, exists with an
  // error text, and load with -1.
  for (const std::string name : {"../TST", "TST/..", "/tmp/x", "TST.so", " TST", "TS-T", "T\xC4", "*"}) {
    std::string error;
    EXPECT_FALSE(ld::validName(name)) << name;
    EXPECT_FALSE(ld::exists(name, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    EXPECT_EQ(ld::load(name), -1) << name;
  }
  EXPECT_TRUE(ld::validName("TST"));
  EXPECT_TRUE(ld::validName("d1"));
}

TEST_F(LanDriverTest, ExistsNeedsBothFunctions) {
  struct Case {
    const char* name;
    bool exists;
  };
  // BAD counts as existing despite its version, so exists checks only that both functions are
  // present. NOC lacks CompareStr and XYZ has no file.
  for (const Case c : {Case{"TST", true}, Case{"BAD", true}, Case{"NOC", false}, Case{"XYZ", false}}) {
    std::string error;
    EXPECT_EQ(ld::exists(c.name, &error), c.exists) << c.name;
    EXPECT_EQ(error.empty(), c.exists) << c.name << ": " << error;
    EXPECT_FALSE(ld::active()) << "exists() must not activate " << c.name;
  }
}

TEST_F(LanDriverTest, ActiveDriverSuppliesTheComparison) {
  ASSERT_EQ(ld::load("TST"), 0);
  EXPECT_TRUE(ld::active());
  EXPECT_EQ(ld::activeName(), "TST");
  // reverse order, and the flags reach the driver
  EXPECT_EQ(cmp("A", "B", 0), 1);
  EXPECT_EQ(cmp("A", "B", vln::collate::kCaseSensitive | vln::collate::kPartial), 4);
  EXPECT_EQ(cmp("B", "A", vln::collate::kPartial), -3);
  EXPECT_EQ(cmp("same", "same"), 0);
  EXPECT_EQ(ld::load("TST"), 0);  // loading the active driver again keeps it
  EXPECT_TRUE(ld::active());
  ld::unload();
  EXPECT_FALSE(ld::active());
  EXPECT_LT(cmp("A", "B"), 0);
}

TEST_F(LanDriverTest, UnusableDriverFallsBackToBuiltIn) {
  for (const char* name : {"BAD", "NOC"}) {
    ASSERT_EQ(ld::load("TST"), 0);
    // A result of 1 means the file was found but is unusable. The TST driver that was active
    // before is dropped, not kept.
    EXPECT_EQ(ld::load(name), 1) << name;
    EXPECT_FALSE(ld::active()) << name;
    EXPECT_EQ(ld::activeName(), "");
    EXPECT_LT(cmp("A", "B"), 0) << name;
  }
}

TEST_F(LanDriverTest, MissingDriverLeavesTheActiveOneInPlace) {
  ASSERT_EQ(ld::load("TST"), 0);
  // By contrast, -1 for a driver that is not there leaves TST active.
  EXPECT_EQ(ld::load("XYZ"), -1);
  EXPECT_TRUE(ld::active());
  EXPECT_EQ(ld::activeName(), "TST");
  EXPECT_EQ(ld::load(""), 0);
  EXPECT_FALSE(ld::active());
}

// A driver lying in the current directory is never loaded.
TEST_F(LanDriverTest, IgnoresTheCurrentDirectory) {
  char pattern[] = "/tmp/vln-landrv-XXXXXX";
  // mkdtemp rewrites the XXXXXX part of the pattern in place, so pattern then holds the created
  // directory's path.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path source = fs::path(VLN_TEST_BINARY_DIR) / "bin" / "VlnLanDr.TST";
  ASSERT_TRUE(fs::exists(source));
  fs::copy_file(source, dir / "VlnLanDr.CWD");
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  std::string error;
  const bool found = ld::exists("CWD", &error);
  const int loaded = ld::load("CWD");
  // The working directory is restored and the copy removed before any expectation is checked, so
  // later tests never run inside the temporary directory.
  fs::current_path(previous);
  fs::remove_all(dir);
  EXPECT_FALSE(found);
  EXPECT_EQ(loaded, -1);
  EXPECT_FALSE(ld::active());
}

}  // namespace
