// Data sources, data links with record windows, master-detail and
// connections.
#include <gtest/gtest.h>

#include "components/framework/fixtures.h"

namespace vln::db::test {
namespace {

using Strings = std::vector<std::string>;

class SourceTest : public PeopleTest {
 protected:
  SourceTest() {
    // The states are logged as numbers; this test shows 0 for inactive, 1 for browse and 2 for
    // edit.
    source.OnStateChange = [this](TDataSource& s) { log.push_back("state " + std::to_string(s.State())); };
    // A single field's change names that field; a record-level change logs just "data".
    source.OnDataChange = [this](TDataSource&, TField* f) { log.push_back(f ? "data " + f->FieldName() : "data"); };
    source.SetDataSet(&ds);
  }
  // Returns the log gathered so far and leaves it empty.
  Strings Take() { return std::exchange(log, {}); }

  TDataSource source;
  Strings log;
};

TEST_F(SourceTest, ReportsStatesAndChanges) {
  ds.Open();
  EXPECT_EQ(Take(), (Strings{"state 1", "data"}));
  ds.Next();
  EXPECT_EQ(Take(), (Strings{"data"}));
  ds.Edit();
  EXPECT_EQ(Take(), (Strings{"state 2", "data"}));
  ds.FieldByName("Name").SetAsString("Bob");
  EXPECT_EQ(Take(), (Strings{"data Name"}));
  ds.Post();
  EXPECT_EQ(Take(), (Strings{"state 1", "data"}));
  source.SetEnabled(false);
  ds.Next();
  // Disabling the source reports state 0 and hides the move; enabling it again reports the current
  // state and one data change.
  EXPECT_EQ(Take(), (Strings{"state 0"}));
  source.SetEnabled(true);
  EXPECT_EQ(Take(), (Strings{"state 1", "data"}));
  ds.Close();
  EXPECT_EQ(Take(), (Strings{"state 0"}));
}

TEST_F(SourceTest, DisabledControlsHearOneChangeAtTheEnd) {
  ds.Open();
  Take();
  {
    // Nested guards: the end of the inner guard notifies nothing while the outer one is still
    // active.
    TControlsDisabled outer(ds);
    ds.Next();
    {
      TControlsDisabled inner(ds);
      ds.Edit();
      ds.FieldByName("Qty").SetAsInteger(9);
      ds.Post();
    }
    ds.Last();
    EXPECT_TRUE(ds.ControlsDisabled());
    EXPECT_TRUE(log.empty());
  }
  // The moves, the edit and the post together yield a single data change once the outer guard
  // ends.
  EXPECT_EQ(Take(), (Strings{"data"}));
  {
    TControlsDisabled off(ds);
    ds.Edit();
  }
  // The state changed to edit while controls were disabled, so enabling them reports both the
  // state and the data.
  EXPECT_EQ(Take(), (Strings{"state 2", "data"}));
  ds.Cancel();
}

TEST_F(SourceTest, AWindowOfRecordsScrollsWithTheActiveRecord) {
  TGridLink grid;
  // A three-record window; DataSetScrolled records how far the window moved at each cursor step.
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  ds.Open();
  EXPECT_EQ(grid.Rows(), "Anna* Bert Carl");
  for (int i = 0; i < 3; ++i) ds.Next();
  EXPECT_EQ(grid.Rows(), "Bert Carl Dora*");
  for (int i = 0; i < 3; ++i) ds.Prior();
  EXPECT_EQ(grid.Rows(), "Anna* Bert Carl");
  // Next to Bert and Carl stays inside the window (0, 0), Next to Dora scrolls one row (1), Prior
  // to Carl and Bert stays inside (0, 0), and Prior to Anna scrolls back (-1).
  EXPECT_EQ(grid.Scrolls, (std::vector<int>{0, 0, 1, 0, 0, -1}));
  EXPECT_EQ(ds.RecNo(), 1);  // reading the rows did not move the dataset
  // Index 3 lies outside a three-row window.
  EXPECT_EQ(ErrorOf([&] { grid.SetActiveRecord(3); }), "People: Field index out of range");

  // A smaller second window stays inside the dataset's buffers.
  TGridLink line;
  // The second link keeps a window of one record.
  line.SetDataSource(&source);
  ds.Last();
  EXPECT_EQ(grid.Rows(), "Carl Dora Emil*");
  EXPECT_EQ(line.Rows(), "Emil*");
  // Shrinking the window to one row leaves only the active record.
  grid.SetBufferCount(1);
  ds.First();
  EXPECT_EQ(grid.Rows(), "Anna*");
  EXPECT_FALSE(grid.Editing());
  ds.Edit();
  // Editing follows the dataset's state.
  EXPECT_TRUE(grid.Editing());
  ds.Cancel();
}

TEST_F(SourceTest, WindowsResizedWhileEditingKeepTheEdit) {
  ds.Open();
  ds.MoveBy(2);
  ds.Insert();  // before Carl
  TGridLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  // The new record sits before Carl and is shown on the window's first row.
  EXPECT_EQ(grid.Rows(), "* Carl Dora");
  ds.FieldByName("Name").SetAsString("Beth");
  grid.SetBufferCount(5);  // grows after the last record first, then before the first
  // From "* Carl Dora" the window first adds Emil after the last row; with no records left past
  // Emil, it adds Bert before the first.
  EXPECT_EQ(grid.Rows(), "Bert Beth* Carl Dora Emil");
  ds.Post();
  EXPECT_EQ(StoredNames(), (Strings{"Anna", "Bert", "Beth", "Carl", "Dora", "Emil"}));
  ds.Edit();
  ds.FieldByName("Name").SetAsString("Bess");
  grid.SetBufferCount(1);
  // Shrinking the window during the edit keeps the unposted name on the remaining row.
  EXPECT_EQ(grid.Rows(), "Bess*");
  ds.Post();
  EXPECT_EQ(StoredNames()[2], "Bess");
}

TEST(Lifetimes, LinksSourcesAndDataSetsLetGoOfEachOther) {
  TDataSource source;
  TGridLink grid;
  grid.SetDataSource(&source);
  {
    TMemDataSet ds(PeopleColumns());
    ds.AddRow({TVariant{}, "Anna"});
    source.SetDataSet(&ds);
    ds.Open();
    EXPECT_TRUE(grid.Active());
  }
  // Destroying the dataset clears the source's dataset and deactivates the link.
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_FALSE(grid.Active());
  {
    TDataSource shortLived;
    grid.SetDataSource(&shortLived);
  }
  // Destroying a source clears the link's pointer to it.
  EXPECT_EQ(grid.DataSource(), nullptr);
  TMemDataSet ds(PeopleColumns());
  {
    TGridLink shortLink;
    shortLink.SetBufferCount(4);
    shortLink.SetDataSource(&source);
    source.SetDataSet(&ds);
    ds.Open();
  }
  // After the four-row link is destroyed, the dataset keeps working with a single buffer.
  ds.AppendRecord({TVariant{}, "Anna"});  // the dataset works on with one buffer
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(SourceTest, CircularLinksAreRefused) {
  TMemDataSet detail(PeopleColumns(), "Detail");
  // The detail's master is the source that shows ds.
  detail.SetMasterSource(&source);
  TDataSource detailSource;
  detailSource.SetDataSet(&detail);
  // Making ds a detail of the detail's own source would close a loop, so it is refused and ds
  // keeps its old link.
  EXPECT_EQ(ErrorOf([&] { ds.SetMasterSource(&detailSource); }), "People: Circular data link");
  EXPECT_TRUE(ds.IsLinkedTo(&source));
  // Pointing the source at the detail would make the detail its own master through that source;
  // this is refused too, and the source keeps ds.
  EXPECT_EQ(ErrorOf([&] { source.SetDataSet(&detail); }), "Circular datalinks are not allowed");
  EXPECT_EQ(source.DataSet(), &ds);
}

class MasterDetailTest : public ::testing::Test {
 protected:
  // Customers 1 to 3; orders 10 and 12 belong to customer 1, 11 to customer 2 and 13 to customer
  // 3; orders are filtered by CustNo through the customer source.
  MasterDetailTest() {
    customers.AddRow({1, "Anna"});
    customers.AddRow({2, "Bert"});
    customers.AddRow({3, "Carl"});
    orders.AddRow({10, 1, "apple"});
    orders.AddRow({11, 2, "bread"});
    orders.AddRow({12, 1, "cheese"});
    orders.AddRow({13, 3, "dates"});
    customerSource.SetDataSet(&customers);
    orders.SetMasterSource(&customerSource);
    orders.SetMasterFields("CustNo");
    customers.Open();
    orders.Open();
  }
  std::string Items() {
    std::string out;
    // The bookmark puts the orders cursor back, so listing the items does not move it.
    TBookmark keep = orders.GetBookmark();
    for (orders.First(); !orders.Eof(); orders.Next())
      out += (out.empty() ? "" : " ") + orders.FieldByName("Item").AsString();
    orders.GotoBookmark(keep);
    return out;
  }

  TMemDataSet customers{{{"CustNo", ftInteger}, {"Name", ftString, 20}}, "Customers"};
  TMemDataSet orders{{{"OrderNo", ftInteger}, {"CustNo", ftInteger}, {"Item", ftString, 20}}, "Orders"};
  TDataSource customerSource;
};

TEST_F(MasterDetailTest, DetailShowsTheRecordsOfTheMastersRecord) {
  EXPECT_EQ(Items(), "apple cheese");
  customers.Next();
  EXPECT_EQ(Items(), "bread");
  customers.Last();
  EXPECT_EQ(Items(), "dates");
  EXPECT_TRUE(customers.Locate("Name", {"Anna"}));
  EXPECT_EQ(Items(), "apple cheese");
  // After the master moves, the detail is on its first record.
  EXPECT_EQ(orders.FieldByName("Item").AsString(), "apple");  // the detail starts at its first record
}

TEST_F(MasterDetailTest, DetailFollowsTheMastersLinkFieldWhileEdited) {
  customers.Last();
  customers.Edit();
  // Changing the master's link field refilters the detail before any post: customer 1's orders
  // show.
  customers.FieldByName("CustNo").SetAsInteger(1);
  EXPECT_EQ(Items(), "apple cheese");
  customers.FieldByName("Name").SetAsString("Carla");  // not a link field
  EXPECT_EQ(Items(), "apple cheese");
  customers.Cancel();
  // Cancel restores CustNo 3, so only order 13 shows again.
  EXPECT_EQ(Items(), "dates");
}

TEST_F(MasterDetailTest, DetailEditsArePostedBeforeTheMasterMoves) {
  // Moves to cheese, order 12, stored at index 2.
  orders.Next();
  orders.Edit();
  orders.FieldByName("Item").SetAsString("chives");
  customers.Next();
  EXPECT_EQ(orders.State(), dsBrowse);
  // Moving the master posted the detail's edit first; column 2 of the stored row holds the new
  // item.
  EXPECT_EQ(VarToStr(orders.Rows()[2][2]), "chives");
  EXPECT_EQ(Items(), "bread");
}

TEST_F(MasterDetailTest, NewDetailRecordsTakeTheMastersKeyWhenTheHandlerSetsIt) {
  // The new detail record gets the master's key only because this handler copies it.
  orders.OnNewRecord = [this](TDataSet& d) {
    d.FieldByName("CustNo").SetValue(customers.FieldByName("CustNo").Value());
  };
  customers.Next();
  orders.Append();
  orders.FieldByName("Item").SetAsString("butter");
  orders.Post();
  // Bert has CustNo 2, so his new order is listed beside bread, and customer 1's list is
  // unaffected.
  EXPECT_EQ(Items(), "bread butter");
  customers.First();
  EXPECT_EQ(Items(), "apple cheese");
}

TEST_F(MasterDetailTest, ClosedOrDisabledMastersLeaveTheDetailUnfiltered) {
  customers.Close();
  // A closed master removes the filter, so all four orders show.
  EXPECT_EQ(Items(), "apple bread cheese dates");
  customers.Open();
  EXPECT_EQ(Items(), "apple cheese");
  customers.DisableControls();
  customers.Next();
  // With the master's controls disabled, the detail link waits and keeps customer 1's orders.
  EXPECT_EQ(Items(), "apple cheese");  // controls, detail links included, wait
  customers.EnableControls();
  EXPECT_EQ(Items(), "bread");
  orders.SetMasterSource(nullptr);
  // Without a master source the detail is unfiltered again.
  EXPECT_EQ(Items(), "apple bread cheese dates");
}

TEST(Connection, ConnectsForItsDataSetsAndClosesThemWhenDisconnecting) {
  TMemConnection conn("Db");
  auto log = [&conn](const char* name) { return [&conn, name](TCustomConnection&) { conn.Log.push_back(name); }; };
  conn.BeforeConnect = log("BeforeConnect");
  conn.AfterConnect = log("AfterConnect");
  conn.BeforeDisconnect = log("BeforeDisconnect");
  conn.AfterDisconnect = log("AfterDisconnect");
  TMemDataSet a(PeopleColumns(), "A");
  TMemDataSet b(PeopleColumns(), "B");
  TMemDataSet watcher(PeopleColumns(), "Watcher");
  a.SetConnection(&conn);
  b.SetConnection(&conn);
  std::vector<bool> notices;
  // The client callback is called with true after connecting and with false before disconnecting,
  // as the expected log shows.
  conn.RegisterClient(watcher, [&](bool connecting) {
    notices.push_back(connecting);
    conn.Log.push_back(connecting ? "connected" : "disconnecting");
  });
  a.Open();
  b.Open();
  // Opening a dataset connects the connection.
  EXPECT_TRUE(conn.Connected());
  // The watcher counts along with a and b.
  ASSERT_EQ(conn.DataSetCount(), 3);
  EXPECT_EQ(&conn.DataSets(2), &b);
  conn.Close();
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(b.Active());
  // Closing the connection closes a and b and removes them; only the registered watcher is left.
  EXPECT_EQ(conn.DataSetCount(), 1);
  EXPECT_EQ(conn.Log, (Strings{"BeforeConnect", "DoConnect", "connected", "AfterConnect", "BeforeDisconnect",
                               "disconnecting", "DoDisconnect", "AfterDisconnect"}));
  conn.UnRegisterClient(watcher);
  EXPECT_EQ(conn.DataSetCount(), 0);

  conn.BeginLoading();
  // While loading, SetConnected only records the request; the connection is made at EndLoading.
  conn.SetConnected(true);
  EXPECT_FALSE(conn.Connected());
  conn.EndLoading();
  EXPECT_TRUE(conn.Connected());
}

}  // namespace
}  // namespace vln::db::test
