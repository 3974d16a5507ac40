/*
 * Keeps a dataset's index definitions as a list of owned entries, looked up by name in any letter
 * case. Add refuses a name already present and Find raises when a name is absent; both report
 * through the owning dataset. Update asks the dataset to refill the list only once, then stays
 * quiet until SetUpdated(false) clears the mark.
 */
#include "framework/indexdefs.h"

#include "framework/convert.h"
#include "framework/dataset.h"
#include "framework/messages.h"

namespace vln::db {

std::vector<std::string> TIndexDef::FieldList() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The "<=" test lets the part after the last ";" be read as well. For example, "A;;B": start 0
  // gives "A"; start 2 gives an empty name, which is dropped; start 3 finds no ";" and gives "B";
  // start 5 ends the loop. An empty list yields no names.
  while (start <= fields_.size()) {
    std::size_t end = fields_.find(';', start);
    if (end == std::string::npos) end = fields_.size();
    std::string name = Trim(std::string_view(fields_).substr(start, end - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

TIndexDef& TIndexDefs::AddIndexDef() {
  items_.push_back(std::make_unique<TIndexDef>());
  return *items_.back();
}

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) DatabaseError(Format(SDuplicateIndexName, name), dataset_);
  TIndexDef& def = AddIndexDef();
  def.SetName(std::move(name));
  // An expression index keeps its text as the key expression and leaves Fields empty.
  if (options.Contains(ixExpression))
    def.SetExpression(std::move(fields));
  else
    def.SetFields(std::move(fields));
  def.SetOptions(options);
  return def;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseError(Format(SIndexNotFound, name), dataset_);
  return *items_[static_cast<std::size_t>(i)];
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

void TIndexDefs::Delete(int index) { items_.erase(items_.begin() + index); }

void TIndexDefs::Assign(const TIndexDefs& other) {
  if (&other == this) return;
  Clear();
  // Each definition is copied into a fresh entry, so the two lists never share items.
  for (const auto& d : other.items_) AddIndexDef() = *d;
}

void TIndexDefs::Update() {
  // A list without a dataset has nobody to ask, and its mark stays unset.
  if (updated_ || dataset_ == nullptr) return;
  dataset_->UpdateIndexDefs();
  updated_ = true;
}

}  // namespace vln::db
