// The search condition of an import or export: which records (or filled
// rows) take part.  It is compiled once for the relation it is evaluated
// against and then asked once per record.
//
// This is the one place where the exchange layer meets the filter machinery:
// compile() and matches() are the hook it plugs into.  An empty condition
// matches every record.  Until search conditions can be compiled, a
// non-empty one is refused (error 7, "Error in search-condition").
#pragma once

#include <cstdint>
#include <string>

namespace vln {
class TVlnRelation;
}

namespace vln::xchg {

class RecordCondition {
 public:
  // Compiles text for records of r; false with the error recorded when it
  // does not compile.
  bool compile(TVlnRelation& r, const std::string& text);
  // True when the record (a buffer of r's record size) satisfies the
  // condition.
  bool matches(TVlnRelation& r, const uint8_t* record) const;
  bool empty() const { return empty_; }

 private:
  bool empty_ = true;
};

}  // namespace vln::xchg
