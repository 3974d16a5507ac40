// Result codes of the exports and the engine's error numbers with their
// message texts; the process-wide last error; the failure that travels to
// the export guard.
#pragma once

#include <cstdint>
#include <string>

#include "vlneng51.h"

namespace vln {

// Result codes (negative = failure), named after the interface's VLN_ERR_*
// codes, which they take their values from.
inline constexpr int16_t kOk = VLN_OK;
inline constexpr int16_t kCouldNotOpenTable = VLN_ERR_OPEN_TABLE;
inline constexpr int16_t kOutOfMemory = VLN_ERR_OUT_OF_MEMORY;
inline constexpr int16_t kCouldNotOpenModule = VLN_ERR_OPEN_MODULE;
inline constexpr int16_t kRecordInvalid = VLN_ERR_RECORD_INVALID;
inline constexpr int16_t kInvalidExpression = VLN_ERR_INVALID_EXPRESSION;
inline constexpr int16_t kUnknownColumn = VLN_ERR_UNKNOWN_COLUMN;
inline constexpr int16_t kNoRecord = VLN_ERR_NO_RECORD;
inline constexpr int16_t kInvalidPassword = VLN_ERR_INVALID_PASSWORD;
inline constexpr int16_t kCouldNotCreate = VLN_ERR_CREATE_RELATION;
inline constexpr int16_t kInvalidAccess = VLN_ERR_INVALID_ACCESS;
inline constexpr int16_t kNoSuchIndex = VLN_ERR_NO_SUCH_INDEX;
inline constexpr int16_t kInvalidRelation = VLN_ERR_INVALID_RELATION;
inline constexpr int16_t kInvalidIndexDefinition = VLN_ERR_INVALID_INDEX_DEF;
inline constexpr int16_t kWrongContext = VLN_ERR_WRONG_CONTEXT;
inline constexpr int16_t kCouldNotDelete = VLN_ERR_DELETE_RECORD;
inline constexpr int16_t kRestructureFailed = VLN_ERR_RESTRUCTURE;
inline constexpr int16_t kNoRecordIdColumn = VLN_ERR_NO_RECORD_ID;
inline constexpr int16_t kWrongDataType = VLN_ERR_WRONG_TYPE;
inline constexpr int16_t kCouldNotWrite = VLN_ERR_WRITE_RECORD;
inline constexpr int16_t kNotUnique = VLN_ERR_NOT_UNIQUE;
inline constexpr int16_t kIndexInUse = VLN_ERR_INDEX_IN_USE;
inline constexpr int16_t kReadOnly = VLN_ERR_READ_ONLY;
inline constexpr int16_t kRecordLocked = VLN_ERR_RECORD_LOCKED;
inline constexpr int16_t kIndexNotAvailable = VLN_ERR_INDEX_NOT_AVAILABLE;
inline constexpr int16_t kRecordNull = VLN_ERR_RECORD_NULL;
inline constexpr int16_t kRecordUnchanged = VLN_ERR_RECORD_UNCHANGED;
inline constexpr int16_t kNoProcedure = VLN_ERR_NO_PROCEDURE;
inline constexpr int16_t kNoModule = VLN_ERR_NO_MODULE;
inline constexpr int16_t kProcedureExists = VLN_ERR_PROCEDURE_EXISTS;
inline constexpr int16_t kBadIdentifier = VLN_ERR_BAD_IDENTIFIER;
inline constexpr int16_t kBadSearchCondition = VLN_ERR_SEARCH_CONDITION;
inline constexpr int16_t kAlreadyOpen = VLN_ERR_ALREADY_OPEN;
inline constexpr int16_t kQueryInvalid = VLN_ERR_QUERY_INVALID;
inline constexpr int16_t kAlreadyLocked = VLN_ERR_ALREADY_LOCKED;
inline constexpr int16_t kCannotDeleteIndex = VLN_ERR_DELETE_INDEX;
inline constexpr int16_t kCouldNotClose = VLN_ERR_CLOSE_RELATION;
inline constexpr int16_t kInvalidEquateJoin = VLN_ERR_EQUATE_JOIN;
inline constexpr int16_t kCouldNotDeleteRelation = VLN_ERR_DELETE_RELATION;
inline constexpr int16_t kRelTableNotFound = VLN_ERR_REL_TABLE_NOT_FOUND;
inline constexpr int16_t kEngineError = VLN_ERR_ENGINE;
inline constexpr int16_t kInvalidTableHandle = VLN_ERR_INVALID_TABLE;
inline constexpr int16_t kInternalError = VLN_ERR_INTERNAL;
inline constexpr int16_t kInvalidStatement = VLN_ERR_INVALID_STATEMENT;
inline constexpr int16_t kReadError = VLN_ERR_READ;
inline constexpr int16_t kUnspecified = VLN_ERR_UNSPECIFIED;
inline constexpr int16_t kExportFailed = VLN_ERR_EXPORT;
inline constexpr int16_t kImportFailed = VLN_ERR_IMPORT;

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
  errException = 123,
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

// A failure on its way to the export guard (interface/guard.h), which
// records its error as the last error and returns its result code.  It
// carries the error number and the text argument of its message; errorNo 0
// means that the step which gave up recorded its cause itself.
struct Failure {
  int16_t result = kInternalError;
  int errorNo = 0;
  std::string argument;
};
[[noreturn]] void fail(int16_t result, int errorNo, const std::string& argument);
// Gives up after a step that recorded its cause itself.
[[noreturn]] void fail(int16_t result);
// Records a failure's error as the last error and returns its result code:
// what the export guard does with it, and what an operation does that goes
// on after a failed step (so that this failure is the one reported).
int16_t recordFailure(const Failure& failure);

}  // namespace vln
