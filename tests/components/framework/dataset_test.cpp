// Opening, navigation, bookmarks, filters, searching and calculated fields.
#include <gtest/gtest.h>

#include "components/framework/fixtures.h"

namespace vln::db::test {
namespace {

using Strings = std::vector<std::string>;

// Opening without added fields creates one field per definition: four here, the first read-only
// and Name required. FieldByName ignores case. AfterScroll follows AfterOpen because opening moves
// to the first of the five records; a closed dataset rejects RecordCount with an error prefixed by
// the dataset's name.
TEST_F(PeopleTest, OpenCreatesFieldsFromDefinitionsAndCloseDestroysThem) {
  LogEvents(ds);
  ds.Open();
  EXPECT_EQ(ds.State(), dsBrowse);
  ASSERT_EQ(ds.FieldCount(), 4);
  EXPECT_EQ(ds.Fields()[1].FieldName(), "Name");
  EXPECT_EQ(ds.Fields()[1].FieldNo(), 2);
  EXPECT_TRUE(ds.Fields()[0].ReadOnly());
  EXPECT_TRUE(ds.FieldByName("name").Required());
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(Name(), "Anna");
  EXPECT_EQ(ds.RecordCount(), 5);
  ds.Close();
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);
  EXPECT_EQ(ds.HookLog, (Strings{"BeforeOpen", "InternalOpen", "AfterOpen", "AfterScroll", "BeforeClose",
                                 "InternalClose", "AfterClose"}));
  EXPECT_EQ(ErrorOf([&] { ds.RecordCount(); }), "People: Cannot perform this operation on a closed dataset");
}

// Fields added before Open turn off default fields, so only these two exist. Name's size 0 is
// taken from its definition (20), and Price's FieldNo 4 is its definition's position, not its
// place in Fields. After Close the fields remain, but FieldNo drops back to 0.
TEST_F(PeopleTest, AddedFieldsAreBoundByNameAndKeptAcrossClose) {
  ds.Fields().Add(std::make_unique<TField>("Price", ftFloat));
  ds.Fields().Add(std::make_unique<TField>("Name", ftString));  // size from the definition
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.Fields()[1].Size(), 20);
  EXPECT_EQ(ds.FieldByName("Price").FieldNo(), 4);
  EXPECT_EQ(ds.FieldByName("Price").AsFloat(), 1.5);
  EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Qty"); }), "People: Field 'Qty' not found");
  EXPECT_EQ(ErrorOf([&] { ds.Fields().Add(std::make_unique<TField>("Qty", ftInteger)); }),
            "People: Cannot perform this operation on an open dataset");
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FieldByName("Price").FieldNo(), 0);
}

// A failed open runs InternalOpen and InternalClose but no Before or After hook and leaves the
// dataset inactive. In the size message, "expecting" is the field's size and "actual" the
// definition's.
TEST_F(PeopleTest, FieldsThatDoNotMatchTheDefinitionsFailTheOpen) {
  struct Case {
    TFieldType type;
    const char* name;
    int size;
    const char* error;
  } cases[] = {
      {ftInteger, "Missing", 0, "People: Field 'Missing' not found"},
      {ftString, "Qty", 0, "People: Type mismatch for field 'Qty', expecting: String actual: Integer"},
      {ftString, "Name", 10, "People: Size mismatch for field 'Name', expecting: 10 actual: 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds.Fields().Clear();
    ds.Fields().Add(std::make_unique<TField>(c.name, c.type, c.size));
    ds.HookLog.clear();
    EXPECT_EQ(ErrorOf([&] { ds.Open(); }), c.error);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.HookLog, (Strings{"InternalOpen", "InternalClose"}));
  }
  ds.Fields().Clear();
  ds.Open();  // a failed open leaves nothing behind
  EXPECT_EQ(ds.FieldCount(), 4);
}

// Activation requested while loading is held back until EndLoading.
TEST_F(PeopleTest, ActiveSetWhileLoadingOpensWhenLoadingEnds) {
  ds.BeginLoading();
  ds.SetActive(true);
  EXPECT_FALSE(ds.Active());
  ds.EndLoading();
  EXPECT_TRUE(ds.Active());
}

// The same walks with windows of several sizes: the buffers must show the
// records in order whatever the window.
class Navigation : public PeopleTest, public ::testing::WithParamInterface<int> {};

// The grid's buffer count sets the window the dataset keeps. MoveBy returns the distance actually
// moved: from Anna +3 reaches Dora, +10 from Dora moves 1 to Emil and sets Eof, -2 reaches Carl,
// and -10 from Carl moves only 2 to Anna and sets Bof.
TEST_P(Navigation, WalksForwardBackwardAndByDistance) {
  TDataSource source;
  TGridLink grid;
  grid.SetBufferCount(GetParam());
  grid.SetDataSource(&source);
  source.SetDataSet(&ds);
  ds.Open();
  EXPECT_EQ(Names(), (Strings{"Anna", "Bert", "Carl", "Dora", "Emil"}));
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Name(), "Emil");
  Strings back;
  for (ds.Last(); !ds.Bof(); ds.Prior()) back.push_back(Name());
  EXPECT_EQ(back, (Strings{"Emil", "Dora", "Carl", "Bert", "Anna"}));
  EXPECT_EQ(ds.MoveBy(3), 3);
  EXPECT_EQ(Name(), "Dora");
  EXPECT_EQ(ds.MoveBy(10), 1);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.MoveBy(-2), -2);
  EXPECT_EQ(Name(), "Carl");
  EXPECT_EQ(ds.MoveBy(-10), -2);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Name(), "Anna");
  ds.SetRecNo(4);
  EXPECT_EQ(Name(), "Dora");
  EXPECT_EQ(ds.RecNo(), 4);
  // The grid holds no more records than its buffers and marks the current row with '*'.
  EXPECT_LE(grid.RecordCount(), GetParam());
  EXPECT_NE(grid.Rows().find("Dora*"), std::string::npos);
}

// A window of 7 is larger than the five records.
INSTANTIATE_TEST_SUITE_P(Windows, Navigation, ::testing::Values(1, 2, 3, 7));

// Prior at Bof and Next at Eof fire nothing; a Next from the last record that is not yet at Eof
// fires the scroll pair while only setting Eof.
TEST_F(PeopleTest, MovingPastTheEndsFiresNoScrollEvents) {
  ds.Open();
  LogEvents(ds);
  ds.Prior();  // already at the beginning
  EXPECT_TRUE(ds.HookLog.empty());
  ds.Last();
  ds.HookLog.clear();
  ds.Next();  // Last leaves the dataset at the end
  EXPECT_TRUE(ds.HookLog.empty());
  ds.Prior();
  ds.Next();
  EXPECT_FALSE(ds.Eof());
  ds.HookLog.clear();
  ds.Next();  // tries and finds the end
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.HookLog, (Strings{"BeforeScroll", "AfterScroll"}));
}

// The hook fails the read of id 3: Next and SetRecNo both leave Bert current, a record number past
// the fifth fails with Record not found, and once the hook is cleared, Next reaches Carl as usual.
TEST_F(PeopleTest, AFailedReadLeavesTheDataSetOnItsRecord) {
  ds.Open();
  ds.Next();
  ds.BeforeRead = [](int id) {
    if (id == 3) DatabaseError("Read error");
  };
  EXPECT_EQ(ErrorOf([&] { ds.Next(); }), "Read error");
  EXPECT_EQ(Name(), "Bert");
  EXPECT_EQ(ErrorOf([&] { ds.SetRecNo(4); }), "Read error");
  EXPECT_EQ(Name(), "Bert");
  ds.BeforeRead = nullptr;
  EXPECT_EQ(ErrorOf([&] { ds.SetRecNo(9); }), "People: Record not found");
  EXPECT_EQ(Name(), "Bert");
  ds.Next();
  EXPECT_EQ(Name(), "Carl");
}

// An empty dataset is at both Bof and Eof, moves 0, reads nulls and has an empty bookmark; errors
// carry this dataset's name, Mem.
TEST(EmptyDataSet, IsBofEofAndReadsNulls) {
  TMemDataSet ds(PeopleColumns());
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.MoveBy(1), 0);
  EXPECT_TRUE(ds.FieldByName("Name").IsNull());
  EXPECT_TRUE(ds.GetBookmark().empty());
  EXPECT_EQ(ErrorOf([&] { ds.Delete(); }), "Mem: Cannot perform this operation on an empty dataset");
  ds.Last();
  EXPECT_TRUE(ds.IsEmpty());
}

// Inserting Aaron before Anna and deleting the last record moves Carl to RecNo 4, yet his bookmark
// still finds him with just the scroll pair. A deleted record's bookmark becomes invalid, and
// going to it fails without moving.
TEST_F(PeopleTest, BookmarksSurviveChangesAroundTheirRecord) {
  ds.Open();
  ds.MoveBy(2);
  TBookmark carl = ds.GetBookmark();
  EXPECT_EQ(carl.size(), static_cast<std::size_t>(ds.BookmarkSize()));
  ds.First();
  TBookmark anna = ds.GetBookmark();
  EXPECT_LT(ds.CompareBookmarks(anna, carl), 0);
  EXPECT_GT(ds.CompareBookmarks(carl, anna), 0);
  ds.Insert();
  ds.FieldByName("Name").SetAsString("Aaron");
  ds.Post();
  ds.Last();
  ds.Delete();
  LogEvents(ds);
  ds.GotoBookmark(carl);
  EXPECT_EQ(Name(), "Carl");
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(ds.HookLog, (Strings{"BeforeScroll", "AfterScroll"}));

  ds.GotoBookmark(anna);
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(anna));
  ds.GotoBookmark(carl);
  EXPECT_EQ(ErrorOf([&] { ds.GotoBookmark(anna); }), "People: Record not found");
  EXPECT_EQ(Name(), "Carl");  // still where it was
  ds.Next();
  EXPECT_EQ(Name(), "Dora");
}

// ---- Filters

TEST_F(PeopleTest, OnFilterRecordSelectsRecordsWhileFiltered) {
  ds.Open();
  std::vector<TDataSetState> seen;
  // The handler runs in dsFilter state, and odd quantities keep Anna, Carl and Emil. Once
  // filtered, RecordCount, RecNo and Locate all count only those records, and the state goes back
  // to dsBrowse afterwards.
  ds.SetOnFilterRecord([&](TDataSet& d) {
    seen.push_back(d.State());
    return d.FieldByName("Qty").AsInteger() % 2 == 1;
  });
  EXPECT_EQ(Names().size(), 5u);  // not filtered yet
  ds.SetFiltered(true);
  EXPECT_EQ(Names(), (Strings{"Anna", "Carl", "Emil"}));
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.Last();
  ds.Prior();
  EXPECT_EQ(Name(), "Carl");
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.Locate("Name", {"Bert"}));  // searches see the filtered records only
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), dsFilter);
  EXPECT_EQ(ds.State(), dsBrowse);

  // A record edited so that it no longer passes leaves the view.
  ds.Edit();
  ds.FieldByName("Qty").SetAsInteger(10);
  ds.Post();
  EXPECT_EQ(Names(), (Strings{"Anna", "Emil"}));

  // Changing the handler re-filters and goes to the first record.
  ds.Last();
  ds.SetOnFilterRecord([](TDataSet& d) { return d.FieldByName("Name").AsString() > "B"; });
  EXPECT_EQ(Name(), "Bert");
  EXPECT_EQ(Names(), (Strings{"Bert", "Carl", "Dora", "Emil"}));
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 5);
}

// Inside the filter handler the candidate's fields cannot be written.
TEST_F(PeopleTest, OnFilterRecordCannotWriteTheCandidate) {
  ds.Open();
  std::string error;
  ds.SetOnFilterRecord([&](TDataSet& d) {
    error = ErrorOf([&] { d.FieldByName("Qty").SetAsInteger(0); });
    return true;
  });
  ds.SetFiltered(true);
  EXPECT_EQ(error, "People: Dataset not in edit or insert mode");
}

// The extra sixth row, "bertram", tests case: a trailing '*' matches a prefix, case-insensitive
// matching adds bertram, and foNoPartialCompare stops '*' from matching a prefix, so no record
// remains.
TEST_F(PeopleTest, FilterTextAndOptionsRefilter) {
  ds.AddRow({TVariant{}, "bertram", 6, 1.0});
  ds.Open();
  ds.SetFilter("Name=Bert*");
  EXPECT_EQ(Names().size(), 6u);  // the text waits for Filtered
  ds.SetFiltered(true);
  EXPECT_EQ(Names(), (Strings{"Bert"}));
  ds.SetFilterOptions({foCaseInsensitive});
  EXPECT_EQ(Names(), (Strings{"Bert", "bertram"}));
  ds.SetFilterOptions({foCaseInsensitive, foNoPartialCompare});
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(ds.IsEmpty());
}

// The Find methods walk with the handler (quantity 3 or more: Carl, Dora, Emil) while the dataset
// stays unfiltered; a failed FindPrior clears Found and leaves the last match current.
TEST_F(PeopleTest, FindWalksWithOnFilterRecordWithoutFiltering) {
  ds.Open();
  ds.SetOnFilterRecord([](TDataSet& d) { return d.FieldByName("Qty").AsInteger() >= 3; });
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_EQ(Name(), "Carl");
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(Name(), "Dora");
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(Name(), "Emil");
  EXPECT_TRUE(ds.FindPrior());
  EXPECT_EQ(Name(), "Dora");
  EXPECT_TRUE(ds.FindPrior());
  EXPECT_FALSE(ds.FindPrior());
  EXPECT_FALSE(ds.Found());
  EXPECT_EQ(Name(), "Carl");  // stays on the last one found
  EXPECT_EQ(ds.RecordCount(), 5);
}

// ---- Locate and lookup

TEST_F(PeopleTest, LocateMatchesKeysPerTheOptions) {
  // The sixth row, Bertram, has a null Qty. Each case starts at the last record, so a failed
  // Locate leaves Bertram current.
  ds.AddRow({TVariant{}, "Bertram", TVariant{}, 9.0});
  ds.Open();
  struct Case {
    const char* fields;
    std::vector<TVariant> values;
    TLocateOptions options;
    const char* found;  // nullptr: not found
  } cases[] = {
      {"Name", {"Carl"}, {}, "Carl"},
      {"Name", {"carl"}, {}, nullptr},
      {"Name", {"carl"}, {loCaseInsensitive}, "Carl"},
      {"Name", {"Ber"}, {loPartialKey}, "Bert"},
      {"Name", {"bertr"}, {loPartialKey, loCaseInsensitive}, "Bertram"},
      {"Name", {"Carl and more than twenty characters"}, {}, nullptr},
      {"Name;Qty", {"Bert", 2}, {}, "Bert"},
      {" Name ; Qty ", {"Bert", "3"}, {}, nullptr},
      {"Qty", {TVariant{}}, {}, "Bertram"},
      {"Price", {"4.5"}, {}, "Dora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields + std::string(" ") + VarToStr(c.values[0]));
    ds.Last();
    EXPECT_EQ(ds.Locate(c.fields, c.values, c.options), c.found != nullptr);
    EXPECT_EQ(Name(), c.found ? c.found : "Bertram");
  }
  EXPECT_EQ(ErrorOf([&] { ds.Locate("Name;Qty", {"Bert"}); }), "People: 2 key fields but 1 key values");
  EXPECT_EQ(ErrorOf([&] { ds.Locate("Nope", {"Bert"}); }), "People: Field 'Nope' not found");
  EXPECT_EQ(ErrorOf([&] { ds.Locate("Qty", {"two"}); }),
            "People: 'two' is not a valid integer value for field 'Qty'");
}

// A pending edit is posted before the search even when nothing is found; scroll events fire only
// on a match.
TEST_F(PeopleTest, LocateScrollsOnlyWhenFoundAndPostsFirst) {
  ds.Open();
  ds.Edit();
  ds.FieldByName("Qty").SetAsInteger(7);
  LogEvents(ds);
  EXPECT_FALSE(ds.Locate("Name", {"Zoe"}));
  EXPECT_EQ(ds.HookLog, (Strings{"BeforePost", "InternalPost", "AfterPost"}));
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Name(), "Anna");
  ds.HookLog.clear();
  EXPECT_TRUE(ds.Locate("Qty", {4}));
  EXPECT_EQ(ds.HookLog, (Strings{"BeforeScroll", "AfterScroll"}));
  EXPECT_EQ(Name(), "Dora");
  ds.Next();
  EXPECT_EQ(Name(), "Emil");  // the window is around the found record
}

// Lookup returns one value per result field, or nulls when nothing matches, without events or
// moving the current record.
TEST_F(PeopleTest, LookupReadsWithoutMoving) {
  ds.Open();
  ds.MoveBy(1);
  LogEvents(ds);
  EXPECT_EQ(ds.Lookup("Name", {"Dora"}, "Qty;Price"), (std::vector<TVariant>{4, 4.5}));
  EXPECT_EQ(ds.Lookup("Name", {"Zoe"}, "Qty"), (std::vector<TVariant>{TVariant{}}));
  EXPECT_TRUE(ds.HookLog.empty());
  EXPECT_EQ(Name(), "Bert");
  ds.Next();  // the cursor is back where the buffers are
  EXPECT_EQ(Name(), "Carl");
}

// ---- Calculated fields

class CalcFieldsTest : public PeopleTest {
 protected:
  // Creates the data fields from the definitions, then adds Total. The handler logs the state,
  // counts calls and sets Total to Qty times Price, leaving it null when Qty is null.
  CalcFieldsTest() {
    ds.FieldDefs().Update();
    for (int i = 0; i < ds.FieldDefs().Count(); ++i) ds.FieldDefs()[i].CreateField(ds);
    total = &ds.Fields().Add(std::make_unique<TField>("Total", ftFloat, 0, fkCalculated));
    ds.OnCalcFields = [this](TDataSet& d) {
      states.push_back(d.State());
      ++calls;
      if (!d.FieldByName("Qty").IsNull())
        total->SetAsFloat(d.FieldByName("Qty").AsInteger() * d.FieldByName("Price").AsFloat());
    };
  }
  TField* total = nullptr;
  int calls = 0;
  std::vector<TDataSetState> states;
};

// Anna gives 1 * 1.5, Carl 3 * 3.5 and Bert 2 * 2.5 = 5. Setting Dora's Qty to 10 gives 10 * 4.5 =
// 45. With AutoCalcFields off, a change no longer recalculates, but Post fetches again: 20 * 4.5 =
// 90.
TEST_F(CalcFieldsTest, ComputedForEveryFetchedRecordAndWhileEditing) {
  ds.Open();
  EXPECT_EQ(total->AsFloat(), 1.5);
  ds.MoveBy(2);
  EXPECT_EQ(total->AsFloat(), 3 * 3.5);
  EXPECT_EQ(states.front(), dsCalcFields);
  EXPECT_EQ(ds.State(), dsBrowse);

  // Visible to searches and filters.
  EXPECT_TRUE(ds.Locate("Total", {4 * 4.5}));
  EXPECT_EQ(Name(), "Dora");
  EXPECT_EQ(ds.Lookup("Name", {"Bert"}, "Total"), (std::vector<TVariant>{5.0}));

  ds.Edit();
  ds.FieldByName("Qty").SetAsInteger(10);
  EXPECT_EQ(total->AsFloat(), 45.0);
  EXPECT_EQ(ErrorOf([&] { total->SetAsFloat(1); }), "People: Field 'Total' cannot be modified");
  ds.SetAutoCalcFields(false);
  ds.FieldByName("Qty").SetAsInteger(20);
  EXPECT_EQ(total->AsFloat(), 45.0);
  ds.Post();
  EXPECT_EQ(total->AsFloat(), 90.0);  // fetched again after posting
}

// Total starts null on an appended record and follows each change: 2 * 2.5 = 5.
TEST_F(CalcFieldsTest, NewRecordsStartWithNullCalculatedFields) {
  ds.Open();
  ds.Append();
  EXPECT_TRUE(total->IsNull());
  ds.FieldByName("Name").SetAsString("Fritz");
  ds.FieldByName("Qty").SetAsInteger(2);
  ds.FieldByName("Price").SetAsFloat(2.5);
  EXPECT_EQ(total->AsFloat(), 5.0);
  ds.Post();
  EXPECT_EQ(total->AsFloat(), 5.0);
}

// While OnCalcFields runs, data fields cannot be written.
TEST_F(CalcFieldsTest, DataFieldsAreReadOnlyWhileCalculating) {
  std::string error;
  ds.OnCalcFields = [&](TDataSet& d) { error = ErrorOf([&] { d.FieldByName("Qty").SetAsInteger(1); }); };
  ds.Open();
  EXPECT_EQ(error, "People: Field 'Qty' cannot be modified while calculating fields");
}

// Twice takes its value from the source (21 gives 42), is of kind fkInternalCalc and cannot be
// modified even in edit state.
TEST(InternalCalcFields, ComeFromTheSourceAndCannotBeWritten) {
  TMemDataSet ds({{"Qty", ftInteger}, {"Twice", ftInteger, 0, false, false, true, "Qty"}});
  ds.AddRow({21});
  ds.Open();
  TField& twice = ds.FieldByName("Twice");
  EXPECT_EQ(twice.FieldKind(), fkInternalCalc);
  EXPECT_EQ(twice.AsInteger(), 42);
  ds.Edit();
  EXPECT_FALSE(twice.CanModify());
  EXPECT_EQ(ErrorOf([&] { twice.SetAsInteger(1); }), "Mem: Field 'Twice' cannot be modified");
}

// ---- Index definitions

TEST(IndexDefs, AreReadFromTheDataSetOnceUntilMarkedOutOfDate) {
  TMemDataSet ds(PeopleColumns());
  // Update reads SourceIndexes once, and later additions are ignored until SetUpdated(false). Find
  // and the duplicate check ignore case, spaces around ';' are dropped from field lists, and an
  // expression index has no field list.
  ds.SourceIndexes = {{"ByName", "Name"}, {"ByQty", "Qty; Price"}};
  TIndexDefs& defs = ds.IndexDefs();
  defs.Update();
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.Find("byqty").FieldList(), (Strings{"Qty", "Price"}));
  ds.SourceIndexes.push_back({"ById", "Id"});
  defs.Update();
  EXPECT_EQ(defs.Count(), 2);
  defs.SetUpdated(false);
  defs.Update();
  EXPECT_EQ(defs.Count(), 3);
  EXPECT_EQ(ErrorOf([&] { defs.Find("ByCity"); }), "Mem: Index 'ByCity' not found");
  EXPECT_EQ(ErrorOf([&] { defs.Add("BYNAME", "Name"); }), "Mem: Duplicate index name 'BYNAME'");
  TIndexDef& expr = defs.Add("Upper", "Name + City", {ixExpression});
  EXPECT_EQ(expr.Expression(), "Name + City");
  EXPECT_TRUE(expr.FieldList().empty());
}

}  // namespace
}  // namespace vln::db::test
