// Exports of the import, export and batch move family.
#include "exchange/dbase.h"
#include "exchange/exttable.h"
#include "exchange/transfer.h"
#include "exchange/vlntable.h"
#include "interface/guard.h"
#include "table/engine.h"
#include "table/cursor.h"
#include "vlneng51.h"

using namespace vln;
namespace xc = vln::xchg;

namespace {

// This is the shared body of the four export calls. The handle must name a cursor, else
// kInvalidTableHandle is returned. The target gets its file name before exportTable reads the
// cursor's records through the optional condition into it, reporting to the progress callback.
int32_t exportTo(int32_t table, xc::TExternalTable& target, const char* fileName, const char* condition,
                 TVlnProgressFunc progress) {
  return guarded<int32_t>([&]() -> int32_t {
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    target.SetFileName(inText(fileName));
    return xc::exportTable(*c, target, inText(condition), progress);
  });
}

// This is the shared body of the three import calls. Unlike exports, the handle must name a
// browser (checkTable). The source is opened by file name and its records are added to the table
// by the given mode and field map.
int32_t importFrom(int32_t table, xc::TExternalTable& source, const char* fileName, uint8_t mode,
                   const int16_t* fieldMap, const char* condition, uint8_t exclusive, TVlnProgressFunc progress,
                   int32_t* conversionErrors) {
  // The count is zeroed outside the guarded body, so the caller sees 0 even when the handle is bad
  // or the body fails early.
  if (conversionErrors) *conversionErrors = 0;
  return guarded<int32_t>([&]() -> int32_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    source.SetFileName(inText(fileName));
    // The mode byte is cast straight to ImportMode, and any non-zero exclusive byte means true.
    return xc::importTable(*b, source, static_cast<xc::ImportMode>(mode), fieldMap, inText(condition), exclusive != 0,
                           progress, conversionErrors);
  });
}

}  // namespace

extern "C" {

VLN_API int32_t VlnTableExportToSdf(int32_t table, const char* fileName, char quote, char separator,
                                    uint8_t columnNames, uint8_t oem, const char* condition,
                                    TVlnProgressFunc progress) {
  // The options go in the order quote, separator, column names flag, OEM flag. The target lives
  // only until the export returns.
  auto target = xc::makePlainTextTable({quote, separator, columnNames != 0, oem != 0});
  return exportTo(table, *target, fileName, condition, progress);
}

// The charSet argument is accepted but not used. The flag that the dBase import takes from its oem
// argument is fixed to false here.
VLN_API int32_t VlnTableExportToDBase(int32_t table, const char* fileName, uint8_t /*charSet*/,
                                      const char* condition, TVlnProgressFunc progress) {
  auto target = xc::makeDBaseTable(false);
  return exportTo(table, *target, fileName, condition, progress);
}

VLN_API int32_t VlnTableExportToMyBase(int32_t table, const char* fileName, const char* condition,
                                       TVlnProgressFunc progress) {
  auto target = xc::makeXmlTable();
  return exportTo(table, *target, fileName, condition, progress);
}

VLN_API int32_t VlnTableExportToVln(int32_t table, const char* fileName, const char* condition,
                                    TVlnProgressFunc progress) {
  // Unlike the Vln import, this target is built without a password or key.
  xc::TExtVlnTable target;
  return exportTo(table, target, fileName, condition, progress);
}

VLN_API int32_t VlnTableImportFromSdf(int32_t table, const char* fileName, uint8_t mode, char quote, char separator,
                                      uint8_t columnNames, uint8_t oem, const int16_t* fieldMap,
                                      const char* condition, uint8_t exclusive, TVlnProgressFunc progress,
                                      int32_t* conversionErrors) {
  auto source = xc::makePlainTextTable({quote, separator, columnNames != 0, oem != 0});
  return importFrom(table, *source, fileName, mode, fieldMap, condition, exclusive, progress, conversionErrors);
}

VLN_API int32_t VlnTableImportFromDBase(int32_t table, const char* fileName, uint8_t mode, uint8_t oem,
                                        const int16_t* fieldMap, const char* condition, uint8_t exclusive,
                                        TVlnProgressFunc progress, int32_t* conversionErrors) {
  auto source = xc::makeDBaseTable(oem != 0);
  return importFrom(table, *source, fileName, mode, fieldMap, condition, exclusive, progress, conversionErrors);
}

VLN_API int32_t VlnTableImportFromVln(int32_t table, const char* fileName, const char* password, int32_t key,
                                      uint8_t mode, const int16_t* fieldMap, const char* condition,
                                      uint8_t exclusive, TVlnProgressFunc progress, int32_t* conversionErrors) {
  // The password and key are handed to the source's constructor before the file name is set in
  // importFrom.
  xc::TExtVlnTable source(inText(password), key);
  return importFrom(table, source, fileName, mode, fieldMap, condition, exclusive, progress, conversionErrors);
}

VLN_API int32_t VlnTableBatchMove(int32_t destination, int32_t source, const char* /*text*/,
                                  const int16_t* fieldMap, uint8_t mode, uint8_t exclusive,
                                  TVlnProgressFunc progress) {
  return guarded<int32_t>([&]() -> int32_t {
    TBrowser* target = checkTable(destination);
    TCursor* from = checkCursor(source);
    // Both handles are checked before the mode, so a bad handle reports kInvalidTableHandle even
    // when the mode is also wrong.
    if (!target || !from) return kInvalidTableHandle;
    // Only mode 1 is handled. Any other mode is recorded as errExternalTable and returns
    // kWrongContext.
    if (mode != 1) {
      recordError(errExternalTable, "Unknown mode in VlnBatchMoveFromDataSet");
      return kWrongContext;
    }
    return xc::batchMove(*target, *from, fieldMap, exclusive != 0, progress);
  });
}

VLN_API int16_t VlnConvertToDBase(const char* tableFile, const char* dbaseFile, TVlnProgressFunc progress) {
  // The conversion works on file names alone and needs no open table handle. The converter's
  // result is returned unchanged.
  return guarded<int16_t>([&]() -> int16_t { return xc::convertToDBase(inText(tableFile), inText(dbaseFile), progress); });
}

VLN_API int16_t VlnConvertFromDBase(const char* dbaseFile, const char* tableFile, TVlnProgressFunc progress) {
  return guarded<int16_t>(
      [&]() -> int16_t { return xc::convertFromDBase(inText(dbaseFile), inText(tableFile), progress); });
}

}  // extern "C"
