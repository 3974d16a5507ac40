// Result codes of the exports and the engine's error numbers with their
// message texts; the process-wide last error.
#pragma once

#include <cstdint>
#include <string>

namespace vln {

// Result codes (negative = failure).
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kCouldNotOpenTable = -1;
inline constexpr int16_t kOutOfMemory = -2;
inline constexpr int16_t kCouldNotOpenModule = -3;
inline constexpr int16_t kRecordInvalid = -5;
inline constexpr int16_t kInvalidExpression = -7;
inline constexpr int16_t kUnknownColumn = -10;
inline constexpr int16_t kNoRecord = -11;
inline constexpr int16_t kInvalidPassword = -12;
inline constexpr int16_t kCouldNotCreate = -14;
inline constexpr int16_t kInvalidAccess = -15;
inline constexpr int16_t kNoSuchIndex = -16;
inline constexpr int16_t kInvalidRelation = -17;
inline constexpr int16_t kInvalidIndexDefinition = -18;
inline constexpr int16_t kWrongContext = -19;
inline constexpr int16_t kCouldNotDelete = -20;
inline constexpr int16_t kRestructureFailed = -21;
inline constexpr int16_t kNoRecordIdColumn = -22;
inline constexpr int16_t kWrongDataType = -23;
inline constexpr int16_t kCouldNotWrite = -25;
inline constexpr int16_t kNotUnique = -26;
inline constexpr int16_t kIndexInUse = -27;
inline constexpr int16_t kReadOnly = -30;
inline constexpr int16_t kRecordLocked = -31;
inline constexpr int16_t kIndexNotAvailable = -32;
inline constexpr int16_t kRecordNull = -33;
inline constexpr int16_t kRecordUnchanged = -38;
inline constexpr int16_t kNoProcedure = -40;
inline constexpr int16_t kNoModule = -41;
inline constexpr int16_t kProcedureExists = -42;
inline constexpr int16_t kBadIdentifier = -43;
inline constexpr int16_t kBadSearchCondition = -44;
inline constexpr int16_t kAlreadyOpen = -45;
inline constexpr int16_t kQueryInvalid = -46;
inline constexpr int16_t kAlreadyLocked = -47;
inline constexpr int16_t kCannotDeleteIndex = -48;
inline constexpr int16_t kCouldNotClose = -49;
inline constexpr int16_t kInvalidEquateJoin = -50;
inline constexpr int16_t kCouldNotDeleteRelation = -51;
inline constexpr int16_t kRelTableNotFound = -52;
inline constexpr int16_t kEngineError = -100;
inline constexpr int16_t kInvalidTableHandle = -101;
inline constexpr int16_t kInternalError = -102;
inline constexpr int16_t kInvalidStatement = -104;
inline constexpr int16_t kReadError = -201;
inline constexpr int16_t kUnspecified = -203;
inline constexpr int16_t kExportFailed = -204;
inline constexpr int16_t kImportFailed = -205;

// Engine error numbers used by name in the code (the message table holds all).
enum ErrorNo : int {
  errCannotOpenTable = 1,
  errReadFile = 2,
  errWriteFile = 3,
  errCreateIndex = 4,
  errDeleteIndex = 5,
  errIndexNotFound = 6,
  errKeyTooLong = 11,
  errOpenIndex = 12,
  errIndexMismatch = 13,
  errNotDataField = 14,
  errRecordNotFound = 19,
  errHeader = 21,
  errIndexFileExists = 22,
  errSyntax = 25,
  errInvalidFileName = 26,
  errDuplicate = 30,
  errCannotOpenMemo = 31,
  errWriteMemo = 33,
  errIllegalOperation = 34,
  errTableAlreadyOpen = 35,
  errInvalidAccess = 36,
  errFileNotFound = 37,
  errWrongKey = 38,
  errExprIncomplete = 41,
  errTypeMismatch = 44,
  errNotANumber = 46,
  errInvalidStructure = 57,
  errExprTooComplex = 60,
  errNotNumberRange = 61,
  errAreaNotDefined = 70,
  errTableFileExists = 72,
  errTooManyRelationFields = 73,
  errStringTooLong = 75,
  errMoreThanOneAutoInc = 76,
  errRangeOverflow = 81,
  errInvalidAccess2 = 87,
  errWriteIndex = 90,
  errReadIndex = 91,
  errTooManyTables = 94,
  errIndexDamaged = 95,
  errInvalidIndexSpec = 98,
  errNotEnoughMemory = 99,
  errTableInUse = 103,
  errRecordEdited = 105,
  errLogin = 106,
  errNoIpx = 107,
  errTimeout = 108,
  errUnknownNetwork = 109,
  errLocking = 110,
  errCannotOpenBlob = 111,
  errMemoDamaged = 112,
  errBlobDamaged = 113,
  errCanceled = 114,
  errNoWriteAccess = 115,
  errInvalidStructure2 = 117,
  errOdbcInit = 120,
  errOldVersion = 124,
  errSharingViolation = 130,
  errCannotOpenFile = 131,
  errHeaderCorrupt = 134,
  errInvalidDate = 137,
  errLanguageDriver = 138,
  errInvalidTime = 140,
  errPermissionCreate = 141,
  errPermissionRead = 142,
  errFieldSizeZero = 143,
  errUnknownFieldType = 144,
  errAutoIncUndefined = 145,
  errSameLanguageDriver = 147,
  errInvalidValue = 148,
  errPermissionIndex = 149,
};

// Text of a result code; "Unknown error" when the code is not in the table.
const char* resultText(int32_t code);
// Message format of an error number (1..153), nullptr when none.
const char* messageText(int errorNo);

// Record error k with an explicit text argument.
void recordError(int errorNo, const std::string& argument);
// Record error k with the current error argument of the engine state.
void recordError(int errorNo);
// Sets the error argument that the next implicit recordError inserts.
void setErrorArgument(const std::string& argument);
const std::string& errorArgument();

int16_t lastErrorCode();
const std::string& lastErrorMessage();
void clearLastError();

// The user error-message function (error numbers 1000 and above).
using UserErrorFn = void (*)(int32_t code, char* buffer, int32_t maxLength);
void setUserErrorFunction(UserErrorFn fn);

// Expression error record (filled by the compilers).
struct ExpressionError {
  std::string text;
  int16_t errorNo = 0;
  std::string text2;
  int16_t position = 0;  // 1-based
  uint8_t check = 0;
};
ExpressionError& expressionError();

// Thrown inside the engine after an error has been recorded; the export
// boundary turns it into its result code.
struct Failure {
  int16_t result;
};
[[noreturn]] void fail(int16_t result);
[[noreturn]] void fail(int16_t result, int errorNo, const std::string& argument);

// Copies text into a caller buffer of max characters plus a terminating zero.
void copyOut(const std::string& text, char* buffer, int32_t maxLength);
// Converts a caller string to an engine text of at most 255 characters.
std::string inText(const char* s);

}  // namespace vln
