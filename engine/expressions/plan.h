// A prepared form of the commonest conditions of filters and searches:
// comparisons of columns of one table with constants, joined by AND and OR
// without parentheses ("Qty > 10 and Name wie 'M*' or Code = 7").  Such a
// condition is read once into a flat list with the columns' places in the
// record resolved, and then tested against any number of records without
// walking its tokens again.  Every other condition is left to the
// evaluator; for the conditions it takes, the plan gives the evaluator's
// result.
#pragma once

#include <cstdint>
#include <vector>

#include "expressions/evaluator.h"

namespace vln {
class TVlnRelation;
}

namespace vln::expr {

class ConditionPlan {
 public:
  // Reads a condition over relation h; false when it is not of the planned
  // form.  Either way the plan remembers the condition it looked at.
  bool prepare(const uint8_t* tokens, int length, int h);
  // True while the plan was made for the condition `tokens` over relation h
  // as it is now (the relation was not closed in between).
  bool matches(const uint8_t* tokens, int length, int h) const;
  // The condition had the planned form.
  bool usable() const { return usable_; }
  // The condition for one record of the relation (its record size).
  Truth test(const uint8_t* record) const;
  void clear();

 private:
  struct Comparison {
    uint8_t op = 0;
    uint8_t type = 0;     // column type
    int offset = 0;       // in the record
    int capacity = 0;     // string columns: most characters
    bool andNext = false; // joined to the next by AND (else OR, or the end)
    double number = 0;
    const uint8_t* text = nullptr;  // the constant's length byte inside tokens_
  };
  std::vector<uint8_t> tokens_;
  std::vector<Comparison> list_;
  int relation_ = 0;
  const TVlnRelation* rel_ = nullptr;
  uint64_t epoch_ = 0;
  bool usable_ = false;
};

// Counts closings of relations: a plan made before one may name columns of
// a table that is no longer in its slot.
uint64_t relationEpoch();
void nextRelationEpoch();

}  // namespace vln::expr
