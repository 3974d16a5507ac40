/*
 * Reads and writes dBase tables and their memo files as text rows for the exchange layer. Impl
 * holds the state of both directions: for reading, the table reader, the memo reader with its kind
 * and block size, the visible-column map and the cursor; for writing, the table and memo writers
 * and the counts that Close patches in. To read, Open checks the header, builds the column lists
 * and fetches the first record; Next then skips deleted records and turns each field into text
 * through Impl::value, which fetches memo texts through memoText. To write, CopyStructure must
 * come before Open, which writes the header; each WriteRow appends one record, and Close writes
 * the end mark and patches the record count and the next memo block.
 */
#include "exchange/dbase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "exchange/filestream.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "storage/datetime.h"
#include "storage/fieldtypes.h"
#include "storage/relation.h"

namespace vln::xchg {

namespace {

// DOS code page 437 -> Windows-1252: the characters 1252 has map to
// themselves, box drawing becomes "+", "-" or "¦" as for code page 850, and
// Greek letters and mathematical signs their nearest Latin look-alikes.
const uint8_t k437ToAnsi[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 8_
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x83,  // 9_
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // A_
    0xA6, 0xA6, 0xA6, 0xA6, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2B, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,  // B_
    0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2D,  // C_
    0x2D, 0x2D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xA6, 0xAF,  // D_
    0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74, 0x46, 0x54, 0x4F, 0x64, 0x38, 0x66, 0x65, 0x6E,  // E_
    0x3D, 0xB1, 0x3E, 0x3C, 0x28, 0x29, 0xF7, 0x7E, 0xB0, 0xB7, 0xB7, 0x76, 0x6E, 0xB2, 0xA6, 0xFF,  // F_
};

// Written after the last record at Close; ends a memo text and pads memo blocks.
constexpr uint8_t kEndMark = 0x1A;
// Block size of dBase III memo files and of the memo files written here; also the dBase IV
// fallback when its header gives 0.
constexpr int kDbtBlock = 512;
// Julian day number of the day before 1 January of year 0 in the engine's
// day numbering (day numbers count 1 January of year 0 as day 1).
constexpr int64_t kJulianOffset = 1721059;

// Open accepts only these version bytes; any other throws EDBaseVersion rather than the
// damaged-file error.
bool knownVersion(uint8_t v) {
  return v == 0x03 || v == 0x83 || v == 0x8B || v == 0xF5 || v == 0x30 || v == 0x31 || v == 0x32;
}
// For these versions a character column keeps the high byte of its length in the decimals byte.
bool foxPro(uint8_t v) { return v == 0xF5 || v == 0x30 || v == 0x31 || v == 0x32; }
// Only these versions honour the hidden flag in bit 0 of descriptor byte 18.
bool visualFoxPro(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }

uint32_t le32(const uint8_t* p) { return getU32(p); }
// Most significant byte first; FPT memo blocks store their text length this way.
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Strips spaces and zero bytes from both ends, so an all-blank field gives an empty string.
std::string trimmed(const uint8_t* p, size_t n) {
  size_t b = 0, e = n;
  while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  return std::string(reinterpret_cast<const char*>(p + b), e - b);
}

// Up to 15 significant digits without trailing zeros, e.g. 2.5 gives "2.5" and 1e20 gives "1e+20".
std::string numberText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// The name a column gets in a dBase file: the leading run of identifier
// characters with umlauts spelt out, cut to 10 characters, upper case.
std::string dbaseName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Umlauts in the single-byte encoding are spelt out, e.g. "Größe" becomes "GROESSE".
    switch (c) {
      case 0xC4: case 0xE4: out += "AE"; continue;
      case 0xD6: case 0xF6: out += "OE"; continue;
      case 0xDC: case 0xFC: out += "UE"; continue;
      case 0xDF: out += "SS"; continue;
      default: break;
    }
    // The first character that is not a letter, digit or underscore ends the name, e.g. "Kunde Nr"
    // gives "KUNDE".
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) break;
    out.push_back(static_cast<char>(c));
  }
  // Cut before upper-casing: "Bestellnummer" becomes "Bestellnum" and then "BESTELLNUM".
  if (out.size() > 10) out.resize(10);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Never returns, so callers need no value after calling it; the reason is appended to the open
// message.
[[noreturn]] void damaged(const std::string& file, const std::string& what) {
  throw ETable(formatMessage("Cannot open dBase file %s.", file) + " The file is damaged: " + what + ".");
}

}  // namespace

// Code page 850 goes through cp::oemToAnsi and 437 through the table for bytes 0x80 and up; any
// other value, including the 0 that stands for 1252, returns the text unchanged.
std::string dosToAnsi(int codePage, const std::string& text) {
  if (codePage == 850) return cp::oemToAnsi(text);
  if (codePage != 437) return text;
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) c = static_cast<char>(k437ToAnsi[u - 0x80]);
  }
  return out;
}

// kDbt3 texts run to an end mark, kDbt4 blocks may begin with a header that holds the length, and
// kFpt blocks always begin with a big-endian length.
enum class MemoKind { kNone, kDbt3, kDbt4, kFpt };

struct TDBaseTable::Impl {
  // Set by the constructor; chooses code page 850 when the header's code-page mark is not one Open
  // knows.
  bool oem = false;
  // reading
  FileReader dbf{65536};
  FileReader memo;
  MemoKind memoKind = MemoKind::kNone;
  // Bytes per memo block: a block number times this is the text's offset in the memo file.
  int64_t memoBlock = kDbtBlock;
  uint8_t version = 0;
  int64_t headerLength = 0;
  int recordLength = 0;
  int codePage = 0;  // 437 or 850 to convert from, 0 for 1252
  std::vector<int> visible;  // column -> field
  int32_t next = 1;          // the record Next reads
  int64_t position = 0;      // file offset of the current record
  // Current record: byte 0 is the deletion flag, the fields follow from offset 1; WriteRow reuses
  // it to build each output record.
  std::vector<uint8_t> record;
  // The resolved path of the table, named in memo damage messages.
  std::string path;
  // writing
  FileWriter out;
  FileWriter memoOut;
  bool hasMemo = false;
  // Rows appended so far; Close patches this count into header bytes 4 to 7.
  int32_t written = 0;
  // Next free memo block; block 0 is the header block that Open writes, so numbering starts at 1.
  int32_t nextBlock = 1;

  std::string memoText(int64_t block);
  std::string value(const DBaseField& f);
};

// Gives the memo text at a block as text with CR LF line ends, converted from the table's code
// page.
std::string TDBaseTable::Impl::memoText(int64_t block) {
  // A block number of 0 or less means the record has no memo.
  if (block <= 0) return std::string();
  if (memoKind == MemoKind::kNone) return std::string();
  const int64_t at = block * memoBlock;
  const int64_t size = memo.size();
  auto bad = [&]() {
    throw ETable("The memo reference " + std::to_string(block) + " in " + path + " is damaged.");
  };
  // The 2^40 limit keeps block * memoBlock from overflowing: a 16-bit block size times 2^40 stays
  // below 2^56.
  if (block > (int64_t{1} << 40) || at >= size) bad();
  std::string raw;
  int64_t length = -1;  // known length, -1: up to the end mark
  int64_t from = at;
  uint8_t h[8];
  // FPT: an 8-byte block header with the text length in big-endian at bytes 4 to 7.
  if (memoKind == MemoKind::kFpt) {
    if (memo.readAt(at, h, 8) != 8) bad();
    length = be32(h + 4);
    from = at + 8;
  } else if (memoKind == MemoKind::kDbt4 && memo.readAt(at, h, 8) == 8 && h[0] == 0xFF && h[1] == 0xFF &&
             h[2] == 0x08 && h[3] == 0x00) {
    length = static_cast<int64_t>(le32(h + 4)) - 8;  // the length counts the block header
    if (length < 0) length = 0;
    from = at + 8;
  }
  // A known length must fit in the rest of the memo file, or the reference counts as damaged.
  if (length >= 0) {
    if (length > size - from) bad();
    raw.resize(static_cast<size_t>(length));
    if (memo.readAt(from, raw.data(), raw.size()) != raw.size()) bad();
  } else {
    // dBase III: block after block up to the end mark, at most to the end of the file.
    std::vector<char> buf(kDbtBlock);
    // Reads one kDbtBlock at a time from the block's start, keeping bytes up to the first end mark
    // or zero.
    for (int64_t p = from; p < size; p += kDbtBlock) {
      size_t n = memo.readAt(p, buf.data(), buf.size());
      auto end = std::find_if(buf.begin(), buf.begin() + static_cast<long>(n),
                              [](char c) { return c == static_cast<char>(kEndMark) || c == 0; });
      raw.append(buf.data(), static_cast<size_t>(end - buf.begin()));
      // Stops at a terminator inside this block or at a short read, which means the end of the
      // file.
      if (end != buf.begin() + static_cast<long>(n) || n < buf.size()) break;
    }
  }
  // A zero or the end mark ends the text; every line end becomes CR LF.
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == 0 || c == static_cast<char>(kEndMark)) break;
    // CR LF stays as it is, and a lone CR or LF also becomes CR LF: "a\rb\nc" gives "a\r\nb\r\nc".
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      text += "\r\n";
    } else if (c == '\n') {
      text += "\r\n";
    } else {
      text.push_back(c);
    }
  }
  // The code page is converted after line ends are fixed; neither step adds or removes bytes at
  // 0x80 and above.
  return dosToAnsi(codePage, text);
}

// Turns one field of the current record into text by its dBase type; unknown types and malformed
// fields give an empty string.
std::string TDBaseTable::Impl::value(const DBaseField& f) {
  const uint8_t* p = record.data() + f.offset;
  const size_t n = static_cast<size_t>(f.length);
  switch (f.type) {
    // Character columns are converted from the file's code page; numeric columns keep their stored
    // digits, trimmed.
    case 'C': case 'V': return dosToAnsi(codePage, trimmed(p, n));
    case 'N': case 'F': return trimmed(p, n);
    case 'L': {
      switch (p[0]) {
        // T, J or Y in either case is true, '?' or a blank is unknown (empty), and anything else
        // is false.
        case 'T': case 't': case 'J': case 'j': case 'Y': case 'y': return "True";
        case '?': case ' ': return std::string();  // not known
        default: return "False";
      }
    }
    case 'D': {
      // The field must hold eight digits in the form YYYYMMDD, which becomes DD.MM.YYYY; all zeros
      // mean no date.
      if (n != 8 || !std::all_of(p, p + 8, [](uint8_t c) { return c >= '0' && c <= '9'; })) return std::string();
      std::string s(reinterpret_cast<const char*>(p), 8);
      if (s == "00000000") return std::string();
      return s.substr(6, 2) + "." + s.substr(4, 2) + "." + s.substr(0, 4);
    }
    case 'M': {
      int64_t block = 0;
      // A 4-byte field holds the block number in binary; otherwise it is written as digits, and a
      // non-digit or a value beyond 2^40 counts as damage.
      if (n == 4) {
        block = le32(p);
      } else {
        std::string digits = trimmed(p, n);
        if (digits.empty()) return std::string();
        for (char c : digits) {
          if (c < '0' || c > '9' || block > (int64_t{1} << 40))
            throw ETable("The memo reference \"" + digits + "\" in " + path + " is damaged.");
          block = block * 10 + (c - '0');
        }
      }
      return memoText(block);
    }
    // A binary integer needs exactly 4 bytes and a binary double exactly 8; other widths give an
    // empty value.
    case 'I': return n == 4 ? std::to_string(getI32(p)) : std::string();
    case 'B': return n == 8 ? numberText(getDouble(p)) : std::string();
    case 'Y': {
      if (n != 8) return std::string();
      // A 64-bit integer in ten-thousandths built from two 32-bit halves, e.g. a stored 25000 is
      // 2.5.
      int64_t v = static_cast<int64_t>(le32(p)) | (static_cast<int64_t>(le32(p + 4)) << 32);
      return dt::stripZeros(dt::formatFixed(static_cast<double>(v) / 10000.0, 4), false);
    }
    case 'T': {
      if (n != 8) return std::string();
      // Day is a Julian day number; subtracting kJulianOffset gives the engine's day number, so
      // kJulianOffset + 1 is day 1. Ms must fall within one day.
      int64_t day = getI32(p);
      int32_t ms = getI32(p + 4);
      int32_t packed = 0;
      if (day <= 0 || ms < 0 || ms >= dt::kMsPerDay || !dt::packedFromDayNumber(day - kJulianOffset, &packed))
        return std::string();
      return dt::formatDateTime(packed, ms);
    }
    default: return std::string();
  }
}

// Oem only affects reading: it chooses the code page for headers whose code-page mark is not
// known.
TDBaseTable::TDBaseTable(bool oem) : impl_(std::make_unique<Impl>()) { impl_->oem = oem; }
TDBaseTable::~TDBaseTable() = default;

// While writing, both size and position are the bytes written so far; while reading, the position
// is the current record's offset, or the file size at the end.
int64_t TDBaseTable::FileSize() const { return writing_ ? impl_->out.size() : impl_->dbf.size(); }
int64_t TDBaseTable::FilePos() const { return writing_ ? impl_->out.size() : impl_->position; }

// ---- reading ---------------------------------------------------------------------------------

void TDBaseTable::Open() {
  // Writing or reading is decided by writing_; both branches set open_ once the file is open.
  Impl& m = *impl_;
  if (writing_) {
    // Writing needs the columns from CopyStructure first.
    if (fields_.empty()) throw ETable(formatMessage("Cannot copy structure to dBase table %s.", fileName_));
    if (!m.out.create(fileName_)) throw ETable(formatMessage("Cannot create dBase file %s.", fileName_));
    open_ = true;
    m.hasMemo = std::any_of(fields_.begin(), fields_.end(), [](const DBaseField& f) { return f.type == 'M'; });
    // One byte for the deletion flag plus the field lengths; the header is 32 bytes, 32 per field
    // and one terminator byte, e.g. 129 bytes for 3 fields.
    int recordLength = 1;
    for (const DBaseField& f : fields_) recordLength += f.length;
    const int headerLength = 32 * static_cast<int>(fields_.size()) + 33;
    std::vector<uint8_t> h(static_cast<size_t>(headerLength), 0);
    h[0] = m.hasMemo ? 0x83 : 0x03;
    h[1] = 90;
    h[2] = 6;
    h[3] = 26;
    putU16(h.data() + 8, static_cast<uint16_t>(headerLength));
    putU16(h.data() + 10, static_cast<uint16_t>(recordLength));
    h[29] = 0x03;  // code page mark: Windows ANSI (1252)
    // Each descriptor: the name in up to 10 bytes with zero padding, the type at byte 11, the
    // length at 16 and the decimals at 17.
    for (size_t i = 0; i < fields_.size(); ++i) {
      uint8_t* d = h.data() + 32 + 32 * i;
      std::memcpy(d, fields_[i].name.data(), std::min<size_t>(fields_[i].name.size(), 10));
      d[11] = static_cast<uint8_t>(fields_[i].type);
      d[16] = static_cast<uint8_t>(fields_[i].length);
      d[17] = static_cast<uint8_t>(fields_[i].decimals);
    }
    // Ends the descriptor list; Open's reading loop stops at this byte.
    h[static_cast<size_t>(headerLength) - 1] = 0x0D;
    try {
      m.out.write(reinterpret_cast<const char*>(h.data()), h.size());
      if (m.hasMemo) {
        // The memo file's name replaces the last three characters of the table name, e.g.
        // "KUNDEN.DBF" gives "KUNDEN.DBT".
        std::string memoName = fileName_.size() >= 3 ? fileName_.substr(0, fileName_.size() - 3) + "DBT" : fileName_;
        if (!m.memoOut.create(memoName)) throw ETable(formatMessage("Cannot create dBase file %s.", memoName));
        // Block 0 is reserved as the memo header; Close patches the next free block number into
        // its first four bytes.
        m.memoOut.write(std::string(kDbtBlock, '\0'));
        m.nextBlock = 1;
      }
    } catch (const EFileStream&) {
      throw ETable(formatMessage("Cannot create dBase file %s.", fileName_));
    }
    return;
  }

  m.path = existingFile(fileName_);
  if (!m.dbf.open(m.path)) throw ETable(formatMessage("Cannot open dBase file %s.", fileName_));
  open_ = true;
  uint8_t h[32];
  if (m.dbf.readAt(0, h, 32) != 32) damaged(fileName_, "the header is cut short");
  m.version = h[0];
  if (!knownVersion(m.version)) throw EDBaseVersion(formatMessage("Cannot open dBase file %s.", fileName_));
  const uint32_t count = le32(h + 4);
  m.headerLength = getU16(h + 8);
  m.recordLength = getU16(h + 10);
  // The record count must fit in the int32_t recordCount_.
  if (count > 0x7FFFFFFF) damaged(fileName_, "the record count is out of range");
  // At least the 32-byte header and the terminator byte, and no longer than the file.
  if (m.headerLength < 33 || m.headerLength > m.dbf.size()) damaged(fileName_, "the header length is out of range");
  std::vector<uint8_t> header(static_cast<size_t>(m.headerLength));
  if (m.dbf.readAt(0, header.data(), header.size()) != header.size()) damaged(fileName_, "the header is cut short");

  fields_.clear();
  int offset = 1;
  // 32-byte descriptors follow until the 0x0D terminator or the end of the header.
  for (size_t at = 32; at + 32 <= header.size() && header[at] != 0x0D; at += 32) {
    const uint8_t* d = header.data() + at;
    DBaseField f;
    // The name takes up to 11 bytes and ends at the first zero byte.
    f.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
    f.type = static_cast<char>(d[11]);
    f.length = d[16];
    f.decimals = d[17];
    if (f.type == 'C' && foxPro(m.version)) {  // long character columns keep the high byte there
      // E.g. a length byte of 44 with a decimals byte of 1 gives a 300-character column.
      f.length += 256 * f.decimals;
      f.decimals = 0;
    }
    // Hidden fields take space in the record but get no column; type '0' is always hidden.
    f.hidden = f.type == '0' || (visualFoxPro(m.version) && (d[18] & 0x01) != 0);
    if (f.length == 0) damaged(fileName_, "column " + f.name + " has no length");
    f.offset = offset;
    offset += f.length;
    fields_.push_back(f);
  }
  if (fields_.empty()) damaged(fileName_, "there are no columns");
  if (offset != m.recordLength) damaged(fileName_, "the record length does not match the columns");
  // Computed in 64 bits so that count * recordLength cannot overflow; the file must hold every
  // record, and trailing bytes are allowed.
  if (m.headerLength + static_cast<int64_t>(count) * m.recordLength > m.dbf.size())
    damaged(fileName_, "the file is shorter than its records");
  recordCount_ = static_cast<int32_t>(count);

  // The code-page mark chooses how texts are converted; marks outside this switch fall back to the
  // oem flag.
  switch (h[29]) {
    case 0x01: m.codePage = 437; break;
    case 0x02: m.codePage = 850; break;
    case 0x03: case 0x57: case 0x58: case 0x59: m.codePage = 0; break;
    default: m.codePage = m.oem ? 850 : 0; break;
  }

  names_.clear();
  types_.clear();
  sizes_.clear();
  m.visible.clear();
  bool memos = false;
  // Only visible fields become columns; visible maps the column index to the field index, e.g.
  // fields A, hidden, B give {0, 2}.
  for (size_t i = 0; i < fields_.size(); ++i) {
    const DBaseField& f = fields_[i];
    if (f.hidden) continue;
    m.visible.push_back(static_cast<int>(i));
    names_.push_back(f.name);
    int type = ftString;
    switch (f.type) {
      // A one-character column is reported as ftCharacter, wider ones as ftString.
      case 'C': case 'V': type = f.length == 1 ? ftCharacter : ftString; break;
      case 'N': case 'F': case 'B': case 'Y': type = ftFloat; break;
      case 'I': type = ftInteger; break;
      case 'D': type = ftDate; break;
      case 'T': type = ftDateTime; break;
      case 'L': type = ftBoolean; break;
      case 'M': type = ftMemo; memos = true; break;
      default: break;
    }
    types_.push_back(type);
    sizes_.push_back(f.length);
  }

  // The memo file sits beside the table: first DBT, then FPT; the error names the DBT file.
  if (memos) {
    const std::string stem = fileName_.size() >= 3 ? fileName_.substr(0, fileName_.size() - 3) : fileName_;
    std::string memoPath = existingFile(stem + "DBT");
    bool fpt = false;
    if (!m.memo.open(memoPath)) {
      memoPath = existingFile(stem + "FPT");
      fpt = true;
      if (!m.memo.open(memoPath)) throw ETable(std::string(messageText(errCannotOpenMemo)) + " " + stem + "DBT");
    }
    uint8_t mh[32] = {};
    m.memo.readAt(0, mh, sizeof mh);
    if (fpt) {
      m.memoKind = MemoKind::kFpt;
      // FPT block size is big-endian at header bytes 6 and 7; 0 means 64.
      m.memoBlock = (static_cast<int64_t>(mh[6]) << 8) | mh[7];
      if (m.memoBlock == 0) m.memoBlock = 64;
    } else if (m.version == 0x8B) {
      m.memoKind = MemoKind::kDbt4;
      // Only this version reads a block size from the memo header; other DBT files use kDbtBlock.
      m.memoBlock = getU16(mh + 20);
      if (m.memoBlock == 0) m.memoBlock = kDbtBlock;
    } else {
      m.memoKind = MemoKind::kDbt3;
      m.memoBlock = kDbtBlock;
    }
  }
  // Sized before First so that Next can copy whole records; after Open the first record's values
  // are ready.
  m.record.assign(static_cast<size_t>(m.recordLength), 0);
  First();
}

void TDBaseTable::First() {
  if (writing_ || !open_) return;
  impl_->next = 1;
  Next();
}

// Reads forward from next, skipping records flagged '*'; at the end it sets eof_, moves the
// position to the file size and leaves every value empty.
void TDBaseTable::Next() {
  if (writing_ || !open_) return;
  Impl& m = *impl_;
  try {
    for (;;) {
      if (m.next > recordCount_) {
        eof_ = true;
        m.position = m.dbf.size();
        values_.assign(names_.size(), std::string());
        return;
      }
      // E.g. with a 129-byte header and 50-byte records, record 3 starts at offset 229.
      m.position = m.headerLength + static_cast<int64_t>(m.next - 1) * m.recordLength;
      ++m.next;
      m.dbf.seek(m.position);
      size_t got = 0;
      // The buffered reader hands out runs of bytes; a missing run before the record is whole
      // means the file ends inside it.
      while (got < m.record.size()) {
        size_t n = 0;
        const uint8_t* p = m.dbf.run(&n);
        if (!p) damaged(fileName_, "a record is cut short");
        n = std::min(n, m.record.size() - got);
        std::memcpy(m.record.data() + got, p, n);
        m.dbf.advance(n);
        got += n;
      }
      if (m.record[0] == '*') continue;  // deleted
      break;
    }
  } catch (const EFileStream& e) {
    throw ETable(e.what());
  }
  eof_ = false;
  values_.resize(names_.size());
  // values_ is indexed by column, and visible gives the field behind each column.
  for (size_t i = 0; i < m.visible.size(); ++i) values_[i] = m.value(fields_[static_cast<size_t>(m.visible[i])]);
}

// While writing, the end mark goes after the last record, the row count into header bytes 4 to 7
// and the next free block into the memo header. A stream error abandons both writers before ETable
// is thrown.
void TDBaseTable::Close() {
  Impl& m = *impl_;
  if (writing_ && m.out.isOpen()) {
    try {
      m.out.put(static_cast<char>(kEndMark));
      uint8_t count[4];
      putI32(count, m.written);
      m.out.patch(4, count, 4);
      m.out.close();
      if (m.memoOut.isOpen()) {
        uint8_t next[4];
        putI32(next, m.nextBlock);
        m.memoOut.patch(0, next, 4);
        m.memoOut.close();
      }
    } catch (const EFileStream&) {
      m.out.abandon();
      m.memoOut.abandon();
      open_ = false;
      throw ETable("Error while appending to dBase file.");
    }
  }
  // The readers are closed in both modes, so Close also works after reading.
  m.dbf.close();
  m.memo.close();
  open_ = false;
}

// ---- writing ---------------------------------------------------------------------------------

void TDBaseTable::CopyStructure(TVlnRelation& r) {
  // Builds one dBase field per data column of r and declares every column with its engine type
  // through DefineColumn, relation columns included; f.source is the value index that WriteRow
  // passes to GetValue.
  fields_.clear();
  names_.clear();
  types_.clear();
  sizes_.clear();
  std::set<std::string> used;
  int offset = 1;
  for (int n = 1; n <= r.dataColumnCount(); ++n) {
    const ColumnDesc& c = *r.dataColumn(n);
    const int d = r.descriptorIndexOfDataColumn(n);
    DefineColumn(c.name, c.type, c.type == ftString ? c.size : c.bytes());
    DBaseField f;
    f.source = n - 1;
    switch (c.type) {
      // Strings keep their size, between 1 and 254 characters.
      case ftString: f.type = 'C'; f.length = std::max(1, std::min<int>(c.size, 254)); break;
      case ftCharacter: f.type = 'C'; f.length = 1; break;
      case ftSmallInt: case ftByte: f.type = 'N'; f.length = 10; break;
      // 32-bit numbers need 11 places with their sign.
      case ftInteger: case ftAutoInc: case ftLink: f.type = 'N'; f.length = 11; break;
      case ftFloat: {
        const int decimals = c.decimals();
        f.type = 'N';
        // One decimal in the display format means "as many as needed, up to 9".
        f.decimals = decimals == 1 ? 9 : decimals;
        // Decimals plus 8, clamped to 15 to 20: 2 decimals give 15, 9 give 17.
        f.length = std::min(20, std::max(15, f.decimals + 8));
        break;
      }
      case ftBoolean: f.type = 'L'; f.length = 1; break;
      case ftDate: f.type = 'D'; f.length = 8; break;
      case ftMemo: f.type = 'M'; f.length = 10; break;
      case ftEnum: {
        // Width of the longest value of the enum, at least 1 and at most 254; without values for
        // descriptor d it is 1.
        size_t longest = 1;
        if (static_cast<size_t>(d) < r.enumValues.size())
          for (const std::string& v : r.enumValues[static_cast<size_t>(d)]) longest = std::max(longest, v.size());
        f.type = 'C';
        f.length = static_cast<int>(std::min<size_t>(longest, 254));
        break;
      }
      case ftTime: f.type = 'C'; f.length = 5; break;
      case ftBlob: f.type = 'C'; f.length = 9; break;
      case ftRelation: continue;  // takes no space in the record
      // Any other column type cannot be written to dBase and throws EEngineMessage.
      default: throw EEngineMessage(152, "");
    }
    // Names are unique within the file and begin with a letter.
    std::string name = dbaseName(c.name);
    // E.g. "1Preis" becomes "1PREIS" and then "F1PREIS".
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z'))) name = ("F" + name).substr(0, 10);
    std::string base = name;
    // A repeated name gets _2, _3 and so on, with the base cut to leave room, e.g. a second
    // "BESTELLNUM" becomes "BESTELLN_2".
    for (int k = 2; !used.insert(name).second; ++k) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%d", k);
      name = base.substr(0, 10 - std::strlen(suffix)) + suffix;
    }
    f.name = name;
    f.offset = offset;
    offset += f.length;
    fields_.push_back(f);
  }
}

namespace {

// A number right-aligned in the column with its decimals; asterisks when it
// does not fit, blanks for an empty value.
void putNumber(uint8_t* p, const DBaseField& f, const std::string& value) {
  // A value that does not parse as a decimal number, after commas become dots, throws ETable.
  std::memset(p, ' ', static_cast<size_t>(f.length));
  std::string v = value;
  for (char& c : v)
    if (c == ',') c = '.';
  size_t b = v.find_first_not_of(' ');
  if (b == std::string::npos) return;
  v = v.substr(b, v.find_last_not_of(' ') - b + 1);
  double d = 0;
  if (!dt::parseDecimal(v, &d)) throw ETable("Error while setting dBase field value.");
  std::string s = dt::formatFixed(d, f.decimals);
  // E.g. in a 5-wide column a formatted "3.50" lands as " 3.50", while a six-character result
  // fills the column with asterisks.
  if (s.size() > static_cast<size_t>(f.length)) {
    std::memset(p, '*', static_cast<size_t>(f.length));
    return;
  }
  std::memcpy(p + f.length - static_cast<int>(s.size()), s.data(), s.size());
}

}  // namespace

// Rebuilds the record from every field's value; blank filling leaves byte 0 blank, which marks the
// record as not deleted.
void TDBaseTable::WriteRow() {
  Impl& m = *impl_;
  int recordLength = 1;
  for (const DBaseField& f : fields_) recordLength += f.length;
  std::vector<uint8_t>& rec = m.record;
  rec.assign(static_cast<size_t>(recordLength), ' ');
  try {
    for (const DBaseField& f : fields_) {
      const std::string& v = GetValue(f.source);
      uint8_t* p = rec.data() + f.offset;
      switch (f.type) {
        case 'C':
          // Character values are cut to the column length and are not converted from any code
          // page.
          std::memcpy(p, v.data(), std::min(v.size(), static_cast<size_t>(f.length)));
          break;
        case 'N':
          putNumber(p, f, v);
          break;
        case 'L':
          // J, j, T, t or Y gives T, any other non-empty value F; an empty value stays blank
          // (unknown).
          if (!v.empty()) p[0] = (v[0] == 'J' || v[0] == 'j' || v[0] == 'T' || v[0] == 't' || v[0] == 'Y') ? 'T' : 'F';
          break;
        case 'D':
          // Only a value that begins like DD.MM.YYYY is stored, as YYYYMMDD; anything else leaves
          // the date blank.
          if (v.size() >= 10 && v[2] == '.' && v[5] == '.') {
            std::string s = v.substr(6, 4) + v.substr(3, 2) + v.substr(0, 2);
            std::memcpy(p, s.data(), 8);
          }
          break;
        case 'M': {
          if (v.empty()) break;
          // The text and two end marks, padded with end marks to whole
          // blocks: a text that fills its blocks exactly still gets its mark.
          std::string text = v;
          std::replace(text.begin(), text.end(), static_cast<char>(kEndMark), '?');
          text += "\x1a\x1a";
          // E.g. a 600-character text plus two marks is 602 bytes, padded to 1024: two blocks, so
          // nextBlock grows by 2.
          text.resize((text.size() + kDbtBlock - 1) / kDbtBlock * kDbtBlock, static_cast<char>(kEndMark));
          char ref[16];
          // The block number is right-aligned in the 10 characters that CopyStructure gives memo
          // columns.
          std::snprintf(ref, sizeof ref, "%10d", m.nextBlock);
          std::memcpy(p, ref, 10);
          m.memoOut.write(text);
          m.nextBlock += static_cast<int32_t>(text.size() / kDbtBlock);
          break;
        }
        default:
          break;
      }
    }
    m.out.write(reinterpret_cast<const char*>(rec.data()), rec.size());
  } catch (const EFileStream&) {
    throw ETable("Error while appending to dBase file.");
  }
  // Counted only after the record was written, so the header count matches the records in the
  // file.
  ++m.written;
}

}  // namespace vln::xchg

namespace vln::xchg {

// Creates a dBase table behind the TExternalTable interface; oem chooses the code page for
// unmarked files.
std::unique_ptr<TExternalTable> makeDBaseTable(bool oem) { return std::make_unique<TDBaseTable>(oem); }

}  // namespace vln::xchg
