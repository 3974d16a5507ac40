// Table files as a whole: creating a table with its companion files,
// opening it with its memo, blob and index files, closing, deleting and
// renaming it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/relation.h"

struct TVlnFieldDesc;

namespace vln {

struct CreateRequest {
  std::string fileName;
  std::string languageDriver;
  std::string password;
  int32_t key = 0;
  int level = 3;
  int columnCount = 0;
  void (*columnFunc)(int16_t, TVlnFieldDesc*, void*) = nullptr;
  void* userData = nullptr;
  int previousRelation = 0;
};
// Creates a table file with its companion files.  Failures are thrown
// (result -14 and the cause).
void createTable(const CreateRequest& request);

// A range text ("minimum maximum") that is not two plain numbers is handed
// to the expression language, which sits above this layer and installs
// this: true with both values, else false with error 70 or 61 in *error.
using RangeHook = bool (*)(const std::string& text, double* minimum, double* maximum, int* error);
void setRangeHook(RangeHook hook);

struct OpenRequest {
  std::string fileName;
  std::string password;
  int32_t key = 0;
  uint16_t access = 0;
  bool headerOnly = false;       // read the header only (delete, rename)
  bool anyDriver = false;        // accept any language driver (delete)
};
// Opens a table into the relation slot `slot` and returns the relation.
// Failures are thrown (result -1, -12, -30, -45 ... and the cause), with
// everything the open had opened closed again.
std::unique_ptr<TVlnRelation> openTable(const OpenRequest& request, int slot);
// Closes a relation's files; false when the close recorded an error.
bool closeTable(TVlnRelation& relation);
// Opens the header of a table whose files are about to change (rename), with
// every right and only while no other process uses it (else -1 and error
// 103 are thrown).
std::unique_ptr<TVlnRelation> openForFileChange(OpenRequest request);

// Deletes a table with its companion files and relation tables (failures
// thrown: -51, or -12 for a wrong password).
void deleteTable(const std::string& fileName, const std::string& password, int32_t key);
// Renames a table with its companion files; every step is undone when a
// later one fails (failures thrown: -1 and the cause).
void renameTable(const std::string& oldName, const std::string& newName, const std::string& password, int32_t key);

}  // namespace vln
