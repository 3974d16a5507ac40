// Edit, insert, append, post, cancel and delete: states, events in order,
// where records go, and what a failure leaves behind.
#include <gtest/gtest.h>

#include "components/framework/fixtures.h"

namespace vln::db::test {
namespace {

using Strings = std::vector<std::string>;

class EditingTest : public PeopleTest {
 protected:
  // LogEvents is installed only after Open and MoveBy, so HookLog starts empty and holds just the
  // events a test triggers; every test begins on Bert in browse state.
  void SetUp() override {
    ds.Open();
    ds.MoveBy(1);  // Bert
    LogEvents(ds);
  }
  // Writes through the field, so it throws unless the dataset is in edit or insert state.
  void SetName(const char* name) { ds.FieldByName("Name").SetAsString(name); }
};

TEST_F(EditingTest, EventsAndHooksRunInOrder) {
  // One table row: a name for the trace, the action, the exact HookLog it must produce and the
  // state it must leave.
  struct Case {
    const char* name;
    std::function<void(TDataSet&)> run;
    Strings log;
    TDataSetState state;
  } cases[] = {
      {"edit", [](TDataSet& d) { d.Edit(); },
       {"BeforeEdit", "InternalEdit", "AfterEdit"}, dsEdit},
      {"edit and post",
       [](TDataSet& d) { d.Edit(); d.FieldByName("Qty").SetAsInteger(9); d.Post(); },
       {"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost", "InternalPost", "AfterPost"}, dsBrowse},
      {"insert",
       [](TDataSet& d) { d.Insert(); },
       {"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll"}, dsInsert},
      {"append and cancel",
       [](TDataSet& d) { d.Append(); d.Cancel(); },
       {"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll",
        "BeforeCancel", "BeforeScroll", "InternalCancel", "AfterCancel", "AfterScroll"}, dsBrowse},
      {"edit and cancel",
       [](TDataSet& d) { d.Edit(); d.Cancel(); },
       {"BeforeEdit", "InternalEdit", "AfterEdit", "BeforeCancel", "InternalCancel", "AfterCancel"}, dsBrowse},
      {"delete", [](TDataSet& d) { d.Delete(); },
       {"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}, dsBrowse},
      {"close while editing",
       [](TDataSet& d) { d.Edit(); d.Close(); },
       {"BeforeEdit", "InternalEdit", "AfterEdit", "BeforeCancel", "InternalCancel", "AfterCancel",
        "BeforeClose", "InternalClose", "AfterClose"}, dsInactive},
  };
  // All cases share one dataset in table order, so each one starts on whatever record and state
  // the previous case left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the "close while editing" case leaves the dataset inactive; the reopen lets a later
    // case start active again.
    if (!ds.Active()) ds.Open();
    // Cleared after any reopen, so the open events never reach the compared log.
    ds.HookLog.clear();
    c.run(ds);
    EXPECT_EQ(ds.HookLog, c.log);
    EXPECT_EQ(ds.State(), c.state);
    // Cases that end in edit or insert are cancelled so the next case starts browsing; the events
    // of this cancel are cleared at the next pass.
    if (ds.State() != dsBrowse && ds.State() != dsInactive) ds.Cancel();
  }
}

// Insert puts the new record before the current one and stays on it, while Append puts it after
// the last record; after First, Insert puts Abe in front of Anna.
TEST_F(EditingTest, InsertGoesBeforeTheCurrentRecordAndAppendToTheEnd) {
  ds.Insert();
  SetName("Beth");
  ds.Post();
  EXPECT_EQ(Name(), "Beth");
  ds.Append();
  SetName("Zoe");
  ds.Post();
  EXPECT_EQ(Name(), "Zoe");
  ds.First();
  ds.Insert();
  SetName("Abe");
  ds.Post();
  // StoredNames reads the source rows in storage order, so this checks where each posted record
  // physically went.
  EXPECT_EQ(StoredNames(), (Strings{"Abe", "Anna", "Beth", "Bert", "Carl", "Dora", "Emil", "Zoe"}));
  // Walking the cursor from First must give the same order as storage.
  EXPECT_EQ(Names(), StoredNames());
  // Row 7 is Zoe, the last stored row; its Id was never set by the test, so the value comes from
  // the source's numbering.
  EXPECT_EQ(ds.Rows()[7][0], TVariant(7));  // auto-increment filled by the source
}

TEST(EditingEmpty, InsertAndAppendIntoAnEmptyDataSet) {
  TMemDataSet ds(PeopleColumns());
  ds.Open();
  ds.Insert();
  // Right after Insert the unposted new record already counts, so the dataset is no longer empty.
  EXPECT_FALSE(ds.IsEmpty());
  ds.FieldByName("Name").SetAsString("One");
  ds.Post();
  ds.Append();
  ds.FieldByName("Name").SetAsString("Two");
  ds.Post();
  // Append left the cursor on Two; Insert then Cancel must return to Two and add nothing, so the
  // count stays 2.
  ds.Insert();
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Two");
  EXPECT_EQ(ds.RecordCount(), 2);
  // The first Delete moves to the remaining record and the second removes it, which leaves the
  // dataset empty.
  ds.Delete();
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  ds.Edit();  // an edit of nothing becomes an insert
  EXPECT_EQ(ds.State(), dsInsert);
}

// A window of three records: an insert in its middle pushes the last record
// out; cancelling or posting must show the right records again.
TEST_F(EditingTest, InsertAndCancelInAFullWindowRestoreTheWindow) {
  TDataSource source;
  TGridLink grid;
  // Three rows in the link's window, so the effect of a fourth record on the window becomes
  // visible.
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  source.SetDataSet(&ds);
  ds.First();
  ds.MoveBy(2);
  // First then two steps puts Carl on the window's last row.
  EXPECT_EQ(grid.Rows(), "Anna Bert Carl*");
  ds.MoveBy(-1);
  EXPECT_EQ(grid.Rows(), "Anna Bert* Carl");
  ds.Insert();
  // The new record takes Bert's row, Bert moves down and Carl is pushed out of the window.
  EXPECT_EQ(grid.Rows(), "Anna * Bert");
  ds.Cancel();
  EXPECT_EQ(grid.Rows(), "Anna Bert* Carl");
  ds.Insert();
  SetName("Beth");
  ds.Post();
  EXPECT_EQ(grid.Rows(), "Anna Beth* Bert");
  ds.Append();
  // Append jumps to the end: the window shows the last two stored records, Dora and Emil, with the
  // new record below them.
  EXPECT_EQ(grid.Rows(), "Dora Emil *");
  ds.Cancel();
  // Cancel drops the appended record and lands on Emil, now the window's last row.
  EXPECT_EQ(grid.Rows(), "Carl Dora Emil*");
  ds.Delete();
  // Deleting Emil, the last record, moves back to Dora, and the window refills upwards with Bert
  // and Carl.
  EXPECT_EQ(grid.Rows(), "Bert Carl Dora*");
}

TEST_F(EditingTest, CancelRestoresTheRecordAndMovingPostsOrDiscards) {
  ds.Edit();
  SetName("Bob");
  // A single field write is enough to mark the record as modified.
  EXPECT_TRUE(ds.Modified());
  ds.Cancel();
  EXPECT_EQ(Name(), "Bert");

  ds.Edit();
  SetName("Bob");
  ds.Next();  // posts
  EXPECT_EQ(Name(), "Carl");
  // Bert is stored at index 1, so the rename reached the source before the cursor moved.
  EXPECT_EQ(StoredNames()[1], "Bob");

  ds.Insert();
  EXPECT_FALSE(ds.Modified());
  ds.Next();  // an untouched new record is discarded
  // The five original rows remain: the rename changed a row in place, and the untouched insert was
  // dropped.
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(EditingTest, FailedPostKeepsTheEditAndItsValues) {
  int failures = 1;
  // Post-decrement: the first write sees 1 and throws, later writes see 0 or less and pass, so
  // exactly one write fails.
  ds.BeforeWrite = [&] {
    if (failures-- > 0) DatabaseError("Disk full");
  };
  ds.Edit();
  SetName("Bob");
  ds.FieldByName("Qty").SetAsInteger(42);
  // The failed write leaves the dataset in edit with both typed values in the buffer, while the
  // stored row still says Bert.
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Disk full");
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_EQ(Name(), "Bob");
  EXPECT_EQ(ds.FieldByName("Qty").AsInteger(), 42);
  EXPECT_EQ(StoredNames()[1], "Bert");
  // failures is now 0, so the same unchanged buffer posts on the second try.
  ds.Post();
  EXPECT_EQ(StoredNames()[1], "Bob");
  // Column 2 is Qty, so the integer typed into the edit reached the stored row.
  EXPECT_EQ(ds.Rows()[1][2], TVariant(42));

  // A failed insert keeps the new record, typed values included.
  failures = 1;
  ds.Append();
  SetName("Zoe");
  // The append's first write fails just as the edit's did.
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Disk full");
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(Name(), "Zoe");
  ds.Post();
  EXPECT_EQ(StoredNames().back(), "Zoe");
}

TEST_F(EditingTest, ErrorEventsRetryAbortOrFail) {
  int failures = 0;
  ds.BeforeWrite = [&] {
    if (failures-- > 0) DatabaseError("Locked");
  };
  std::vector<std::string> messages;
  TDataAction action = daRetry;
  // The handler logs each error and returns the action chosen by the test, so one handler covers
  // retry, abort and fail.
  ds.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& a) {
    messages.push_back(e.what());
    a = action;
  };
  failures = 2;
  ds.Edit();
  SetName("Bob");
  // With two failures set and daRetry, the write runs three times: two errors reach the handler,
  // and the third write stores Bob.
  ds.Post();  // retried twice
  EXPECT_EQ(messages, (Strings{"Locked", "Locked"}));
  EXPECT_EQ(StoredNames()[1], "Bob");

  failures = 1;
  action = daAbort;
  ds.Edit();
  SetName("Ben");
  // daAbort turns the write error into EAbort, and the record stays in edit.
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), dsEdit);

  failures = 1;
  action = daFail;
  // daFail passes the original error on with its own message.
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Locked");
  // failures is 0 again, so the same edit now posts Ben.
  ds.Post();
  EXPECT_EQ(StoredNames()[1], "Ben");

  ds.OnDeleteError = [](TDataSet&, EDatabaseError&, TDataAction& a) { a = daAbort; };
  ds.BeforeDelete = [](TDataSet&) { DatabaseError("Protected"); };
  // OnDeleteError would abort, yet the message arrives unchanged, so an error thrown by
  // BeforeDelete does not pass through that handler.
  EXPECT_EQ(ErrorOf([&] { ds.Delete(); }), "Protected");  // not the delete itself
  // Five rows remain, because Bert was only renamed and the delete never ran.
  EXPECT_EQ(ds.RecordCount(), 5);
}

TEST_F(EditingTest, BeforeEventsCancelOperationsWithAbort) {
  ds.BeforePost = [](TDataSet&) { Abort(); };
  ds.Edit();
  SetName("Bob");
  // Abort in BeforePost raises EAbort and keeps the edit open.
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Cancel();
  ds.BeforeInsert = [](TDataSet&) { Abort(); };
  // Abort in BeforeInsert stops before any record is made: still browsing on Bert.
  EXPECT_THROW(ds.Insert(), EAbort);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Name(), "Bert");
  ds.OnNewRecord = [](TDataSet&) { DatabaseError("No default"); };
  ds.BeforeInsert = nullptr;
  // BeforeInsert was cleared and OnNewRecord replaced, so neither logs; the log is cleared again
  // just before the append under test.
  ds.HookLog.clear();
  EXPECT_EQ(ErrorOf([&] { ds.Append(); }), "No default");
  EXPECT_EQ(ds.State(), dsBrowse);
  // The new record was already made when OnNewRecord threw, so it is removed through
  // InternalCancel alone; no After events and no BeforeCancel or AfterCancel run.
  EXPECT_EQ(ds.HookLog, (Strings{"BeforeScroll", "InternalInsert", "InternalCancel"}));
  EXPECT_EQ(ds.RecordCount(), 5);
}

TEST_F(EditingTest, DeleteMovesToTheNextRecordOrBackFromTheEnd) {
  ds.Delete();
  // Deleting Bert moves to the next record, Carl.
  EXPECT_EQ(Name(), "Carl");
  ds.Last();
  ds.Delete();
  // Emil is the last record, so after deleting him the cursor moves back to Dora.
  EXPECT_EQ(Name(), "Dora");
  EXPECT_EQ(StoredNames(), (Strings{"Anna", "Carl", "Dora"}));
  ds.Edit();
  SetName("Dolly");
  ds.Delete();  // deletes the record being edited
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(StoredNames(), (Strings{"Anna", "Carl"}));
  ds.Insert();
  // Deleting an unposted insert only cancels it; the two stored rows stay.
  ds.Delete();  // a new record is only cancelled
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(EditingTest, WritesNeedAnEditableStateDataSetAndField) {
  // Messages carry the dataset's name "People" as a prefix.
  EXPECT_EQ(ErrorOf([&] { SetName("Bob"); }), "People: Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "People: Dataset not in edit or insert mode");
  ds.Edit();
  // Even in edit state the auto-increment Id refuses writes.
  EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Id").SetAsInteger(9); }), "People: Field 'Id' cannot be modified");
  ds.Cancel();
  ds.SetReadOnly(true);
  // Each of the four operations is called through a member pointer; each must fail with the same
  // message.
  for (auto op : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append, &TDataSet::Delete})
    EXPECT_EQ(ErrorOf([&] { (ds.*op)(); }), "People: Cannot modify a read-only dataset");
  // None of the refused operations changed the state.
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(EditingTest, RequiredFieldsAndConstraintsAreCheckedOnPost) {
  ds.Append();
  // PeopleColumns marks Name as needing a value; the failed post leaves the appended record in
  // insert.
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "People: Field 'Name' must have a value");
  EXPECT_EQ(ds.State(), dsInsert);
  SetName("Zoe");

  // Conditions "Field>Number", evaluated against the record being posted.
  ds.ConstraintEvaluator = [](TDataSet& d, std::string_view condition) {
    auto gt = condition.find('>');
    return d.FieldByName(std::string(condition.substr(0, gt))).AsFloat() >
           *StrToFloat(condition.substr(gt + 1));
  };
  // Three constraints: Qty>0 with its own message; one with an empty condition whose message never
  // shows; and Price>1 with no message.
  ds.Constraints() = {{"Qty>0", "Quantity must be positive"}, {"", "never checked"}, {"Price>1", ""}};
  ds.FieldByName("Price").SetAsFloat(2);
  // Price 2 passes Price>1, but Qty is still null, reads as 0, and 0 > 0 fails, so the Qty message
  // appears.
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Quantity must be positive");
  ds.FieldByName("Qty").SetAsInteger(1);
  ds.FieldByName("Price").SetAsFloat(1);
  // Qty 1 now passes, but Price 1 fails 1 > 1; that constraint has no message, so the generic text
  // appears.
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Record or field constraint failed.");
  ds.Constraints()[2].CustomConstraint.clear();
  // With the custom condition cleared and the imported one set to Price>0.5, which 1 satisfies,
  // the post goes through.
  ds.Constraints()[2].ImportedConstraint = "Price>0.5";
  ds.Post();
  EXPECT_EQ(StoredNames().back(), "Zoe");
}

TEST_F(EditingTest, InsertRecordAndAppendRecordPostInOneStep) {
  // Posts at once, without a separate Post; Id is left for the source, Qty gets 7, and the
  // trailing Price stays null.
  ds.InsertRecord({TVariant{}, "Beth", 7});
  EXPECT_EQ(Name(), "Beth");
  ds.AppendRecord({TVariant{}, "Zoe"});
  EXPECT_EQ(StoredNames(), (Strings{"Anna", "Beth", "Bert", "Carl", "Dora", "Emil", "Zoe"}));
  // Beth was inserted before Bert, at index 1; column 2 holds her Qty.
  EXPECT_EQ(ds.Rows()[1][2], TVariant(7));
  // The one-step calls go through InternalAddRecord, tagged with insert or append.
  EXPECT_NE(std::find(ds.HookLog.begin(), ds.HookLog.end(), "InternalAddRecord(insert)"), ds.HookLog.end());
  EXPECT_NE(std::find(ds.HookLog.begin(), ds.HookLog.end(), "InternalAddRecord(append)"), ds.HookLog.end());

  // A failure leaves no half-made record behind.
  EXPECT_EQ(ErrorOf([&] { ds.AppendRecord({TVariant{}, TVariant{}, 1}); }),
            "People: Field 'Name' must have a value");
  // A conversion error during the one-step append also leaves nothing behind: the state stays
  // browse and the count stays 7.
  EXPECT_EQ(ErrorOf([&] { ds.AppendRecord({TVariant{}, "Ute", "many"}); }),
            "People: 'many' is not a valid integer value for field 'Qty'");
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 7);
}

TEST_F(EditingTest, RefreshShowsChangesOfTheSource) {
  // AddRow changes the source behind the open dataset's back.
  ds.AddRow({TVariant{}, "Fritz", 6, 6.5});
  ds.Last();
  // The dataset still shows its earlier rows until Refresh reloads them.
  EXPECT_EQ(Name(), "Emil");  // not seen before the refresh
  ds.Refresh();
  ds.Last();
  EXPECT_EQ(Name(), "Fritz");
}

}  // namespace
}  // namespace vln::db::test
