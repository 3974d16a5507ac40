/*
 * Holds the keyword catalogue, where every name maps to a code, a group and a language, and
 * answers lookups in both directions. Operator and statement words carry group 0 and built-in
 * functions carry their function group, so several names can share one group and code.
 * keywordTable sorts a copy of the catalogue once with the collation's compare, and findKeyword
 * binary-searches that copy with the same comparison, while englishName scans the unsorted
 * catalogue. A separate table of four star-function names is searched by plain byte comparison and
 * numbered by position.
 */
#include "expressions/keywords.h"

#include <algorithm>

#include "indexes/collation.h"

namespace vln::expr {
namespace {

// In catalogue order; sorted once on first use.  Names are code page 1252.
const Keyword kKeywords[] = {
    {"and", 44, 0, kEnglish},
    {"und", 44, 0, kGerman},
    {"HL", 73, 0, kEnglish},
    {"VL", 74, 0, kEnglish},
    {"EVL", 75, 0, kEnglish},
    {"VX", 76, 0, kEnglish},
    {"C_Form", 88, 0, kEnglish},
    {"L_Form", 89, 0, kEnglish},
    {"R_Form", 90, 0, kEnglish},
    {"Or", 92, 0, kEnglish},
    {"oder", 92, 0, kGerman},
    {"Not", 126, 0, kEnglish},
    {"Nicht", 126, 0, kGerman},
    {"von", 127, 0, kGerman},
    {"Less", 128, 0, kEnglish},
    {"Kleiner", 128, 0, kGerman},
    {"upto", 129, 0, kEnglish},
    {"bis", 129, 0, kGerman},
    {"Equal", 130, 0, kEnglish},
    {"ist", 130, 0, kGerman},
    {"Not_Equal", 131, 0, kEnglish},
    {"ungleich", 131, 0, kGerman},
    {"From", 132, 0, kEnglish},
    {"Ab", 132, 0, kGerman},
    {"Greater", 133, 0, kEnglish},
    {"Gr\xF6""\xDF""er", 133, 0, kGerman},
    {"Has", 134, 0, kEnglish},
    {"Enth\xE4""lt", 134, 0, kGerman},
    {"Hat", 134, 0, kGerman},
    {"Like", 135, 0, kEnglish},
    {"wie", 135, 0, kGerman},
    {"similar", 136, 0, kEnglish},
    {"\xC4""hnlich", 136, 0, kGerman},
    {"in", 138, 0, kEnglish},
    {"Mod", 153, 0, kEnglish},
    {"Div", 154, 0, kEnglish},
    {"Print", 210, 0, kEnglish},
    {"Alles", 211, 0, kGerman},
    {"Choice", 213, 0, kEnglish},
    {"XWert", 213, 0, kGerman},
    {"NLoop", 215, 0, kEnglish},
    {"Sel", 216, 0, kEnglish},
    {"Link", 217, 0, kEnglish},
    {"Exists", 218, 0, kEnglish},
    {"Sub", 218, 0, kEnglish},
    {"EsGibt", 218, 0, kGerman},
    {"LinkCount", 219, 0, kEnglish},
    {"LinkSum", 225, 0, kEnglish},
    {"Default", 226, 0, kEnglish},
    {"Sum", 240, 0, kEnglish},
    {"Max", 241, 0, kEnglish},
    {"Min", 242, 0, kEnglish},
    {"Count", 243, 0, kEnglish},
    {"Avg", 244, 0, kEnglish},
    {"Mean", 244, 0, kEnglish},
    {"ZSum", 245, 0, kEnglish},
    {"ZCount", 246, 0, kEnglish},
    {"ExecMacro", 247, 0, kEnglish},
    {"Fields", 248, 0, kEnglish},
    {"Day", 1, 200, kEnglish},
    {"Tag", 1, 200, kGerman},
    {"Month", 2, 200, kEnglish},
    {"Monat", 2, 200, kGerman},
    {"Year", 3, 200, kEnglish},
    {"Jahr", 3, 200, kGerman},
    {"TimeStr", 4, 200, kEnglish},
    {"DateStr", 5, 200, kEnglish},
    {"DayOfWeek", 6, 200, kEnglish},
    {"Week", 7, 200, kEnglish},
    {"DateTimeStr", 8, 200, kEnglish},
    {"DateTimeVal", 9, 200, kEnglish},
    {"Hour", 10, 200, kEnglish},
    {"Stunde", 10, 200, kGerman},
    {"Minute", 11, 200, kEnglish},
    {"Second", 12, 200, kEnglish},
    {"Sekunde", 12, 200, kGerman},
    {"MilliSecond", 13, 200, kEnglish},
    {"Millisekunde", 13, 200, kGerman},
    {"TimeToDateTime", 14, 200, kEnglish},
    {"Soundex", 1, 201, kEnglish},
    {"Upper", 3, 201, kEnglish},
    {"Gro\xDF""", 3, 201, kGerman},
    {"DelFile", 4, 201, kEnglish},
    {"Length", 5, 201, kEnglish},
    {"L\xE4""nge", 5, 201, kGerman},
    {"Swap", 6, 201, kEnglish},
    {"Asc", 9, 201, kEnglish},
    {"GetEnv", 11, 201, kEnglish},
    {"IsFile", 15, 201, kEnglish},
    {"MakeDir", 17, 201, kEnglish},
    {"ChDir", 18, 201, kEnglish},
    {"RemDir", 19, 201, kEnglish},
    {"SetPara", 21, 201, kEnglish},
    {"Val", 22, 201, kEnglish},
    {"ValStr", 23, 201, kEnglish},
    {"Compile", 24, 201, kEnglish},
    {"GetPara", 25, 201, kEnglish},
    {"OemToAnsi", 26, 201, kEnglish},
    {"AnsiToOem", 27, 201, kEnglish},
    {"TestKeys", 30, 201, kEnglish},
    {"InitFont", 35, 201, kEnglish},
    {"TestLn", 37, 201, kEnglish},
    {"GetSize", 38, 201, kEnglish},
    {"CgiGetParam", 40, 201, kEnglish},
    {"CgiWrite", 41, 201, kEnglish},
    {"CgiWriteLn", 42, 201, kEnglish},
    {"CgiWriteHtm", 44, 201, kEnglish},
    {"Lower", 46, 201, kEnglish},
    {"Klein", 46, 201, kGerman},
    {"Abs", 1, 202, kEnglish},
    {"Frac", 2, 202, kEnglish},
    {"Int", 3, 202, kEnglish},
    {"Random", 4, 202, kEnglish},
    {"Sin", 5, 202, kEnglish},
    {"Cos", 6, 202, kEnglish},
    {"Log", 7, 202, kEnglish},
    {"Exp", 8, 202, kEnglish},
    {"Sqrt", 9, 202, kEnglish},
    {"Chr", 10, 202, kEnglish},
    {"DigitStr", 11, 202, kEnglish},
    {"DiskFree", 15, 202, kEnglish},
    {"GetDir", 17, 202, kEnglish},
    {"Pause", 21, 202, kEnglish},
    {"GetDrive", 22, 202, kEnglish},
    {"DirtyChk", 23, 202, kEnglish},
    {"DelMemo", 24, 202, kEnglish},
    {"ParamStr", 25, 202, kEnglish},
    {"Arctan", 27, 202, kEnglish},
    {"FirstRec", 2, 203, kEnglish},
    {"LastRec", 3, 203, kEnglish},
    {"NextRec", 4, 203, kEnglish},
    {"PrevRec", 5, 203, kEnglish},
    {"FindRec", 6, 203, kEnglish},
    {"ReadRec", 7, 203, kEnglish},
    {"WriteRec", 8, 203, kEnglish},
    {"DelRec", 9, 203, kEnglish},
    {"FileSize", 10, 203, kEnglish},
    {"IsMark", 11, 203, kEnglish},
    {"SetMark", 12, 203, kEnglish},
    {"DelMark", 13, 203, kEnglish},
    {"DelMarks", 14, 203, kEnglish},
    {"NMarks", 15, 203, kEnglish},
    {"DbName", 16, 203, kEnglish},
    {"Label", 17, 203, kEnglish},
    {"TransOn", 18, 203, kEnglish},
    {"TransOff", 19, 203, kEnglish},
    {"RollBack", 20, 203, kEnglish},
    {"PrimFile", 21, 203, kEnglish},
    {"Access", 22, 203, kEnglish},
    {"RegenAll", 23, 203, kEnglish},
    {"RecNo", 25, 203, kEnglish},
    {"RecNr", 25, 203, kGerman},
    {"IndName", 27, 203, kEnglish},
    {"IndDef", 28, 203, kEnglish},
    {"GenIndex", 29, 203, kEnglish},
    {"IndNo", 31, 203, kEnglish},
    {"IndNr", 31, 203, kGerman},
    {"EditOn", 33, 203, kEnglish},
    {"EditOff", 34, 203, kEnglish},
    {"SortMark", 35, 203, kEnglish},
    {"GetType", 36, 203, kEnglish},
    {"LabelNo", 37, 203, kEnglish},
    {"LabelNr", 37, 203, kGerman},
    {"MaxLabel", 38, 203, kEnglish},
    {"Lock", 39, 203, kEnglish},
    {"Unlock", 40, 203, kEnglish},
    {"RegenInd", 41, 203, kEnglish},
    {"GetField", 42, 203, kEnglish},
    {"SetField", 43, 203, kEnglish},
    {"NetUsers", 44, 203, kEnglish},
    {"SetAuto", 45, 203, kEnglish},
    {"FileMode", 46, 203, kEnglish},
    {"ClearDat", 47, 203, kEnglish},
    {"DbDir", 48, 203, kEnglish},
    {"PutMarks", 49, 203, kEnglish},
    {"GetMarks", 50, 203, kEnglish},
    {"GetRec", 51, 203, kEnglish},
    {"PutRec", 52, 203, kEnglish},
    {"AndMarks", 53, 203, kEnglish},
    {"NotMarks", 54, 203, kEnglish},
    {"NewTable", 55, 203, kEnglish},
    {"SetRecord", 56, 203, kEnglish},
    {"ScanRecs", 59, 203, kEnglish},
    {"MarkTable", 60, 203, kEnglish},
    {"ConvBlob", 61, 203, kEnglish},
    {"SetFilter", 62, 203, kEnglish},
    {"DatToDbf", 63, 203, kEnglish},
    {"ScanRec", 64, 203, kEnglish},
    {"IncField", 66, 203, kEnglish},
    {"FirstMark", 68, 203, kEnglish},
    {"NextMark", 69, 203, kEnglish},
    {"Reset", 1, 204, kEnglish},
    {"Rewrite", 2, 204, kEnglish},
    {"Write", 3, 204, kEnglish},
    {"Writeln", 4, 204, kEnglish},
    {"Read", 5, 204, kEnglish},
    {"ReadLn", 6, 204, kEnglish},
    {"EoT", 7, 204, kEnglish},
    {"Close", 8, 204, kEnglish},
    {"TAppend", 9, 204, kEnglish},
    {"CommMode", 1, 205, kEnglish},
    {"CommOpen", 2, 205, kEnglish},
    {"CommClose", 3, 205, kEnglish},
    {"CommRead", 4, 205, kEnglish},
    {"CommWrite", 5, 205, kEnglish},
    {"CommIn", 6, 205, kEnglish},
    {"CommOut", 7, 205, kEnglish},
    {"CommState", 8, 205, kEnglish},
    {"Pos", 1, 206, kEnglish},
    {"Scan", 2, 206, kEnglish},
    {"Rename", 5, 206, kEnglish},
    {"StrComp", 6, 206, kEnglish},
    {"FirstDir", 8, 206, kEnglish},
    {"StrAdd", 9, 206, kEnglish},
    {"SubPath", 10, 206, kEnglish},
    {"CopyFile", 11, 206, kEnglish},
    {"LTrim", 15, 206, kEnglish},
    {"RTrim", 16, 206, kEnglish},
    {"High", 1, 207, kEnglish},
    {"Note", 2, 207, kEnglish},
    {"ReadMemo", 3, 207, kEnglish},
    {"CopyMemo", 5, 207, kEnglish},
    {"FileNo", 9, 207, kEnglish},
    {"FileNr", 9, 207, kGerman},
    {"TestBit", 10, 207, kEnglish},
    {"MaxFile", 14, 207, kEnglish},
    {"NextDir", 16, 207, kEnglish},
    {"StrSort", 17, 207, kEnglish},
    {"Round", 22, 207, kEnglish},
    {"Flush", 23, 207, kEnglish},
    {"UserNo", 25, 207, kEnglish},
    {"Calc", 26, 207, kEnglish},
    {"Wert", 26, 207, kGerman},
    {"NTimes", 27, 207, kEnglish},
    {"XMal", 27, 207, kGerman},
    {"Exchange", 28, 207, kEnglish},
    {"GotoXY", 29, 207, kEnglish},
    {"Str", 30, 207, kEnglish},
    {"Halt", 31, 207, kEnglish},
    {"Today", 33, 207, kEnglish},
    {"Now", 34, 207, kEnglish},
    {"LeftStr", 35, 207, kEnglish},
    {"Links", 35, 207, kGerman},
    {"RightStr", 36, 207, kEnglish},
    {"Rechts", 36, 207, kGerman},
    {"PlaySound", 37, 207, kEnglish},
    {"LinkBlob", 38, 207, kEnglish},
    {"WhereX", 39, 207, kEnglish},
    {"WhereY", 40, 207, kEnglish},
    {"FSum", 41, 207, kEnglish},
    {"InArray", 46, 207, kEnglish},
    {"MarkRel", 47, 207, kEnglish},
    {"RelIndex", 48, 207, kEnglish},
    {"ClrArray", 49, 207, kEnglish},
    {"NetId", 50, 207, kEnglish},
    {"ExecProg", 51, 207, kEnglish},
    {"PrivDir", 52, 207, kEnglish},
    {"OpenDb", 53, 207, kEnglish},
    {"CloseDb", 54, 207, kEnglish},
    {"EndProg", 55, 207, kEnglish},
    {"NHandles", 56, 207, kEnglish},
    {"MemoStr", 57, 207, kEnglish},
    {"Memo2Html", 59, 207, kEnglish},
    {"Text2Clip", 61, 207, kEnglish},
    {"Clip2Text", 62, 207, kEnglish},
    {"MemoLen", 63, 207, kEnglish},
    {"BaseDir", 64, 207, kEnglish},
    {"EmbedBlob", 66, 207, kEnglish},
    {"BlobSize", 67, 207, kEnglish},
    {"BitAnd", 68, 207, kEnglish},
    {"BitAndNot", 70, 207, kEnglish},
    {"BitOr", 71, 207, kEnglish},
    {"FillStr", 73, 207, kEnglish},
    {"Subst", 74, 207, kEnglish},
    {"ToHtml", 75, 207, kEnglish},
    {"GetLinkedFile", 80, 207, kEnglish},
    {"DbfToDat", 81, 207, kEnglish},
    {"CreateObject", 82, 207, kEnglish},
    {"Bold", 1, 209, kEnglish},
    {"Italic", 2, 209, kEnglish},
};

// The names must stay in ascending byte order for the binary search in findStarFunction. Each
// name's code is its position plus one: GETSTARS 1, ISSTAR 2, PUTSTARS 3, STARNUM 4. Inserting a
// name before another renumbers that name.
constexpr const char* kStarNames[] = {"GETSTARS", "ISSTAR", "PUTSTARS", "STARNUM"};

// Both the sort in keywordTable and the search in findKeyword call this function, so they agree on
// the order. A search with any other comparison could step past entries that are present.
int compareNames(std::string_view a, std::string_view b) { return collate::compare(a, b, 0); }

}  // namespace

// Returns the sorted copy. kKeywords itself keeps catalogue order, and englishName depends on that
// order to prefer the first matching entry.
const std::vector<Keyword>& keywordTable() {
  // A function-local static built by the lambda, so the copy and sort happen once, on the first
  // call, and later calls return the same vector.
  static const std::vector<Keyword> table = [] {
    // Copies the whole catalogue, leaving kKeywords unsorted.
    std::vector<Keyword> t(std::begin(kKeywords), std::end(kKeywords));
    // Among names that compare as equal under the collation, stable_sort keeps them in catalogue
    // order.
    std::stable_sort(t.begin(), t.end(),
                     [](const Keyword& a, const Keyword& b) { return compareNames(a.name, b.name) < 0; });
    return t;
  }();
  return table;
}

const Keyword* findKeyword(std::string_view name) {
  // Empty names and names longer than 14 bytes cannot match, so they return null without a search.
  // 14 is the length of TimeToDateTime, the longest name in the catalogue.
  if (name.empty() || name.size() > 14) return nullptr;
  const std::vector<Keyword>& t = keywordTable();
  // Half-open search over [lo, hi); each pass halves the interval until a match or an empty
  // interval.
  size_t lo = 0, hi = t.size();
  while (lo < hi) {
    // mid always lies inside [lo, hi), so t[mid] is a valid entry.
    size_t mid = (lo + hi) / 2;
    // c < 0 means the table entry sorts before the name, so a match can only lie above mid.
    int c = compareNames(t[mid].name, name);
    // When several entries compare equal to the name, any one of them may be returned.
    if (c == 0) return &t[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Null once the interval is empty without a match.
  return nullptr;
}

// Turns a group and code back into a name, preferring the English spelling: group 207, code 35
// gives "LeftStr", although "Links" has the same pair.
const char* englishName(uint8_t group, uint8_t code) {
  // First pass: the first English entry in catalogue order with this group and code.
  for (const Keyword& k : kKeywords)
    if (k.group == group && k.code == code && k.language == kEnglish) return k.name;
  // Second pass, for pairs with no English name: group 0, code 211 has only the German "Alles",
  // which this pass returns.
  for (const Keyword& k : kKeywords)
    if (k.group == group && k.code == code) return k.name;
  // Null when no entry has the pair at all. Each call scans the catalogue linearly, up to twice.
  return nullptr;
}

// Returns the star-function code for an exact, case-sensitive match, or 0 when none matches.
// string_view::compare orders raw bytes, so "isstar" does not find "ISSTAR".
uint8_t findStarFunction(std::string_view name) {
  // A table of four names, searched in order of their spelling.
  size_t lo = 0, hi = std::size(kStarNames);
  // Trace for "STARNUM": lo 0, hi 4, mid 2 finds "PUTSTARS" below it, so lo becomes 3; mid 3 then
  // matches and 4 is returned.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    // A negative c means the table name sorts before the searched name, so the search moves above
    // mid.
    int c = std::string_view(kStarNames[mid]).compare(name);
    // The code is the index plus one, which leaves 0 free to mean "not found".
    if (c == 0) return static_cast<uint8_t>(mid + 1);
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // 0: no star function has that spelling.
  return 0;
}

// Inverse of findStarFunction: codes 1..4 give their names, and 0 or anything above 4 gives null.
const char* starFunctionName(uint8_t code) {
  // code - 1 is used only after the range check, so code 0 never indexes before the array.
  return code >= 1 && code <= std::size(kStarNames) ? kStarNames[code - 1] : nullptr;
}

}  // namespace vln::expr
