/*
 * vlneng51.h - the Vorlane engine interface.
 *
 * The engine is used only through these functions.  Conventions:
 *  - Results: 0 or a positive value on success, a negative result code
 *    (VLN_ERR_*) on failure; VlnGetLastError tells the cause in detail.
 *  - Strings are zero-terminated 8-bit texts in code page 1252, at most 255
 *    characters (longer inputs are cut).  Output strings go into caller
 *    buffers: the caller passes a maximum character count n and the buffer
 *    holds n + 1 bytes; the engine writes at most n characters and a zero.
 *  - Relation handles (open tables) are 1..62, table handles (cursors) 1..50.
 *  - Booleans are 8-bit (0 = false, 1 = true).
 *  - The engine keeps its state per process and takes no thread locks: call
 *    it from one thread at a time.
 */
#ifndef VLNENG51_H
#define VLNENG51_H

#include <stddef.h>
#include <stdint.h>

#if defined(VLN_BUILDING_ENGINE)
#define VLN_API __attribute__((visibility("default")))
#else
#define VLN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------------- */
#define VLN_OK 0
#define VLN_ERR_OPEN_TABLE (-1)            /* Could not open table */
#define VLN_ERR_OUT_OF_MEMORY (-2)         /* Out of memory */
#define VLN_ERR_OPEN_MODULE (-3)           /* Could not open module */
#define VLN_ERR_RECORD_INVALID (-5)        /* Record is invalid */
#define VLN_ERR_INVALID_EXPRESSION (-7)    /* Invalid expression */
#define VLN_ERR_UNKNOWN_COLUMN (-10)       /* Unknown table column */
#define VLN_ERR_NO_RECORD (-11)            /* The record does not exist */
#define VLN_ERR_INVALID_PASSWORD (-12)     /* Invalid password */
#define VLN_ERR_CREATE_RELATION (-14)      /* Could not create relation */
#define VLN_ERR_INVALID_ACCESS (-15)       /* Invalid access */
#define VLN_ERR_NO_SUCH_INDEX (-16)        /* The index given does not exist */
#define VLN_ERR_INVALID_RELATION (-17)     /* Invalid relation handle */
#define VLN_ERR_INVALID_INDEX_DEF (-18)    /* Invalid index definition */
#define VLN_ERR_WRONG_CONTEXT (-19)        /* Function can not be called in this context */
#define VLN_ERR_DELETE_RECORD (-20)        /* Could not delete record */
#define VLN_ERR_RESTRUCTURE (-21)          /* Restructuring relation failed */
#define VLN_ERR_NO_RECORD_ID (-22)         /* Relation does not have a record id column */
#define VLN_ERR_WRONG_TYPE (-23)           /* Column has not the correct data type */
#define VLN_ERR_WRITE_RECORD (-25)         /* Could not write record to table */
#define VLN_ERR_NOT_UNIQUE (-26)           /* Record hurts index uniqueness */
#define VLN_ERR_INDEX_IN_USE (-27)         /* The index is still in use */
#define VLN_ERR_READ_ONLY (-30)            /* The relation is read only */
#define VLN_ERR_RECORD_LOCKED (-31)        /* The record is locked by another application */
#define VLN_ERR_INDEX_NOT_AVAILABLE (-32)  /* Index is not available */
#define VLN_ERR_RECORD_NULL (-33)          /* Record is null */
#define VLN_ERR_RECORD_UNCHANGED (-38)     /* Record is unchanged */
#define VLN_ERR_NO_PROCEDURE (-40)         /* The procedure does not exist */
#define VLN_ERR_NO_MODULE (-41)            /* The module does not exist */
#define VLN_ERR_PROCEDURE_EXISTS (-42)     /* The procedure already exists */
#define VLN_ERR_BAD_IDENTIFIER (-43)       /* The identifier is not a valid Vorlane identifier */
#define VLN_ERR_SEARCH_CONDITION (-44)     /* Search-condition is invalid */
#define VLN_ERR_ALREADY_OPEN (-45)         /* The relation is already open */
#define VLN_ERR_QUERY_INVALID (-46)        /* The query is not valid */
#define VLN_ERR_ALREADY_LOCKED (-47)       /* Relation is already locked */
#define VLN_ERR_DELETE_INDEX (-48)         /* Cannot delete index */
#define VLN_ERR_CLOSE_RELATION (-49)       /* Could not close relation */
#define VLN_ERR_EQUATE_JOIN (-50)          /* Invalid equate join */
#define VLN_ERR_DELETE_RELATION (-51)      /* Could not delete relation */
#define VLN_ERR_REL_TABLE_NOT_FOUND (-52)  /* Relation table (*.rel) not found */
#define VLN_ERR_ENGINE (-100)              /* Error in Vorlane Engine */
#define VLN_ERR_INVALID_TABLE (-101)       /* The table handle is invalid */
#define VLN_ERR_INTERNAL (-102)            /* Internal error */
#define VLN_ERR_INVALID_STATEMENT (-104)   /* The statement handle is invalid */
#define VLN_ERR_READ (-201)                /* Error while reading from table */
#define VLN_ERR_UNSPECIFIED (-203)         /* Unspecified error */
#define VLN_ERR_EXPORT (-204)              /* Export failed */
#define VLN_ERR_IMPORT (-205)              /* Import failed */

/* ---- column types ----------------------------------------------------------- */
#define VLN_FT_CHARACTER 0
#define VLN_FT_STRING 1
#define VLN_FT_SMALLINT 2
#define VLN_FT_FLOAT 3
#define VLN_FT_BYTE 4
#define VLN_FT_BOOLEAN 5
#define VLN_FT_DATE 6
#define VLN_FT_MEMO 7
#define VLN_FT_ENUM 8
#define VLN_FT_AUTOINC 9
#define VLN_FT_LINK 10
#define VLN_FT_BLOB 11
#define VLN_FT_RELATION 12
#define VLN_FT_TIME 13
#define VLN_FT_INTEGER 16
#define VLN_FT_DATETIME 17

/* column flags */
#define VLN_FF_EXPRESSION 0x01
#define VLN_FF_RANGE 0x02
#define VLN_FF_APPEND_ONLY 0x04
#define VLN_FF_NULLABLE 0x08

/* access rights of VlnRltnOpen */
#define VLN_ACCESS_APPEND 0x0001
#define VLN_ACCESS_EDIT 0x0002
#define VLN_ACCESS_DELETE 0x0004
#define VLN_ACCESS_INDEX 0x0008
#define VLN_ACCESS_EXCLUSIVE 0x0100
#define VLN_ACCESS_SHARED_WRITE 0xFEFF
#define VLN_ACCESS_READ_ONLY 0x0000

/* ---- exchange records (packed, little-endian) --------------------------------- */
#pragma pack(push, 1)

/* One column of VlnRltnCreate and VlnTableGetFieldSpec. */
typedef struct TVlnFieldDesc {
  int16_t fieldId;             /* identity for restructuring; not read by VlnRltnCreate */
  char name[41];               /* column name, up to 40 characters */
  uint8_t flags;               /* VLN_FF_* */
  char expression[256];        /* expression text, or range "min max" */
  char detail[256];            /* enum values "a,b,c"; record id index; link/relation target */
  int16_t type;                /* VLN_FT_* */
  int16_t length;              /* String: maximum length; Float: decimals */
  uint16_t lengthHigh;         /* AutoInc: with length the 32-bit initial counter */
} TVlnFieldDesc;

/* Description of an open table (VlnRltnGetInfo). */
typedef struct TVlnRelationInfo {
  char directory[128];
  char fileName[144];
  int32_t recordCount;
  int16_t columns;
  int16_t recordSize;
  int32_t tableFileSizeKB;
  int32_t totalSizeKB;
  uint8_t memoState;
  uint8_t blobState;
} TVlnRelationInfo;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(TVlnFieldDesc) == 562, "TVlnFieldDesc layout");
static_assert(offsetof(TVlnFieldDesc, name) == 2, "TVlnFieldDesc layout");
static_assert(offsetof(TVlnFieldDesc, flags) == 43, "TVlnFieldDesc layout");
static_assert(offsetof(TVlnFieldDesc, expression) == 44, "TVlnFieldDesc layout");
static_assert(offsetof(TVlnFieldDesc, detail) == 300, "TVlnFieldDesc layout");
static_assert(offsetof(TVlnFieldDesc, type) == 556, "TVlnFieldDesc layout");
static_assert(offsetof(TVlnFieldDesc, length) == 558, "TVlnFieldDesc layout");
static_assert(offsetof(TVlnFieldDesc, lengthHigh) == 560, "TVlnFieldDesc layout");
static_assert(sizeof(TVlnRelationInfo) == 290, "TVlnRelationInfo layout");
static_assert(offsetof(TVlnRelationInfo, recordCount) == 272, "TVlnRelationInfo layout");
static_assert(offsetof(TVlnRelationInfo, columns) == 276, "TVlnRelationInfo layout");
static_assert(offsetof(TVlnRelationInfo, tableFileSizeKB) == 280, "TVlnRelationInfo layout");
static_assert(offsetof(TVlnRelationInfo, memoState) == 288, "TVlnRelationInfo layout");
#else
_Static_assert(sizeof(TVlnFieldDesc) == 562, "TVlnFieldDesc layout");
_Static_assert(sizeof(TVlnRelationInfo) == 290, "TVlnRelationInfo layout");
#endif


/* Network parameters (VlnSetNetParams, VlnGetDefaultNetParams). */
#pragma pack(push, 1)
typedef struct TVlnNetParams {
  char networkDirectories[257];  /* list separated by blanks, commas or semicolons; "AUTO" = remote drives */
  char privateDirectory[128];
  int32_t userId;                /* must not be 0 for shared tables */
  char userName[41];
  char readOnlyDirectories[258];
} TVlnNetParams;

/* Description of an index (VlnIndexGetInfo). */
typedef struct TVlnIndexInfo {
  char fileName[144];
  int16_t keyLength;   /* without the record number */
  int16_t order;
  int16_t height;
  int32_t capacity;    /* order * 65534 */
  int16_t pageSize;
} TVlnIndexInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(TVlnNetParams) == 688, "TVlnNetParams layout");
static_assert(offsetof(TVlnNetParams, privateDirectory) == 257, "TVlnNetParams layout");
static_assert(offsetof(TVlnNetParams, userId) == 385, "TVlnNetParams layout");
static_assert(offsetof(TVlnNetParams, userName) == 389, "TVlnNetParams layout");
static_assert(offsetof(TVlnNetParams, readOnlyDirectories) == 430, "TVlnNetParams layout");
static_assert(sizeof(TVlnIndexInfo) == 156, "TVlnIndexInfo layout");
static_assert(offsetof(TVlnIndexInfo, capacity) == 150, "TVlnIndexInfo layout");
static_assert(offsetof(TVlnIndexInfo, pageSize) == 154, "TVlnIndexInfo layout");
#else
_Static_assert(sizeof(TVlnNetParams) == 688, "TVlnNetParams layout");
_Static_assert(sizeof(TVlnIndexInfo) == 156, "TVlnIndexInfo layout");
#endif

/* Progress of long operations: (done, total), first (0, total), about every
   hundredth step, last (total, total).  Returning 1 cancels where the
   operation allows it. */
typedef int16_t (*TVlnProgressFunc)(int32_t done, int32_t total);

/* Called once per column by VlnRltnCreate to fill the column's description. */
typedef void (*TVlnColumnFunc)(int16_t columnNo, TVlnFieldDesc* desc, void* userData);

/* ---- engine frame ----------------------------------------------------------- */
VLN_API int16_t VlnGetVersion(void);
VLN_API int16_t VlnGetErrorMsg(int32_t code, char* buffer, int32_t maxLength);
VLN_API int16_t VlnGetLastError(char* buffer, int16_t maxLength);
VLN_API int16_t VlnGetLastErrorPos(char* buffer, int16_t maxLength);
VLN_API uint8_t VlnGetErrorCheck(void);
VLN_API int16_t VlnPushState(void);
VLN_API int16_t VlnPopState(void);
VLN_API int16_t VlnSetSystemSettings(int16_t indexPageSize, int16_t blobBlockSize);
VLN_API void VlnSetProjectDir(const char* directory);
VLN_API void VlnEnableBreak(uint8_t flag);
VLN_API uint8_t VlnGetNumRelations(void);
VLN_API int16_t VlnGetRltnHdl(const char* fileName);
VLN_API int16_t VlnRltnGetName(int32_t relation, char* buffer, int16_t maxLength, uint8_t withExtension);
VLN_API int16_t VlnRltnGetDir(int32_t relation, char* buffer, int16_t maxLength);
VLN_API int16_t VlnRltnGetCountTables(int32_t relation);
VLN_API uint8_t VlnRltnIsAdlRltn(int32_t relation);
VLN_API int16_t VlnRltnClose(int32_t relation);
VLN_API int16_t VlnRltnCloseAll(void);
VLN_API int8_t VlnTableCreate(int32_t relation);
VLN_API int16_t VlnTableDelete(int32_t table);
VLN_API int16_t VlnTableGetRltnHdl(int32_t table);
VLN_API int16_t VlnTableGetRltnName(int32_t table, char* buffer, int16_t maxLength, uint8_t withExtension);
VLN_API int16_t VlnTableGetRltnVersion(int32_t table);
VLN_API int16_t VlnSetPrimaryTable(int32_t table);
/* Import from an ODBC data source.  This build carries no ODBC driver manager:
   the call fails with VLN_ERR_IMPORT and error 120. */
VLN_API int16_t VlnRltnImportFromOdbc(const char* dataSource, const char* user, const char* password,
                                      const char* sourceTable, const char* targetFile, int32_t key,
                                      void* progress, void* userData, uint8_t flags);

/* ---- table files -------------------------------------------------------------- */
VLN_API int16_t VlnRltnCreate(const char* fileName, const char* languageDriver, const char* password,
                              int32_t key, int16_t level, int16_t columnCount, TVlnColumnFunc columnFunc,
                              void* userData, int32_t previousRelation);
VLN_API int16_t VlnRltnOpen(const char* fileName, const char* password, int32_t key, uint16_t access);
VLN_API int32_t VlnRltnRecordCount(int32_t relation);
VLN_API void VlnRltnGetInfo(int32_t relation, TVlnRelationInfo* info);
VLN_API int16_t VlnDeleteDatFile(const char* fileName, const char* password, int32_t key);
VLN_API int16_t VlnRenameDatFile(const char* oldFileName, const char* newFileName, const char* password,
                                 int32_t key);
VLN_API int16_t VlnTableGetFieldSpec(int32_t table, int32_t columnNo, TVlnFieldDesc* desc);
VLN_API int16_t VlnTableGetNumFields(int32_t table);

/* ---- records through table handles ------------------------------------------- */
VLN_API int16_t VlnTableFirst(int32_t table);
VLN_API int16_t VlnTableLast(int32_t table);
VLN_API int16_t VlnTableMoveBy(int32_t table, int32_t count);
VLN_API int32_t VlnTableGetRecNo(int32_t table);
VLN_API int32_t VlnTableSetRecNo(int32_t table, int32_t recNo);
VLN_API int32_t VlnTableRecordCount(int32_t table);
VLN_API int16_t VlnTableIsSequenced(int32_t table);
VLN_API int16_t VlnTableSetAccess(int32_t table, const char* accessName, uint8_t keepMarks);
VLN_API int16_t VlnTableGetAccess(int32_t table, char* buffer, int16_t maxLength);
VLN_API int16_t VlnTableGetAccessIndex(int32_t table);
VLN_API int16_t VlnTableAppend(int32_t table);
VLN_API int16_t VlnTableAppendDuplicate(int32_t table);
VLN_API int16_t VlnTableAppendWithIDInfo(int32_t table, const char* keyText);
VLN_API int16_t VlnTableAppendConfirm(int32_t table);
VLN_API int16_t VlnTableAppendCancel(int32_t table);
VLN_API int16_t VlnTableEdit(int32_t table);
VLN_API int16_t VlnTableEditConfirm(int32_t table);
VLN_API int16_t VlnTableEditCancel(int32_t table);
VLN_API int16_t VlnTableStartCommit(int32_t table);
VLN_API int16_t VlnTableDeleteRecord(int32_t table);
VLN_API int16_t VlnTableEmpty(int32_t table);
VLN_API int16_t VlnTableGetStr(int32_t table, const char* column, char* buffer, int16_t maxLength);
VLN_API int16_t VlnTableGetPrevStr(int32_t table, const char* column, char* buffer, int16_t maxLength);
VLN_API int16_t VlnTableSetStr(int32_t table, const char* column, const char* text);
VLN_API int16_t VlnTableGetReal(int32_t table, const char* column, double* value);
VLN_API int16_t VlnTableGetRecord(int32_t table, void* buffer);
VLN_API int16_t VlnTableSetRecord(int32_t table, const void* buffer);
/* kind: 0 native, 1 32-bit integer, 2 double, 3 zero-terminated text, 4 length-prefixed text */
VLN_API int16_t VlnTableGetRecordField(int32_t table, const void* record, int32_t columnNo, int16_t kind,
                                       void* destination, int32_t maxLength, uint8_t* isNull);
VLN_API int16_t VlnTableSetRecordField(int32_t table, void* record, int32_t columnNo, int16_t kind,
                                       const void* value, uint8_t isNull);
VLN_API int16_t VlnTableGetRecordSize(int32_t table);
VLN_API int16_t VlnTableInitRecord(int32_t table, void* buffer);
VLN_API int16_t VlnTableGetFieldNo(int32_t table, const char* column);
VLN_API int16_t VlnTableGetDataType(int32_t table, int32_t columnNo);
VLN_API int16_t VlnTableGetEnumValue(int32_t table, int32_t columnNo, const char* text);
VLN_API int16_t VlnTableIsDirty(int32_t table);
VLN_API int16_t VlnTableIsDirtyRecord(int32_t table);
VLN_API int16_t VlnTableCanModify(int32_t table);
VLN_API int8_t VlnTableClone(int32_t table);
VLN_API int16_t VlnTableStartContinousRead(int32_t table);
VLN_API int16_t VlnTableEndContinousRead(int32_t table);
VLN_API void VlnTableRestore(int32_t table);
VLN_API void VlnTableAttach(int32_t table);
VLN_API int16_t VlnTableGetFormat(int32_t table, char* buffer, int16_t maxLength);
VLN_API int16_t VlnTableSetFormat(int32_t table, const char* format);
VLN_API int16_t VlnTableGetLine(int32_t table, char* buffer, int16_t maxLength);
VLN_API int16_t VlnTableGetMaxStrLen(int32_t table, const char* column);
VLN_API int16_t VlnTableIsInvalidStr(int32_t table, const char* column);
VLN_API int16_t VlnTableCalcFileSet(int32_t table);
VLN_API int16_t VlnTableSetRelationSet(int32_t table, int32_t lowHalf, int32_t highHalf);
VLN_API void VlnTableRegisterEmbeddedRltn(int32_t table, int32_t relation);

/* ---- multi-user control ------------------------------------------------------- */
VLN_API void VlnSetNetParams(const TVlnNetParams* params);
VLN_API int32_t VlnGetDefaultNetParams(TVlnNetParams* params);
VLN_API int16_t VlnGetNetMonitorInfo(int32_t table, int16_t* sessions, int16_t* waiting, int16_t* lockState,
                                     char* buffer, int32_t maxLength);
VLN_API int16_t VlnLogin(int32_t value);
VLN_API void VlnLogout(int32_t value);
VLN_API int16_t VlnTableLock(int32_t table, int16_t mode, uint8_t wait);
VLN_API int16_t VlnTableUnlock(int32_t table, int16_t mode);
VLN_API void VlnStopSend(void);
VLN_API void VlnContSend(void);
VLN_API int16_t VlnRegisterModifications(void);
VLN_API int16_t VlnTableStartProtected(int32_t table);
VLN_API int16_t VlnTableEndProtected(int32_t table);

/* ---- memo and blob transfer ----------------------------------------------------- */
VLN_API int32_t VlnTableInitGetMemo(int32_t table, const char* column);
VLN_API int32_t VlnTableGetMemoBlock(void* buffer, uint16_t length);
VLN_API void VlnTableDoneGetMemo(void);
VLN_API int16_t VlnTableInitPutMemo(int32_t table, const char* column);
VLN_API int32_t VlnTablePutMemoBlock(const void* data, uint16_t length);
VLN_API int16_t VlnTableDonePutMemo(int32_t table, const char* column);
VLN_API int32_t VlnTableInitGetBlob(int32_t table, const char* column);
VLN_API int32_t VlnTableGetBlobBlock(void* buffer, uint16_t length);
VLN_API void VlnTableDoneGetBlob(void);
VLN_API int16_t VlnTableInitPutBlob(int32_t table, const char* column, int32_t totalSize);
VLN_API int32_t VlnTablePutBlobBlock(const void* data, uint16_t length);
VLN_API int16_t VlnTableDonePutBlob(int32_t table, const char* column);

/* ---- indexes ----------------------------------------------------------------------- */
VLN_API int16_t VlnRltnCreateIndex(int32_t relation, const char* indexName, const char* description, uint8_t unique,
                                   TVlnProgressFunc progress);
VLN_API int16_t VlnRltnDeleteIndex(int32_t relation, const char* indexName);
VLN_API int16_t VlnRltnRefreshIndex(int32_t relation, const char* indexName, TVlnProgressFunc progress);
VLN_API int16_t VlnRltnGetIndexNames(int32_t relation, char* buffer, int16_t maxLength);
VLN_API int16_t VlnRltnGetIndexDesc(int32_t relation, const char* indexName, char* buffer, int16_t maxLength,
                                    uint8_t withLengths);
VLN_API int16_t VlnIndexGetInfo(int32_t relation, const char* indexName, TVlnIndexInfo* info);
VLN_API int16_t VlnCheckIndexDescription(int32_t relation, const char* description);
VLN_API int32_t VlnTableFindRec(int32_t table, const char* indexName, const char* keyText, uint8_t* exact);
VLN_API int32_t VlnTableFindRec2(int32_t table, const char* indexName, const void* record, uint8_t* exact);

/* ---- record ids, links, relations ------------------------------------------------ */
VLN_API int32_t VlnRltnGetAutoNo(int32_t relation, const char* keyText);
VLN_API int32_t VlnTableGetAutoNo(int32_t table);
VLN_API int16_t VlnTableSetAutoNo(int32_t table, int32_t value);
VLN_API int16_t VlnTableGetIdInfo(int32_t table, char* buffer, int16_t maxLength);
VLN_API int16_t VlnTableGetLinkInfo(int32_t table, const char* column, char* buffer, int16_t maxLength);
VLN_API int16_t VlnTableGetLinkInfo2(int32_t table, const void* record, int32_t columnNo, char* buffer,
                                     int16_t maxLength);
VLN_API int8_t VlnTableCreateRelTable(int32_t table, const void* record, const char* column);
VLN_API int16_t VlnTableChangeRelEntry(int32_t table, int32_t id, int32_t oldTargetId, int32_t newTargetId);
VLN_API int16_t VlnRltnGetRelationTableName(int32_t relation, const char* column, char* buffer, int16_t maxLength);
VLN_API int16_t VlnBuildRelations(const char* joins);
VLN_API int16_t VlnUnBuildRelations(void);
VLN_API int16_t VlnCheckStaticLink(const char* join);
VLN_API int16_t VlnRltnGetParentRltn(int32_t relation, char* buffer, int16_t maxLength);
VLN_API int16_t VlnRltnGetLinkIndex(int32_t relation);
VLN_API int8_t VlnTableCreateLinkedTable(int32_t masterTable, int32_t detailRelation, const char* join,
                                         const char* indexDescription);
VLN_API int16_t VlnTableAppendLinked(int32_t detailTable, int32_t masterTable);
VLN_API int16_t VlnTableReadNextLinked(int32_t table, int32_t position);

/* ---- encryption --------------------------------------------------------------- */
VLN_API int16_t VlnEncrypt(void* buffer, int32_t length, int32_t key);
VLN_API int16_t VlnDecrypt(void* buffer, int32_t length, int32_t key);
VLN_API void VlnScrambleString(char* text);

/* ---- expressions -------------------------------------------------------------------
   Source texts of the expression language are at most 255 characters; a
   longer text is refused (error 60), never cut.  A token string is a length
   byte followed by that many token bytes (at most 255); clients keep token
   strings and hand them back unchanged.  Table handle 0 means no table
   (VlnSolve, VlnExecMacro: the handle used last). */
/* 0 when the text compiles and checks; the error position (1-based) after a
   compile error; the negated error number after an error of the check. */
VLN_API int16_t VlnCheckExpression(int32_t table, const char* text);
/* 0 or the error position.  kind: 1 one column of the table, 2 one column
   reached over link columns, 3 anything else; tableSet: two 32-bit words,
   bit h for relation h. */
VLN_API int16_t VlnAnalizeExpression(int32_t table, const char* text, int16_t* kind, int32_t* tableSet);
/* Compiles and checks expressions separated by ";" into buffer (size bytes):
   0, the error position, or -7 after a check error. */
VLN_API int16_t VlnTokenize(int32_t table, void* buffer, int32_t size, const char* text);
/* Compiles and checks a condition: 0, the error position, or -44. */
VLN_API int16_t VlnTokenizeSelection(int32_t table, void* buffer, int32_t size, const char* text);
/* 0 or the negated error number of an output format list. */
VLN_API int16_t VlnCheckFormat(const char* text);
/* Evaluates every expression of a token string (actions allowed) and writes
   the value of the last: 0, -7 after an error, -101 for a bad handle. */
VLN_API int16_t VlnSolve(int32_t table, char* text, const void* tokens, int16_t maxLength, int16_t decimals);
/* As VlnSolve, without activating the table's cursor, numbers with ","; 0 or
   the negated error number. */
VLN_API int16_t VlnExecMacro(int32_t table, char* text, const void* tokens, int16_t maxLength, int16_t decimals);
/* 0 when the condition is true for the current records, else its level
   (at least 1); the negated error number after an error. */
VLN_API int16_t VlnEvalSelection(int32_t table, const void* tokens);

/* Accumulators of the aggregates (Sum, Max, Min, Count, Avg, ZSum, ZCount),
   the page number and variable scopes. */
VLN_API void VlnVarsResetStatFuncs(int16_t level);
VLN_API void VlnVarsUpdateStatFuncs(void);
VLN_API void VlnVarsSetPageNo(int32_t page);
VLN_API void VlnVarsIncPageNo(void);
VLN_API void VlnStartVarSection(void);
VLN_API void VlnEndVarSection(void);
/* type 'R' (real) or 'S' (string): 0 or the negated error number. */
VLN_API int16_t VlnDefineNewVar(const char* name, char type);
/* 0, -1 when there is no such variable, or the negated error number. */
VLN_API int16_t VlnSetVar(const char* name, const char* expression);
/* ---- import, export and batch move ------------------------------------------------
   Exports write the records of the table handle's table that satisfy the
   search condition (empty: every record), in the handle's access order, and
   return their number; -101 for a bad handle, -204 on failure (the last
   error tells why and how many records were written).  Imports read a file
   into the table in one of the modes VLN_IMPORT_* and return the number of
   records appended, changed or deleted; -30 when the table may not be
   changed that way, -205 on failure, which leaves the table as it was.
   fieldMap holds one entry per column of the table: the 1-based column of
   the file that fills it, 0 for none (a null map: column i from column i).
   *conversionErrors receives the number of values that did not convert.
   Progress: (done, total) with the record count (exports) or the file size
   (imports) as total; returning 1 cancels.
   Text files: quote 0 for none; columnNames: the first line holds the
   column names; oem: the file is in code page 850 instead of 1252.
   Search conditions are not available in this build: a non-empty condition
   fails (-204 / -205, error 7). */
#define VLN_IMPORT_APPEND 0
#define VLN_IMPORT_UPDATE 1
#define VLN_IMPORT_APPEND_UPDATE 2
#define VLN_IMPORT_COPY 3
#define VLN_IMPORT_DELETE 4
VLN_API int32_t VlnTableExportToSdf(int32_t table, const char* fileName, char quote, char separator,
                                    uint8_t columnNames, uint8_t oem, const char* condition,
                                    TVlnProgressFunc progress);
/* charSet is not used: dBase files are written in code page 1252. */
VLN_API int32_t VlnTableExportToDBase(int32_t table, const char* fileName, uint8_t charSet, const char* condition,
                                      TVlnProgressFunc progress);
/* XML data packet. */
VLN_API int32_t VlnTableExportToMyBase(int32_t table, const char* fileName, const char* condition,
                                       TVlnProgressFunc progress);
/* A new engine table with the same columns. */
VLN_API int32_t VlnTableExportToVln(int32_t table, const char* fileName, const char* condition,
                                    TVlnProgressFunc progress);
VLN_API int32_t VlnTableImportFromSdf(int32_t table, const char* fileName, uint8_t mode, char quote, char separator,
                                      uint8_t columnNames, uint8_t oem, const int16_t* fieldMap,
                                      const char* condition, uint8_t exclusive, TVlnProgressFunc progress,
                                      int32_t* conversionErrors);
VLN_API int32_t VlnTableImportFromDBase(int32_t table, const char* fileName, uint8_t mode, uint8_t oem,
                                        const int16_t* fieldMap, const char* condition, uint8_t exclusive,
                                        TVlnProgressFunc progress, int32_t* conversionErrors);
/* password and key open the source table. */
VLN_API int32_t VlnTableImportFromVln(int32_t table, const char* fileName, const char* password, int32_t key,
                                      uint8_t mode, const int16_t* fieldMap, const char* condition,
                                      uint8_t exclusive, TVlnProgressFunc progress, int32_t* conversionErrors);
/* Appends a copy of every record of the source handle's table (in its access
   order) to the destination; mode must be 1 (append).  Returns the number of
   records appended, or -25 with the destination as it was. */
VLN_API int32_t VlnTableBatchMove(int32_t destination, int32_t source, const char* text, const int16_t* fieldMap,
                                  uint8_t mode, uint8_t exclusive, TVlnProgressFunc progress);
/* A whole table into a new dBase file: 0; -3 when the table cannot be opened,
   -94 when the dBase file cannot be created, -114 cancelled, -2 read error,
   or the negated I/O status of a failed write. */
VLN_API int16_t VlnConvertToDBase(const char* tableFile, const char* dbaseFile, TVlnProgressFunc progress);
/* A dBase file into a new table: 0; 1 when the table exists already; -1 when
   the dBase file cannot be opened; -3 when the table cannot be created; -114
   cancelled; otherwise the negated error number of the failing step. */
VLN_API int16_t VlnConvertFromDBase(const char* dbaseFile, const char* tableFile, TVlnProgressFunc progress);

/* ---- date, time and number helpers ----------------------------------------------
   Packed dates are year * 512 + month * 32 + day (0 = no date); times are
   minutes after midnight.  Output texts follow the buffer convention above:
   `size` is the maximum character count, the buffer holds size + 1 bytes. */
/* Packed date of the first 10 characters ("d.m.y", "y-m-d" or "m/d/y");
   *error (when given) becomes 1 and the result 0 when the text is no date. */
VLN_API int32_t DateStrToLongInt(const char* text, int16_t* error);
/* "dd.mm.yyyy"; an empty text when size is below 10 or the date is 0. */
VLN_API void LongIntToDateStr(int32_t date, char* text, int32_t size);
/* Minutes after midnight of the first 5 characters ("hh:nn", 24:00 allowed);
   *error becomes 1 and the result 0 when the text is no time. */
VLN_API int32_t TimeStrToLongInt(const char* text, int16_t* error);
/* "hh:nn" of the minutes held in the upper 16 bits of value (note: not the
   lower 16 bits that TimeStrToLongInt returns); empty when size is below 10. */
VLN_API void LongIntToTimeStr(int32_t value, char* text, int32_t size);
/* The number with that many decimals (0..11) and the decimal separator in
   force (initially ","). */
VLN_API void RealToStr(double value, int16_t decimals, char* text, int32_t size);
/* Today as "dd.mm.yyyy". */
VLN_API void VlnGetDate(char* text, int32_t size);
/* The current time as "hh:nn". */
VLN_API void VlnGetTime(char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* VLNENG51_H */
