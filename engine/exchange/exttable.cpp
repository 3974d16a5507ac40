/*
 * Shared behaviour of the external tables: engine messages built from the message table, columns
 * defined from an engine table, and the file kinds' column lists and current row. Append clears
 * the row, SetValue fills it, and Post hands it once to the kind's WriteRow.
 */
#include "exchange/exttable.h"

#include <cstring>

#include "exchange/filestream.h"
#include "common/errors.h"
#include "storage/relation.h"

namespace vln::xchg {

std::string formatMessage(const char* format, const std::string& argument) {
  const char* p = std::strstr(format, "%s");
  if (!p) return format;
  // Only the first "%s" is replaced: "Cannot open %s" with "a.txt" gives "Cannot open a.txt"; a
  // format without one comes back unchanged.
  return std::string(format, static_cast<size_t>(p - format)) + argument + (p + 2);
}

// Without a message text for errorNo, the argument alone is the message.
EEngineMessage::EEngineMessage(int errorNo, const std::string& argument)
    : ETable(messageText(errorNo) ? formatMessage(messageText(errorNo), argument) : argument),
      errorNo_(errorNo),
      argument_(argument) {}

void TExternalTable::SetFileName(const std::string& name) { fileName_ = withDefaultExtension(name, DefaultExtension()); }

void TExternalTable::DefineColumns(TVlnRelation& r) {
  for (int n = 1; n <= r.dataColumnCount(); ++n) {
    const ColumnDesc& c = *r.dataColumn(n);
    DefineColumn(c.name, c.type, c.type == ftString ? c.size : c.bytes());
  }
}

std::string TFileTable::ColumnName(int i) const { return validColumn(i) ? names_[static_cast<size_t>(i)] : ""; }
int TFileTable::ColumnType(int i) const { return validColumn(i) ? types_[static_cast<size_t>(i)] : 0; }
int TFileTable::ColumnSize(int i) const { return validColumn(i) ? sizes_[static_cast<size_t>(i)] : 0; }

const std::string& TFileTable::GetValue(int i) {
  static const std::string kEmpty;
  // Out-of-range indexes, including any before the first Append, read a shared empty string.
  return i >= 0 && static_cast<size_t>(i) < values_.size() ? values_[static_cast<size_t>(i)] : kEmpty;
}

void TFileTable::SetValue(int i, const std::string& text) {
  if (validColumn(i)) values_[static_cast<size_t>(i)] = text;
}

void TFileTable::Append() {
  if (!writing_) throw ETable("Must be in writing mode to append");
  // Each row starts from empty values, one per column, so nothing carries over from the last row.
  values_.assign(names_.size(), std::string());
  appending_ = true;
}

void TFileTable::Post() {
  if (!writing_) throw ETable("Cannot post in non-writing mode");
  if (!appending_) return;
  WriteRow();
  appending_ = false;
}

void TFileTable::DefineColumn(const std::string& name, int type, int size) {
  names_.push_back(name);
  types_.push_back(type);
  sizes_.push_back(size);
}

}  // namespace vln::xchg
