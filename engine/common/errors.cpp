/*
 * Keeps one shared last-error state for the engine and turns error numbers and result codes into
 * texts. Failing code calls fail(), which throws a Failure; whoever catches it passes it to
 * recordFailure(), which records the error number and returns the result code. record() fills the
 * code and message from the message table for numbers 1 to 153, or from a user callback for
 * numbers from 1000 up. An argument stored earlier with setErrorArgument() is used by
 * recordError(int) for messages with a "%s" placeholder. resultText() is a separate lookup for the
 * result codes themselves.
 */
#include "common/errors.h"

#include <cstdio>
#include <cstring>

namespace vln {
namespace {

// One entry of the result-code table, which resultText() searches linearly.
struct ResultText {
  int32_t code;
  const char* text;
};
// One entry of the engine message table, keyed by the positive error number; messageText() returns
// the first entry that matches.
struct MessageText {
  int errorNo;
  const char* text;
};

// Result codes and their texts (1 stands for every code not listed).
const ResultText kResultTexts[] = {
    {1, "Unknown error"},
    {VLN_OK, "No error"},
    {VLN_ERR_OPEN_TABLE, "Could not open table"},
    {VLN_ERR_OUT_OF_MEMORY, "Out of memory"},
    {VLN_ERR_OPEN_MODULE, "Could not open module"},
    {VLN_ERR_RECORD_INVALID, "Record is invalid"},
    {VLN_ERR_INVALID_EXPRESSION, "Invalid expression"},
    {VLN_ERR_UNKNOWN_COLUMN, "Unknown table column"},
    {VLN_ERR_NO_RECORD, "The record does not exist"},
    {VLN_ERR_INVALID_PASSWORD, "Invalid password"},
    {VLN_ERR_CREATE_RELATION, "Could not create relation"},
    {VLN_ERR_INVALID_ACCESS, "Invalid access"},
    {VLN_ERR_NO_SUCH_INDEX, "The index given does not exist"},
    {VLN_ERR_INVALID_RELATION, "Invalid relation handle"},
    {VLN_ERR_INVALID_INDEX_DEF, "Invalid index definition"},
    {VLN_ERR_WRONG_CONTEXT, "Function can not be called in this context"},
    {VLN_ERR_DELETE_RECORD, "Could not delete record"},
    {VLN_ERR_RESTRUCTURE, "Restructuring relation failed"},
    {VLN_ERR_NO_RECORD_ID, "Relation does not have a record id column"},
    {VLN_ERR_WRONG_TYPE, "Column has not the correct data type"},
    {VLN_ERR_WRITE_RECORD, "Could not write record to table"},
    {VLN_ERR_NOT_UNIQUE, "Record hurts index uniqueness"},
    {VLN_ERR_INDEX_IN_USE, "The index is still in use"},
    {VLN_ERR_READ_ONLY, "The relation is read only"},
    {VLN_ERR_RECORD_LOCKED, "The record is locked by another application"},
    {VLN_ERR_INDEX_NOT_AVAILABLE, "Index is not available"},
    {VLN_ERR_RECORD_NULL, "Record is null"},
    {VLN_ERR_RECORD_UNCHANGED, "Record is unchanged"},
    {VLN_ERR_NO_PROCEDURE, "The procedure does not exist"},
    {VLN_ERR_NO_MODULE, "The module does not exist"},
    {VLN_ERR_PROCEDURE_EXISTS, "The procedure already exists"},
    {VLN_ERR_BAD_IDENTIFIER, "The identifier is not a valid Vorlane identifier"},
    {VLN_ERR_SEARCH_CONDITION, "Search-condition is invalid"},
    {VLN_ERR_ALREADY_OPEN, "The relation is already open"},
    {VLN_ERR_QUERY_INVALID, "The query is not valid"},
    {VLN_ERR_ALREADY_LOCKED, "Relation is already locked"},
    {VLN_ERR_DELETE_INDEX, "Cannot delete index"},
    {VLN_ERR_CLOSE_RELATION, "Could not close relation"},
    {VLN_ERR_EQUATE_JOIN, "Invalid equate join"},
    {VLN_ERR_DELETE_RELATION, "Could not delete relation"},
    {VLN_ERR_REL_TABLE_NOT_FOUND, "Relation table (*.rel) not found"},
    {VLN_ERR_ENGINE, "Error in Vorlane Engine"},
    {VLN_ERR_INVALID_TABLE, "The table handle is invalid"},
    {VLN_ERR_INTERNAL, "Internal error"},
    {VLN_ERR_INVALID_STATEMENT, "The statement handle is invalid"},
    {VLN_ERR_READ, "Error while reading from table"},
    {VLN_ERR_UNSPECIFIED, "Unspecified error"},
    {VLN_ERR_EXPORT, "Export failed"},
    {VLN_ERR_IMPORT, "Import failed"},
};

// Engine messages by error number (message number = 999 + error number).
const MessageText kMessages[] = {
    {1, "Cannot open table"},
    {2, "Error while reading from file"},
    {3, "Error while writing to file"},
    {4, "Error while creating index"},
    {5, "Error while deleting index"},
    {6, "Index not found"},
    {7, "Error in search-condition"},
    {8, "Import error"},
    {9, "Error in output format"},
    {10, "Error while closing file"},
    {11, "Index key size must not exceed 256 bytes"},
    {12, "Error while opening index"},
    {13, "Index does not match table"},
    {14, "Not a data field"},
    {15, "Invalid subdirectory"},
    {16, "Invalid table link"},
    {17, "Relation handle already used"},
    {18, "No file in current directory"},
    {19, "Record not found"},
    {20, "Module not found"},
    {21, "Error in header"},
    {22, "Index file already exists"},
    {23, "Index already open"},
    {24, "Printer not ready"},
    {25, "Syntax error"},
    {26, "Invalid file name"},
    {27, "Error in footer"},
    {28, "Index description is damaged"},
    {29, "Wrong program file version"},
    {30, "Duplicate entry"},
    {31, "Cannot open memo file"},
    {32, "Memo not allowed here"},
    {33, "Error while writing to memo file"},
    {34, "Illegal operation"},
    {35, "Table is already open"},
    {36, "Invalid access"},
    {37, "File not found or access denied"},
    {38, "Wrong key"},
    {39, "Error in include file"},
    {40, "There is no linked record"},
    {41, "Expression not complete"},
    {42, "Operator not allowed for operand"},
    {43, "Real overflow"},
    {44, "Type mismatch: %s"},
    {45, "Invalid character %s"},
    {46, "%s is not a valid number"},
    {47, "Not used"},
    {48, "Logical operand missing"},
    {49, "Illegal operand"},
    {50, "Unknown identifier: %s"},
    {51, "Array variable expected"},
    {52, "Unknown error: %s"},
    {53, "Too many variables"},
    {54, "'=' missing"},
    {55, "Number expected"},
    {56, "\"%s\" expected"},
    {57, "Invalid table structure"},
    {58, "Table name expected"},
    {59, "Too many table columns"},
    {60, "Expression too complex"},
    {61, "Not a number range"},
    {62, "Error in expression"},
    {63, "Cannot open table"},
    {64, "Not an ADL table"},
    {65, "Table not found for L(NAME) or R(NAME)"},
    {66, "More than 8 pages"},
    {67, "Number of indexes per table exceeds the maximum of 15"},
    {68, "Selection is empty"},
    {69, "Missing formula"},
    {70, "Area not defined"},
    {71, "Duplicate identifier"},
    {72, "Table file already exists"},
    {73, "Too many relation fields"},
    {74, "Up to 15 digits allowed"},
    {75, "String too long"},
    {76, "More than one auto increment field"},
    {77, "Not enough place holders"},
    {78, "Too many place holders"},
    {79, "Right margin too small"},
    {80, "More than one standard indexes"},
    {81, "Range overflow"},
    {82, "Illegal command"},
    {83, "Data field not found: %s"},
    {84, "No standard index defined"},
    {85, "Definition missing"},
    {86, "Invalid area sequence"},
    {87, "Invalid access"},
    {88, "Table \"%s\" not open"},
    {89, "Variable expected"},
    {90, "Error while writing index"},
    {91, "Error while reading index"},
    {92, "End of subreport not found"},
    {93, "Keyword not allowed in current area"},
    {94, "Cannot open more than 62 tables at the same time"},
    {95, "Index is damaged"},
    {96, "<until> expected"},
    {97, "<end> expected"},
    {98, "Invalid index specification \"%s\""},
    {99, "Not enough memory"},
    {101, "Local procedures not permitted"},
    {102, "<endproc> missing"},
    {103, "Table is in use by another application"},
    {104, "Network operation canceled"},
    {105, "Record is being edited by another user"},
    {106, "Error in login"},
    {107, "IPX not installed"},
    {108, "Timeout"},
    {109, "Unknown network error"},
    {110, "Locking error"},
    {111, "Cannot open Blob file"},
    {112, "Memo file is damaged"},
    {113, "Blob file is damaged"},
    {114, "Operation canceled"},
    {115, "No write access to file"},
    {116, "Index is in use"},
    {117, "Invalid table structure"},
    {118, "Fatal error while executing external procedure %s"},
    {119, "External procedure not found: %s"},
    {120, "Cannot inititialize ODBC"},
    {121, "Cannot open ODBC data source"},
    {122, "Error in SQL query"},
    {123, "Exception in VLN Engine"},
    {124, "Old version of table file"},
    {125, "Cannot assign to constant"},
    {126, "'.' must be preceeded by an object"},
    {127, "Array to large (up to 2 GB allowed)"},
    {128, "Full-text search condition contains an error"},
    {129, "The version of the dBase file is unknown."},
    {130, "The file is in use by another user"},
    {131, "Cannot open file %s"},
    {132, "Unknown class %s"},
    {133, "Invalid object reference"},
    {134, "Table file header is corrupt"},
    {135, "Error in libarary call: %s"},
    {136, "Unbekanntes Klassen-Element"},
    {137, "\"%s\" ist not a valid date"},
    {138, "Language driver %s cannot be found or does not match specification"},
    {139, "The argument of an aggregate must be a numeric expression"},
    {140, "\"%s\" is not a valid time"},
    {141, "Permission denied to create file %s"},
    {142, "Permission denied to read file %s"},
    {143, "Field size of field \"%s\" is zero"},
    {144, "Unknown field type %s"},
    {145, "Indication for AutoInc field \"%s\" undefined"},
    {146, "Invalid join \"%s\""},
    {147, "All tables within one session must use the same language driver"},
    {148, "\"%s\" is not a valid value"},
    {149, "Permission denied to create an index"},
    {150, "Too many values in list"},
    {151, "Equate join has exactly one table on each side of the ="},
    {152, "DBase III files unable to hold this data structure"},
    {153, "External table error: %s"},
};

// Holds the last recorded error (code and message, with the code stored as the negated error
// number), the pending argument for "%s", the user callback for numbers from 1000 up, and the
// expression error. One instance is shared by every function below.
struct ErrorState {
  int16_t code = 0;
  std::string message;
  std::string argument;
  UserErrorFn userFn = nullptr;
  ExpressionError expr;
};

// Creates the single static ErrorState on first use, so no caller depends on the order in which
// globals are initialised.
ErrorState& state() {
  static ErrorState s;
  return s;
}

// Replaces only the first "%s" with the argument. For example, "Unknown identifier: %s" with "x"
// gives "Unknown identifier: x".
std::string formatMessage(const char* format, const std::string& argument) {
  // Every message has at most one "%s"; a text without one is used as it stands.
  std::string out;
  const char* p = std::strstr(format, "%s");
  // A format without a placeholder is returned whole, and the argument is ignored.
  if (!p) return format;
  out.assign(format, p - format);
  out += argument;
  out += p + 2;
  return out;
}

// Fallback used by record() when no user callback is set. The code it receives is already
// negative, so error number 1000 prints as "Error -1000 (...)".
void defaultUserError(int32_t code, char* buffer, int32_t maxLength) {
  // The buffer size passed is maxLength + 1. With record()'s 255 that is 256, exactly its buffer,
  // so the text plus its terminator always fits.
  std::snprintf(buffer, static_cast<size_t>(maxLength) + 1,
                "Error %d (GetUserErrMsg callback not available).", code);
}

// Sets the last error from an error number. The code is always replaced, but the message changes
// only in the two ranges below.
void record(int errorNo, const std::string& argument) {
  ErrorState& s = state();
  // Stored negative: error number 19 becomes code -19.
  s.code = static_cast<int16_t>(-errorNo);
  if (errorNo >= 1 && errorNo <= 153) {
    // The message numbers run from 1 to 153 with 100 absent, so messageText() may return null
    // here.
    if (const char* fmt = messageText(errorNo)) s.message = formatMessage(fmt, argument);
  } else if (errorNo >= 1000) {
    char buf[256] = {0};
    // A callback installed through setUserErrorFunction() takes precedence over the default text.
    UserErrorFn fn = s.userFn ? s.userFn : defaultUserError;
    fn(-errorNo, buf, 255);
    // Forces termination in case the callback filled all 255 characters without writing one.
    buf[255] = 0;
    s.message = buf;
  }
  // Caps the message at 255 characters, the same limit that setErrorArgument() applies to the
  // argument.
  if (s.message.size() > 255) s.message.resize(255);
}

}  // namespace

// Starts from "Unknown error" and scans the whole table, so a code that is not listed, such as
// 12345, keeps that text. If a code appears more than once, the last entry wins.
const char* resultText(int32_t code) {
  const char* text = "Unknown error";
  for (const ResultText& r : kResultTexts)
    if (r.code == code) text = r.text;
  return text;
}

// Returns null when the number has no entry, for example 100 or 154.
const char* messageText(int errorNo) {
  for (const MessageText& m : kMessages)
    if (m.errorNo == errorNo) return m.text;
  return nullptr;
}

void recordError(int errorNo, const std::string& argument) { record(errorNo, argument); }
// Uses the argument stored by an earlier setErrorArgument(), so that call must come first when the
// message contains "%s".
void recordError(int errorNo) { record(errorNo, state().argument); }
// Truncates to 255 characters. The argument stays stored until it is set again; clearLastError()
// does not reset it.
void setErrorArgument(const std::string& argument) {
  state().argument = argument.size() > 255 ? argument.substr(0, 255) : argument;
}
const std::string& errorArgument() { return state().argument; }

int16_t lastErrorCode() { return state().code; }
const std::string& lastErrorMessage() { return state().message; }
// Resets only the code and message; the argument, callback and expression error are left as they
// are.
void clearLastError() {
  state().code = 0;
  state().message.clear();
}
void setUserErrorFunction(UserErrorFn fn) { state().userFn = fn; }
ExpressionError& expressionError() { return state().expr; }

// Never returns. The Failure carries everything recordFailure() later needs, so no state is
// changed when it is thrown.
void fail(int16_t result, int errorNo, const std::string& argument) { throw Failure{result, errorNo, argument}; }
// Throws without an error number, so recordFailure() will return the result code and leave the
// last error untouched.
void fail(int16_t result) { throw Failure{result, 0, std::string()}; }

// Records only when an error number is set, then returns the result code for the caller to pass
// on. For example, Failure{r, 19, ""} sets code -19 and message "Record not found" and returns r.
int16_t recordFailure(const Failure& failure) {
  if (failure.errorNo != 0) recordError(failure.errorNo, failure.argument);
  return failure.result;
}

}  // namespace vln
