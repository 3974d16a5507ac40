// XML data packets, written only: a METADATA part describing the columns
// and one ROW element per record, in UTF-8.
//
// Values and names are escaped so that every file is well-formed XML: the
// five characters & < > " ' become entities, line ends and tabs character
// references (so that attribute values keep them), and control characters
// that XML cannot hold at all become "?".  Column names become attribute
// names of the ROW elements, so each is made a valid, unique XML name.
#include <set>
#include <string>

#include "exchange/exttable.h"
#include "exchange/filestream.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "storage/fieldtypes.h"

namespace vln::xchg {

namespace {

// Escapes code page 1252 text and converts it to UTF-8.
std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (c < 0x20) {
          out.push_back('?');
        } else if (c < 0x80) {
          out.push_back(static_cast<char>(c));
        } else {
          out += cp::ansiToUtf8(std::string(1, static_cast<char>(c)));
        }
    }
  }
  return out;
}

bool nameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0xC0; }
bool nameChar(unsigned char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7; }

// A valid XML name from a column name (1252): letters (ASCII and the
// accented ones), digits, "_", "-" and "."; anything else becomes "_", and a
// name that does not start with a letter or "_" gets a "_" in front.
std::string xmlName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == 0xD7 || c == 0xF7) c = '_';  // multiplication and division signs are no letters
    out.push_back(nameChar(c) ? static_cast<char>(c) : '_');
  }
  if (out.empty() || !nameStart(static_cast<unsigned char>(out[0]))) out.insert(out.begin(), '_');
  return out;
}

// The type text of a column type; false for a type a data packet cannot hold.
bool typeText(int type, int size, std::string* text) {
  switch (type) {
    case ftCharacter: *text = "string\" WIDTH=\"1"; return true;
    case ftString: *text = "string\" WIDTH=\"" + std::to_string(size); return true;
    case ftSmallInt: case ftByte: *text = "i2"; return true;
    case ftFloat: *text = "r8"; return true;
    case ftBoolean: *text = "boolean"; return true;
    case ftDate: *text = "date"; return true;
    case ftMemo: *text = "bin.hex\" SUBTYPE=\"Text"; return true;
    case ftEnum: *text = "string\" WIDTH=\"40"; return true;
    case ftAutoInc: case ftLink: case ftInteger: *text = "i4"; return true;
    case ftBlob: *text = "bin.hex\" SUBTYPE=\"Binary"; return true;
    case ftRelation: text->clear(); return true;
    case ftTime: *text = "time"; return true;
    case ftDateTime: *text = "dateTime"; return true;
    default: return false;
  }
}

// "24.12.2001" -> "20011224"; empty for anything else.
std::string packetDate(const std::string& v) {
  if (v.size() < 10 || v[2] != '.' || v[5] != '.') return std::string();
  return v.substr(6, 4) + v.substr(3, 2) + v.substr(0, 2);
}

std::string packetValue(int type, const std::string& v) {
  switch (type) {
    case ftFloat: {
      std::string s = v;
      for (char& c : s)
        if (c == ',') c = '.';
      return s;
    }
    case ftBoolean: return !v.empty() && (v[0] == 'J' || v[0] == 'j') ? "TRUE" : "FALSE";
    case ftDate: return packetDate(v);
    case ftTime: return v.empty() ? v : v + ":00000";
    case ftDateTime: {
      // "dd.mm.yyyy_hh:nn:ss.zzz" -> "yyyymmddThh:nn:sszzz"
      if (v.size() < 23) return std::string();
      return packetDate(v) + "T" + v.substr(11, 8) + v.substr(20, 3);
    }
    case ftBlob: case ftRelation: return std::string();
    default: return v;
  }
}

class TXmlTable : public TFileTable {
 public:
  explicit TXmlTable(std::string comment) : comment_(std::move(comment)) {}

  int64_t FileSize() const override { return writer_.size(); }
  int64_t FilePos() const override { return writer_.size(); }

  void Open() override {
    if (!writing_) {  // a data packet is never read: no columns, no rows
      open_ = true;
      return;
    }
    std::vector<std::string> types(names_.size());
    for (size_t i = 0; i < names_.size(); ++i)
      if (!typeText(types_[i], sizes_[i], &types[i]))
        throw ETable("Unknown field type " + std::to_string(types_[i]) + " of column " + names_[i]);
    // Unique attribute names; "RowState" belongs to the row itself.
    std::set<std::string> used{"RowState"};
    attributes_.clear();
    for (const std::string& n : names_) {
      std::string base = xmlName(n), name = base;
      for (int k = 2; !used.insert(name).second; ++k) name = base + "_" + std::to_string(k);
      attributes_.push_back(escape(name));
    }
    if (!writer_.create(fileName_)) throw ETable(formatMessage(messageText(errCannotOpenFile), fileName_));
    open_ = true;
    writer_.write("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
    if (!comment_.empty()) {
      // Inside a comment "--" is not allowed: blanks keep two hyphens apart.
      std::string c = escape(comment_);
      for (size_t p; (p = c.find("--")) != std::string::npos;) c.insert(p + 1, " ");
      if (!c.empty() && c.back() == '-') c.push_back(' ');
      writer_.write("<!-- " + c + " -->\r\n");
    }
    writer_.write("<DATAPACKET Version=\"2.0\">\r\n  <METADATA>\r\n    <FIELDS>\r\n");
    for (size_t i = 0; i < names_.size(); ++i)
      writer_.write("      <FIELD attrname=\"" + attributes_[i] + "\" fieldtype=\"" + types[i] + "\" />\r\n");
    writer_.write("    </FIELDS>\r\n  </METADATA>\r\n  <ROWDATA>\r\n");
  }

  void Close() override {
    if (writer_.isOpen()) {
      writer_.write("  </ROWDATA>\r\n</DATAPACKET>\r\n");
      writer_.close();
    }
    open_ = false;
  }

  void First() override {}
  void Next() override {}
  bool Eof() const override { return true; }

 protected:
  std::string DefaultExtension() const override { return ".xml"; }

  void WriteRow() override {
    line_ = "    <ROW RowState=\"4";
    for (size_t i = 0; i < names_.size(); ++i) {
      line_ += "\" ";
      line_ += attributes_[i];
      line_ += "=\"";
      line_ += escape(packetValue(types_[i], values_[i]));
    }
    line_ += "\" />\r\n";
    writer_.write(line_);
  }

 private:
  std::string comment_;
  std::vector<std::string> attributes_;
  FileWriter writer_;
  std::string line_;
};

}  // namespace

std::unique_ptr<TExternalTable> makeXmlTable(const std::string& comment) {
  return std::make_unique<TXmlTable>(comment);
}

}  // namespace vln::xchg
