// Datasets and event recorders shared by the framework tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "components/framework/memdataset.h"

namespace vln::db {
// Readable values in test failures.
inline void PrintTo(const TVariant& v, std::ostream* os) {
  *os << (v.IsNull() ? std::string("Null") : std::string(VarTypeName(v)) + " " + VarToStr(v));
}
}  // namespace vln::db

namespace vln::db::test {

inline std::vector<TMemColumn> PeopleColumns() {
  return {{"Id", ftAutoInc, 0, false, true},
          {"Name", ftString, 20, true},
          {"Qty", ftInteger},
          {"Price", ftFloat}};
}

// Records every dataset event into the dataset's hook log, so that events and
// hooks appear in the order they ran; starts with an empty log.
inline void LogEvents(TMemDataSet& ds) {
  ds.HookLog.clear();
  auto log = [&ds](const char* name) { return [&ds, name](TDataSet&) { ds.HookLog.push_back(name); }; };
  ds.BeforeOpen = log("BeforeOpen");
  ds.AfterOpen = log("AfterOpen");
  ds.BeforeClose = log("BeforeClose");
  ds.AfterClose = log("AfterClose");
  ds.BeforeInsert = log("BeforeInsert");
  ds.AfterInsert = log("AfterInsert");
  ds.BeforeEdit = log("BeforeEdit");
  ds.AfterEdit = log("AfterEdit");
  ds.BeforePost = log("BeforePost");
  ds.AfterPost = log("AfterPost");
  ds.BeforeCancel = log("BeforeCancel");
  ds.AfterCancel = log("AfterCancel");
  ds.BeforeDelete = log("BeforeDelete");
  ds.AfterDelete = log("AfterDelete");
  ds.BeforeScroll = log("BeforeScroll");
  ds.AfterScroll = log("AfterScroll");
  ds.OnNewRecord = log("OnNewRecord");
}

// Five people A..E with Qty 1..5 and Price 1.5 .. 5.5.
class PeopleTest : public ::testing::Test {
 protected:
  PeopleTest() {
    const char* names[] = {"Anna", "Bert", "Carl", "Dora", "Emil"};
    for (int i = 0; i < 5; ++i) ds.AddRow({TVariant{}, names[i], i + 1, i + 1.5});
  }

  // The names from the first record to the last.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("Name").AsString());
    return out;
  }
  std::vector<std::string> StoredNames() const {
    std::vector<std::string> out;
    for (const auto& row : ds.Rows()) out.push_back(VarToStr(row[1]));
    return out;
  }
  std::string Name() { return ds.FieldByName("Name").AsString(); }

  TMemDataSet ds{PeopleColumns(), "People"};
};

// A link that asks for a window of several records, as a grid does.
class TGridLink : public TDataLink {
 public:
  // The names in the link's window, the active one marked with "*".
  std::string Rows() {
    std::string out;
    int active = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      if (!out.empty()) out += ' ';
      out += DataSet()->FieldByName("Name").AsString();
      if (i == active) out += '*';
    }
    if (RecordCount() > 0) SetActiveRecord(active);
    return out;
  }
  std::vector<int> Scrolls;

 protected:
  void DataSetScrolled(int distance) override { Scrolls.push_back(distance); }
};

// An exception's message, or "" when none is thrown.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace vln::db::test
