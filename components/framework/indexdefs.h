// Index definitions: what indexes a dataset's source offers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/sets.h"

namespace vln::db {

class TDataSet;

enum TIndexOption : std::uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};
using TIndexOptions = TSet<TIndexOption>;

class TIndexDef {
 public:
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  // The key fields, ";"-separated (empty for an expression index).
  const std::string& Fields() const { return fields_; }
  void SetFields(std::string fields) { fields_ = std::move(fields); }
  // The key expression of an expression index (ixExpression).
  const std::string& Expression() const { return expression_; }
  void SetExpression(std::string expression) { expression_ = std::move(expression); }
  // The fields sorted descending, ";"-separated.
  const std::string& DescFields() const { return descFields_; }
  void SetDescFields(std::string fields) { descFields_ = std::move(fields); }
  const std::string& CaseInsFields() const { return caseInsFields_; }
  void SetCaseInsFields(std::string fields) { caseInsFields_ = std::move(fields); }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options) { options_ = options; }
  const std::string& Source() const { return source_; }
  void SetSource(std::string source) { source_ = std::move(source); }

  // Fields() split at ";", trimmed, without empty names.
  std::vector<std::string> FieldList() const;

 private:
  std::string name_, fields_, expression_, descFields_, caseInsFields_, source_;
  TIndexOptions options_;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataset = nullptr) : dataset_(dataset) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }

  // A name already present (in any letter case) is refused.
  TIndexDef& Add(std::string name, std::string fields, TIndexOptions options = {});
  TIndexDef& AddIndexDef();
  // The definition of that name; raises "Index '%s' not found".
  TIndexDef& Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;
  void Delete(int index);
  void Clear() { items_.clear(); }
  void Assign(const TIndexDefs& other);

  // Asks the dataset (UpdateIndexDefs) unless the definitions are up to date.
  void Update();
  bool Updated() const { return updated_; }
  void SetUpdated(bool on) { updated_ = on; }

 private:
  TDataSet* dataset_;
  std::vector<std::unique_ptr<TIndexDef>> items_;
  bool updated_ = false;
};

}  // namespace vln::db
