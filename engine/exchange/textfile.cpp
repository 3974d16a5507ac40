/*
 * Delimited text is read row by row and written back, as one external table kind. The parser scans
 * FileReader's buffered runs against two stop-byte tables, copying plain stretches at once;
 * readValue reports what ended a value, and ReadRow chains values up to a line end. The table
 * takes its columns from the first row on Open, rewinds and skips a header in First, and fits each
 * row to those columns in Next; writing goes through writeDelimitedRow.
 */
#include "exchange/textfile.h"

#include <cstring>

#include "common/codepage.h"
#include "common/errors.h"
#include "storage/fieldtypes.h"

namespace vln::xchg {

// ---- reading ---------------------------------------------------------------------------------

TTextFileParser::TTextFileParser(char quote, char separator, bool oem)
    : quote_(quote), separator_(separator), oem_(oem) {
  // Outside quotes the scan stops at the separator, CR, LF or a zero byte, and a zero byte is then
  // read as a blank.
  for (unsigned char c : {static_cast<unsigned char>(separator), static_cast<unsigned char>('\r'),
                          static_cast<unsigned char>('\n'), static_cast<unsigned char>(0)})
    endsPlain_[c] = true;
  // Inside quotes only the quote and zero stop the scan, so separators and line ends stay in the
  // value.
  endsQuoted_[static_cast<unsigned char>(quote)] = true;
  endsQuoted_[0] = true;
}

void TTextFileParser::Open(const std::string& path) {
  if (!reader_.open(path)) throw ETable(formatMessage(messageText(errCannotOpenFile), path));
}

namespace {

void trimBlanks(std::string& s) {
  size_t end = s.find_last_not_of(' ');
  // A value of blanks only becomes empty.
  if (end == std::string::npos) {
    s.clear();
    return;
  }
  size_t begin = s.find_first_not_of(' ');
  if (end + 1 < s.size()) s.erase(end + 1);
  if (begin > 0) s.erase(0, begin);
}

}  // namespace

int TTextFileParser::readValue(std::string& out) {
  out.clear();
  const int sep = static_cast<unsigned char>(separator_);
  const int quote = static_cast<unsigned char>(quote_);
  // With a blank as separator, leading blanks are kept and nothing is trimmed, so two blanks in a
  // row give an empty value.
  const bool blankSeparates = separator_ == ' ';
  int c = reader_.peek();
  if (!blankSeparates)
    while (c == ' ' || c == 0) {
      reader_.advance(1);
      c = reader_.peek();
    }
  if (quote != 0 && c == quote) {
    reader_.advance(1);
    for (;;) {
      size_t n = 0;
      const uint8_t* p = reader_.run(&n);
      // The file ending inside quotes counts as an unclosed quote.
      if (!p) throw ETextFileParser(std::string(1, quote_) + " expected.");
      size_t i = 0;
      while (i < n && !endsQuoted_[p[i]]) ++i;
      out.append(reinterpret_cast<const char*>(p), i);
      // The limit is checked once per run, so a value may pass it by up to one buffer before
      // failing.
      if (out.size() > maxValue_) throw ETextFileParser(std::string(1, quote_) + " expected.");
      reader_.advance(i);
      if (i == n) continue;
      reader_.advance(1);
      if (p[i] == 0) {
        out.push_back(' ');
        continue;
      }
      // Example: "a""b" reads as a"b.
      if (reader_.peek() == quote) {  // a doubled quote stands for one
        reader_.advance(1);
        out.push_back(quote_);
        continue;
      }
      break;
    }
    // Whatever follows the closing quote up to the separator or line end is skipped.
    for (;;) {
      c = reader_.get();
      // The end of the file closes the last value with -1.
      if (c < 0) return -1;
      if (c == 0) c = ' ';
      if (c == sep) return sep;
      if (c == '\n') return '\n';
      if (c == '\r') {
        if (reader_.peek() == '\n') reader_.advance(1);
        return '\n';
      }
    }
  }
  for (;;) {
    size_t n = 0;
    const uint8_t* p = reader_.run(&n);
    if (!p) {
      trimBlanks(out);
      return -1;
    }
    size_t i = 0;
    while (i < n && !endsPlain_[p[i]]) ++i;
    out.append(reinterpret_cast<const char*>(p), i);
    if (out.size() > maxValue_) throw ETextFileParser("Line too long.");
    reader_.advance(i);
    if (i == n) continue;
    const uint8_t stop = p[i];
    reader_.advance(1);
    if (stop == 0) {
      out.push_back(' ');
      continue;
    }
    // Trimmed only at the value's end, since a value may span several runs.
    if (!blankSeparates) trimBlanks(out);
    if (stop == sep && sep != 0) return sep;
    if (stop == '\r' && reader_.peek() == '\n') reader_.advance(1);
    return '\n';
  }
}

bool TTextFileParser::ReadRow(std::vector<std::string>& values, size_t* count) {
  for (;;) {
    int c = reader_.peek();
    if (c < 0) return false;
    if (c != '\r' && c != '\n') break;
    reader_.advance(1);  // an empty line holds no row
  }
  size_t n = 0;
  for (;;) {
    if (values.size() <= n) values.emplace_back();
    int end = readValue(values[n]);
    ++n;
    // A line with n separators gives n + 1 values, the last one possibly empty.
    if (end != static_cast<unsigned char>(separator_) || end < 0) break;
  }
  // Converted after parsing, so quotes and separators are matched in the file's own bytes.
  if (oem_)
    for (size_t i = 0; i < n; ++i) cp::oemToAnsiInPlace(values[i].data(), values[i].size());
  *count = n;
  return true;
}

// ---- writing ---------------------------------------------------------------------------------

void writeDelimitedRow(FileWriter& out, const std::vector<std::string>& values, char quote, char separator, bool oem) {
  std::string converted;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && separator != 0) out.put(separator);
    const std::string* v = &values[i];
    // An empty value is written as nothing, even with quoting on.
    if (v->empty()) continue;
    if (oem) {
      converted = cp::ansiToOem(*v);
      v = &converted;
    }
    if (quote == 0) {
      out.write(*v);
      continue;
    }
    out.put(quote);
    size_t from = 0;
    for (size_t q; (q = v->find(quote, from)) != std::string::npos; from = q + 1) {
      // With the quote ", a"b is written as "a""b".
      out.write(v->data() + from, q + 1 - from);
      out.put(quote);  // the quote character inside a value is doubled
    }
    out.write(v->data() + from, v->size() - from);
    out.put(quote);
  }
  out.write("\r\n", 2);
}

// ---- the external table ----------------------------------------------------------------------

namespace {

class TPlainTextTable : public TFileTable {
 public:
  explicit TPlainTextTable(const TextOptions& o) : options_(o), parser_(o.quote, o.separator, o.oem) {}

  int64_t FileSize() const override { return writing_ ? writer_.size() : parser_.FileSize(); }
  int64_t FilePos() const override { return writing_ ? writer_.size() : parser_.FilePos(); }

  void Open() override {
    if (writing_) {
      if (!writer_.create(fileName_)) throw ETable(formatMessage(messageText(errCannotOpenFile), fileName_));
      if (options_.columnNames) writeDelimitedRow(writer_, names_, options_.quote, options_.separator, options_.oem);
      open_ = true;
      return;
    }
    parser_.Open(existingFile(fileName_));
    open_ = true;
    // Columns come from the first row: its values become the names when columnNames is set, else
    // Column1, Column2, ...; all are strings of size 255. A file without rows has no columns.
    names_.clear();
    types_.clear();
    sizes_.clear();
    size_t n = 0;
    if (parser_.ReadRow(row_, &n)) {
      for (size_t i = 0; i < n; ++i) {
        names_.push_back(options_.columnNames ? row_[i] : "Column" + std::to_string(i + 1));
        types_.push_back(ftString);
        sizes_.push_back(255);
      }
    }
    First();
  }

  void Close() override {
    if (writer_.isOpen()) writer_.close();
    parser_.Close();
    open_ = false;
  }

  void First() override {
    if (writing_ || !open_) return;
    parser_.Rewind();
    size_t n = 0;
    // The header row is read and dropped before the first data row.
    if (options_.columnNames) parser_.ReadRow(row_, &n);
    Next();
  }

  void Next() override {
    if (writing_ || !open_) return;
    size_t n = 0;
    eof_ = !parser_.ReadRow(row_, &n);
    values_.resize(names_.size());
    // Shorter rows are filled with empty values; values past the columns are dropped.
    for (size_t i = 0; i < values_.size(); ++i) {
      // The swap hands the parsed strings to values_ and gives the old buffers back to row_ for
      // reuse.
      if (i < n)
        values_[i].swap(row_[i]);
      else
        values_[i].clear();
    }
  }

  bool Eof() const override { return writing_ || eof_; }

 protected:
  std::string DefaultExtension() const override { return ".txt"; }
  void WriteRow() override { writeDelimitedRow(writer_, values_, options_.quote, options_.separator, options_.oem); }

 private:
  TextOptions options_;
  TTextFileParser parser_;
  FileWriter writer_;
  std::vector<std::string> row_;
  bool eof_ = true;
};

}  // namespace

std::unique_ptr<TExternalTable> makePlainTextTable(const TextOptions& options) {
  return std::make_unique<TPlainTextTable>(options);
}

}  // namespace vln::xchg
