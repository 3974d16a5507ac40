/*
 * Converts single column values between engine records and the text form of external tables, and
 * copies records between two engine relations column by column. exportText and importText move one
 * value to and from text; memos use CR LF line ends outside and CR inside. RecordCopier's
 * constructor chooses once, for each mapped column pair, how the value is carried (raw bytes,
 * number, text, memo or blob), and copy then applies those steps to each record pair. columnMap
 * turns a fieldMap, or null, into the 1-based source column list the copier takes.
 */
#include "exchange/values.h"

#include "common/errors.h"
#include "storage/fieldtypes.h"
#include "storage/fieldvalue.h"
#include "storage/memoblob.h"
#include "storage/relation.h"

namespace vln::xchg {

namespace {

// Column types that take a number directly, link and autoinc included.
bool numeric(int type) {
  switch (type) {
    case ftSmallInt: case ftFloat: case ftByte: case ftInteger: case ftAutoInc: case ftLink: return true;
    default: return false;
  }
}

// A memo's text with CR LF line ends (soft breaks read as the blanks they stand for).
std::string memoExportText(TVlnRelation& r, int32_t ref) {
  std::string text = memo::memoText(r, ref, -1, false);
  std::string out;
  // Room for one added LF per 32 characters; the string grows if there are more CRs.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    out.push_back(c);
    if (c == '\r') out.push_back('\n');
  }
  return out;
}

// Line ends of a text from outside (CR LF, LF or CR) as the memo's CR.
std::string memoLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A CR LF pair yields one CR and a lone LF becomes CR, so "a\r\nb\nc" becomes "a\rb\rc".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out.push_back(c == '\n' ? '\r' : c);
  }
  return out;
}

void putMemo(TVlnRelation& r, int d, uint8_t* record, const std::string& text) {
  // A failed memo write records memo damage when the relation reports it, then throws; it is not
  // counted as a conversion error.
  if (memo::setMemoText(r, d, record, memoLines(text)) != 0) {
    if (memo::memoDamaged(r)) recordError(errMemoDamaged, r.fullName());
    throw ValueWriteFailure{};
  }
}

// Columns whose bytes mean the same in both tables.
bool storedAlike(const TVlnRelation& a, const ColumnDesc& x, const TVlnRelation& b, const ColumnDesc& y) {
  // Type, size, byte width and presence of a null byte must all agree before the level and type
  // checks below.
  if (x.type != y.type || x.size != y.size || x.bytes() != y.bytes() || fv::hasNullByte(x) != fv::hasNullByte(y))
    return false;
  switch (x.type) {
    // The bytes of these types depend on whether the relation's level is 1, so both relations must
    // be on the same side of that.
    case ftCharacter: case ftString: case ftFloat: return (a.level == 1) == (b.level == 1);
    case ftEnum: case ftMemo: case ftBlob: case ftRelation: return false;
    default: return true;
  }
}

}  // namespace

std::string exportText(TVlnRelation& r, int d, const uint8_t* record) {
  const ColumnDesc& c = r.columns[static_cast<size_t>(d)];
  // Columns without bytes or without a name export as an empty string.
  if (c.bytes() == 0 || c.name.empty()) return std::string();
  switch (c.type) {
    case ftMemo: return memoExportText(r, memo::reference(r, d, record));
    case ftRelation: return std::string();
    default: break;
  }
  // A null value exports as an empty string.
  if (fv::hasNullByte(c) && fv::isNull(r, d, record)) return std::string();
  return fv::getText(r, d, record);
}

bool importText(TVlnRelation& r, int d, uint8_t* record, const std::string& text) {
  const ColumnDesc& c = r.columns[static_cast<size_t>(d)];
  switch (c.type) {
    // These targets ignore the text and report success.
    case ftAutoInc: case ftBlob: case ftRelation: return true;
    case ftMemo:
      putMemo(r, d, record, text);
      return true;
    default: break;
  }
  // Empty or all-blank text, e.g. "   ", leaves the record's value as it is and counts as success.
  if (text.find_first_not_of(' ') == std::string::npos) return true;
  return fv::setText(r, d, record, text) == 0;
}

RecordCopier::RecordCopier(TVlnRelation& from, TVlnRelation& to, const std::vector<int>& sourceOf, bool copyLinks)
    : from_(from), to_(to) {
  // sourceOf is indexed by target data column minus one; target columns past its end are never
  // filled.
  for (int n = 1; n <= to.dataColumnCount() && static_cast<size_t>(n) <= sourceOf.size(); ++n) {
    const int s = sourceOf[static_cast<size_t>(n - 1)];
    // A source of 0 or beyond the source's data columns leaves this target column unfilled.
    if (s < 1 || s > from.dataColumnCount()) continue;
    const int td = to.descriptorIndexOfDataColumn(n), sd = from.descriptorIndexOfDataColumn(s);
    const ColumnDesc& t = to.columns[static_cast<size_t>(td)];
    const ColumnDesc& f = from.columns[static_cast<size_t>(sd)];
    // Columns without bytes, autoinc and relation targets get no step.
    if (t.bytes() == 0 || f.bytes() == 0 || t.type == ftAutoInc || t.type == ftRelation) continue;
    if (t.type == ftLink && !copyLinks) continue;
    Kind kind;
    if (t.type == ftBlob) {
      // A blob is filled only from a blob.
      if (f.type != ftBlob) continue;
      kind = Kind::kBlob;
    } else if (t.type == ftMemo) {
      kind = f.type == ftMemo ? Kind::kMemo : Kind::kMemoFromText;
    } else if (f.type == ftMemo) {
      kind = Kind::kTextFromMemo;
    } else if (storedAlike(from, f, to, t)) {
      kind = Kind::kBytes;
    } else if (f.type == ftFloat && numeric(t.type)) {
      kind = Kind::kNumber;  // the text form would round to the display decimals
    } else {
      kind = Kind::kText;
    }
    steps_.push_back({kind, sd, td});
  }
}

// Returns the number of values that did not convert; a failed memo or blob write throws
// ValueWriteFailure instead.
int RecordCopier::copy(const uint8_t* source, uint8_t* target) {
  int errors = 0;
  for (const Step& s : steps_) {
    const ColumnDesc& f = from_.columns[static_cast<size_t>(s.from)];
    const ColumnDesc& t = to_.columns[static_cast<size_t>(s.to)];
    switch (s.kind) {
      case Kind::kBytes:
        // Widths match, so the null byte is copied along with the value.
        std::copy(source + f.offset, source + f.offset + f.bytes(), target + t.offset);
        break;
      case Kind::kNumber:
        // A null source leaves the target's value unchanged.
        if (fv::hasNullByte(f) && fv::isNull(from_, s.from, source)) break;
        if (fv::putNumber(to_, s.to, target, fv::getNumber(from_, s.from, source)) != 0) ++errors;
        break;
      case Kind::kText: {
        if (fv::hasNullByte(f) && fv::isNull(from_, s.from, source)) break;
        // Character and string columns are read with getString, other types in their text form.
        const std::string text = f.type == ftCharacter || f.type == ftString ? fv::getString(from_, s.from, source)
                                                                             : fv::getText(from_, s.from, source);
        if (!importText(to_, s.to, target, text)) ++errors;
        break;
      }
      case Kind::kTextFromMemo:
        if (!importText(to_, s.to, target, memoExportText(from_, memo::reference(from_, s.from, source)))) ++errors;
        break;
      case Kind::kMemoFromText: {
        const std::string text = f.type == ftCharacter || f.type == ftString ? fv::getString(from_, s.from, source)
                                                                             : exportText(from_, s.from, source);
        putMemo(to_, s.to, target, text);
        break;
      }
      case Kind::kMemo:
      case Kind::kBlob: {
        const bool blob = s.kind == Kind::kBlob;
        const int32_t ref = memo::reference(from_, s.from, source);
        // Reference 0 means no stored value: 0 is stored without touching the source's store.
        const int32_t copied = ref == 0 ? 0 : blob ? memo::copyBlob(from_, ref, to_) : memo::copyMemo(from_, ref, to_);
        if (copied < 0) {
          // Damage of the source store is recorded against the source; otherwise a write error on
          // the target's .blb or .mmo companion.
          if (blob ? memo::blobDamaged(from_) : memo::memoDamaged(from_))
            recordError(blob ? errBlobDamaged : errMemoDamaged, from_.fullName());
          else
            recordError(errWriteFile, to_.companion(blob ? ".blb" : ".mmo"));
          throw ValueWriteFailure{};
        }
        // The new reference goes into the target record.
        memo::replacePending(to_, s.to, target, copied);
        break;
      }
    }
  }
  return errors;
}

std::vector<int> columnMap(const int16_t* fieldMap, int count) {
  // A negative count gives an empty map.
  std::vector<int> map(static_cast<size_t>(count > 0 ? count : 0));
  // Without a fieldMap, column i comes from column i: count 3 gives {1, 2, 3}.
  for (int i = 0; i < count; ++i) map[static_cast<size_t>(i)] = fieldMap ? fieldMap[i] : i + 1;
  return map;
}

}  // namespace vln::xchg
