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
// Creates a table file; returns 0 or -14 with the cause recorded.
int16_t createTable(const CreateRequest& request);

struct OpenRequest {
  std::string fileName;
  std::string password;
  int32_t key = 0;
  uint16_t access = 0;
  bool headerOnly = false;       // read the header only (delete, rename)
  bool anyDriver = false;        // accept any language driver (delete)
};
// Opens a table into the relation slot `slot`; returns the relation or
// nullptr with *result set (-1, -12, -30, -45 ...) and the cause recorded.
std::unique_ptr<TVlnRelation> openTable(const OpenRequest& request, int slot, int16_t* result);
// Closes a relation's files; false when the close recorded an error.
bool closeTable(TVlnRelation& relation);
// Opens the header of a table whose files are about to change (rename), with
// every right and only while no other process uses it: nullptr with *result
// set otherwise (-1 and error 103 when it is in use).
std::unique_ptr<TVlnRelation> openForFileChange(OpenRequest request, int16_t* result);

int16_t deleteTable(const std::string& fileName, const std::string& password, int32_t key);
int16_t renameTable(const std::string& oldName, const std::string& newName, const std::string& password,
                    int32_t key);

}  // namespace vln
