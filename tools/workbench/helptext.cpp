/*
 * Holds each help page as a fixed list of lines and hands one out by topic. helpPage walks kPages
 * and returns the first page whose name equals the topic; any other topic falls back to
 * kCommandList. Both tables are namespace-scope objects whose lines are views of string literals,
 * so a returned reference and the views in it stay valid for the whole run. Each line is already
 * indented by two blanks, so callers print the lines as they are.
 */
#include "helptext.h"

#include <utility>

namespace vlnwkb {

namespace {

using Page = std::vector<std::string_view>;

// Shared line put before the sample call on every page except fielddesc, which has its own
// "Examples:" line; the pages hold views of this one literal.
constexpr std::string_view kExample = "  Example:";

// Page for a missing or unknown topic. Each command name listed here is also a topic of kPages,
// and fielddesc is a further topic that is not a command.
const Page kCommandList = {
    "  Abbreviations are not allowed. The commands are:",
    "  altertable    Modifies an existing table.",
    "  bye           Ends the vlnwkb session.",
    "  cd            Changes the current directory.",
    "  debug         Toggles debug mode. (Debug mode prints log messages.)",
    "  delindex      Deletes an index from a table.",
    "  deltable      Deletes all files of a table.",
    "  help          Prints this list of commands.",
    "  newftindex    Create a new full text index for a table.",
    "  newindex      Creates a new index for a table.",
    "  newtable      Creates a new table.",
    "  pwd           Prints current working directory.",
    "  show          Shows a rough preview of the table.",
    "  rename        Renames a table.",
    "  repair        Rebuilds a table and all its indexes.",
    "  tableinfo     Shows the description of a table.",
    "  Type help <cmd> to get more specific help for a command.",
    "  Note: You may also use vlnwkb in batch mode by appending the command directly",
    "  to the call. Example:",
    "  vlnwkb tableinfo mytable",
};

// Topics in the order they are compared.
const std::pair<std::string_view, Page> kPages[] = {
    {"altertable",
     {
         "  altertable <table> [-p<password>] [-k<key>] <changes>",
         "  <password> requires password for opening table.",
         "  <key> encrypts table with given key (1..4294967295).",
         "  <changes> is a comma separated list of modifications:",
         "  <c>=               deletes column c (one-based)",
         "  <c>=<fielddesc>    modifies column c to <fielddesc>",
         "  n[<c>]=<fielddesc> inserts a new column with the given structure at position c",
         "  The format of <fielddesc> is the same as for the newtable command. Type",
         "  'help fielddesc' to get detailed information.",
         kExample,
         "  vlnwkb> altertable tt.dat 3=S80Name,5=,n=FAmount",
     }},
    {"bye", {"  bye", kExample, "  vlnwkb> bye"}},
    {"cd", {"  cd <directory>", kExample, "  vlnwkb> cd mydirectory"}},
    {"debug", {"  debug", kExample, "  vlnwkb> debug"}},
    {"deltable", {"  deltable <table>", kExample, "  vlnwkb> deltable data/mytable"}},
    {"delindex",
     {
         "  delindex <table> <index>",
         "  <index> is the name of the index without path information.",
         kExample,
         "  vlnwkb> delindex data/table1.dat t1byage.ind",
     }},
    {"fielddesc",
     {
         "  The syntax of a field descriptor is: <type><modifier><name>",
         "  <type> is a one character column type identifier.",
         "  <modifier> defines length, nullability and other special properties.",
         "    For numeric columns 0 defines a field that can be empty/null.",
         "  <name> is the field name and consists of characters, digits, -, _:",
         "    S<length><name>      Alphanumeric field of length <length>",
         "    H[0]<name>           Small Integer (-32768..32767)",
         "    I[0]<name>           Long Integer (\x96"
         "2147483648..2147483647)",
         "    F[0]<name>           Floating number",
         "    B[0]<name>           Byte (-128..+127)",
         "    J[0]<name>           Boolean",
         "    D[0]<name>           Date",
         "    A'<values>'<name>    Enumeration field containing one of the given values",
         "    L'<table>'<name>     Link field pointing to the given target table",
         "    Z[0]<name>           Time",
         "    M<name>              Memo",
         "    N'<idinfo>'<name>  Record id (counter), IdInfo is the definition of a secondary index related to the "
         "record id.",
         "    P<name>              Picture field containing large binary objects",
         "    R'<table>'<name>   Relation building a m:n relation to target table <table>",
         "  Examples:",
         "    S255Town; HCount; I0Number; F0Av-Weight; JMarried; A'male,female'Sex;",
         "    N'LastName,FirstName'RecordId; L'COMPANIES'Company",
     }},
    {"help", {"  help <commmand>", kExample, "  vlnwkb> help tableinfo"}},
    {"newftindex",
     {
         "  newftindex <table> <index table> <relation field> <columns>",
         "  Creates a new full-text index for the table.",
         "  <index table> is a Vorlane table whose first column is alphanumeric.",
         "  <relation field> is a relation field in <table> that connects to <index table>.",
         "  <columns> is a comma-separated list of alphanumeric columns of <table>,",
         "    that are to be searched for the full-text index.",
         kExample,
         "  vlnwkb> newftindex books words keywords title,content",
     }},
    {"newindex",
     {
         "  newindex <table> <index> <definition>",
         "  <index> is the name of the index without path",
         "  <definition> is a list of table column names that make up the index",
         kExample,
         "  vlnwkb> newindex animals animalsbynameandcountry Name,Country",
     }},
    {"newtable",
     {
         "  newtable <table> [-p<password>] [-k<key>] <fielddesc>{,<fielddesc>}",
         "  <password> requires password for opening table.",
         "  <key> encrypts table with given key (1..4294967295).",
         "  <fielddesc> contains the description for a table column. The field",
         "    descriptions are separated by commas without any white spaces:",
         "    S=Alphanumeric, H=SmallInt, I=Integer, F=Float, B=Byte, J=Bool,",
         "    D=Date, A=Enum, L=Link, Z=Time, M=Memo, P=Blob, R=Relation",
         "    A more detailed description of field descriptors is obtained with",
         "    'help fielddesc'.",
         "  Note: You should always include a record id in your tables for an automatic",
         "    primary index and for easy linking.",
         kExample,
         "  vlnwkb> newtable animals S40Name,F0Weight,A'Land,Water,Air'Area,PPicture,",
         "    MDescription,N'Name'RecordId",
     }},
    {"pwd", {"  pwd", kExample, "  vlnwkb> pwd"}},
    {"rename", {"  renambe <table> <newname>", kExample, "  vlnwkb> rename mytable yourtable"}},
    {"repair", {"  repair <table>", kExample, "  vlnwkb> repair mytable"}},
    {"show", {"  show <table>", kExample, "  vlnwkb> show mytable"}},
    {"tableinfo",
     {
         "  tableinfo <table>",
         "  prints a list of field specifications and index definitions. The field",
         "  specifications are listed in the description of the newtable command.",
         kExample,
         "  vlnwkb> tableinfo animals",
     }},
};

}  // namespace

// A linear scan over the sixteen entries of kPages. The first exact match wins, so a later entry
// with the same name would never be shown.
const std::vector<std::string_view>& helpPage(std::string_view topic) {
  // The comparison is exact and case-sensitive: "Help" or the prefix "new" find no page and fall
  // through to the command list.
  for (const auto& [name, page] : kPages)
    if (name == topic) return page;
  // kCommandList lives for the whole program, so the reference outlives the call; cmdHelp prints
  // it line by line.
  return kCommandList;
}

}  // namespace vlnwkb
