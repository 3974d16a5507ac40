// Cursors over relations: the common base TCursor and the table cursor
// TBrowser.  Each table handle slot holds one cursor; several cursors may
// stand on one relation and move independently.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "indexes/maintenance.h"
#include "storage/relation.h"

namespace vln {

// Results of navigation steps.
enum StepResult { kStepMoved = 0, kStepEnd = 1, kStepError = 2 };

class TCursor {
 public:
  TCursor(int relation, TVlnRelation& rel);
  virtual ~TCursor() = default;
  TCursor(const TCursor&) = delete;
  TCursor& operator=(const TCursor&) = delete;

  virtual bool isBrowser() const { return false; }
  int relationHandle() const { return relation_; }
  TVlnRelation& rel() const;

  int tableHandle = 0;
  int recordSize = 0;
  int columnCount = 0;

  // Navigation state.
  std::vector<uint8_t> editBuffer;   // the cursor's copy of the current record
  int32_t currentRecord = 0;
  uint8_t accessOrder = aoPhysical;
  int indexSlot = 0;
  std::array<uint8_t, kSearchKeySize> searchKey{};
  std::vector<int32_t> markList;     // record numbers, ordered
  std::vector<int32_t> recordList;   // walked in access order 1
  uint64_t relationSet = 0;          // bit h: relation h is read by this cursor (bit 0 unused)
  bool refreshFlag = false;
  bool repositionFlag = false;
  // In index order: another handle deleted the current record.  searchKey
  // still holds its key, so that moving goes on from where it stood.
  bool indexKeyGone = false;

  bool readsRelation(int h) const { return h >= 1 && h <= 63 && (relationSet >> h) & 1; }

  // Copies the cursor's state into its relation before an engine operation,
  // and takes the relation's state back afterwards.
  void handOver();
  void takeBack();

  // Navigation (results as the exports return them).
  int16_t first();
  int16_t last();
  int16_t moveBy(int32_t n);
  int32_t setRecNo(int32_t n);
  int32_t recordCount();
  int16_t setAccess(const std::string& name, bool keepMarks);
  std::string accessName() const;
  int16_t accessIndex() const;

  // Reads record n into the edit buffer; false on a read failure.
  bool readCurrent(int32_t n);
  // After a deletion moved this cursor's record, finds it again.
  void reestablish();

  // Told that record `deleted` of relation h was removed and the old last
  // record `last` moved into its place.
  void recordDeleted(int h, int32_t deleted, int32_t last);
  // The table was emptied.
  void dropAll();

 protected:
  int relation_;
  // One step in the access order; updates currentRecord.
  StepResult step(bool forward);
  int32_t clampToCount(int32_t n);
};

class TBrowser : public TCursor {
 public:
  TBrowser(int relation, TVlnRelation& rel);
  ~TBrowser() override;
  bool isBrowser() const override { return true; }

  std::vector<uint8_t> backupBuffer;  // the record as it was when editing began
  int32_t savedRecord = 0;            // current record when an append began
  int editCount = 0;
  int appendCount = 0;
  bool holdsRecordLock = false;
  bool holdsWriteLock = false;        // taken by VlnTableStartCommit
  bool waitsForWriteLock = false;
  int parentTable = 0;                // append master of a linked cursor
  int masterTable = 0;                // master handle of a linked table handle
  std::string linkJoin;               // equate join the linked handle was created with
  int32_t assignedId = 0;             // record id the open append was given
  std::deque<std::vector<uint8_t>> pendingAppends;

  // Column definitions saved at open and put back at close.
  std::vector<uint8_t> savedTypes;
  std::vector<uint8_t> savedFlags;
  std::vector<std::string> savedExpressions;

  bool editing() const { return editCount > 0; }
  bool appending() const { return appendCount > 0; }

  // An append; on a handle with an append master a linked append.
  int16_t append();
  int16_t appendPlain();
  int16_t appendDuplicate();
  int16_t appendConfirm();
  int16_t appendCancel();
  int16_t edit();
  int16_t editConfirm();
  int16_t editCancel();
  int16_t startCommit();
  int16_t deleteRecord();
  int16_t empty();

  // Writes the queued appends (waiting for the write lock when asked).
  int16_t flushPendingAppends(bool wait);
  // Recomputes the calculated columns of the edit buffer.
  void recalculate(bool appending);

 private:
  int16_t writeAppended(std::vector<uint8_t>& record);
  void releaseLocks();
};

// Tells every other cursor that data of relation h changed.
void notifyChange(int h, const TCursor* except);

}  // namespace vln
