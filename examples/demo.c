/* Creates a demo database directory with sample tables (on first use),
   opens the table that holds a column of every type and prints its
   description through the engine interface.
   Usage: vln_demo [directory] (default: demo-db). */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "vlneng51.h"

/* One column as the describe callbacks hand it to the engine. Only the enum column fills detail,
   with its comma-separated values; every other entry leaves it empty. */
struct column {
  const char* name;
  int16_t type;
  int16_t length;
  uint8_t flags;
  const char* detail;
};

/* Entries are in column order: describe reads entry columnNo - 1, so reordering rows reorders the
   columns of a newly created items table. */
static const struct column kColumns[] = {
    {"Initial", VLN_FT_STRING, 1, 0, ""},
    {"Name", VLN_FT_STRING, 30, 0, ""},
    {"Quantity", VLN_FT_SMALLINT, 0, 0, ""},
    {"Price", VLN_FT_FLOAT, 2, VLN_FF_NULLABLE, ""},
    {"Level", VLN_FT_BYTE, 0, 0, ""},
    {"Active", VLN_FT_BOOLEAN, 0, 0, ""},
    {"Born", VLN_FT_DATE, 0, 0, ""},
    {"Colour", VLN_FT_ENUM, 0, 0, "red,green,blue"},
    {"Starts", VLN_FT_TIME, 0, 0, ""},
    {"Population", VLN_FT_INTEGER, 0, VLN_FF_NULLABLE, ""},
    {"Changed", VLN_FT_DATETIME, 0, 0, ""},
};
/* Derived from the array size, so adding a row also changes the column count passed to
   VlnRltnCreate; the cast matches the callback's int16_t column numbers. */
#define COLUMN_COUNT ((int16_t)(sizeof kColumns / sizeof kColumns[0]))

/* The engine calls this once per column with a 1-based number: with COLUMN_COUNT 11, numbers 1 to
   11 read kColumns[0] to kColumns[10]. snprintf cuts a name longer than the descriptor's buffer
   and still ends it with a terminator. */
static void describe(int16_t columnNo, TVlnFieldDesc* desc, void* userData) {
  const struct column* c = &kColumns[columnNo - 1];
  (void)userData;
  /* Zeroing first leaves every descriptor member not set below at zero. */
  memset(desc, 0, sizeof *desc);
  snprintf(desc->name, sizeof desc->name, "%s", c->name);
  snprintf(desc->detail, sizeof desc->detail, "%s", c->detail);
  desc->type = c->type;
  desc->length = c->length;
  desc->flags = c->flags;
}

/* A customer record kept as text: each value goes through VlnTableSetStr, which leaves the
   conversion into the column's type to the engine. */
struct sample {
  const char* name;
  const char* city;
  const char* since;
  const char* credit;
};

static const struct sample kCustomers[] = {
    {"Albrecht & Partner", "Hamburg", "12.03.1998", "1500.00"},
    {"Bauer Maschinenbau", "M\xfcnchen", "01.07.2003", "250.50"},
    {"Caf\xe9 Central", "Wien", "23.11.2011", "0"},
    {"Delta Logistics", "Rotterdam", "05.05.2015", "9800.75"},
    {"Eriksson AB", "G\xf6teborg", "30.09.2020", "120.00"},
};

/* These names must match the names createCustomers passes to VlnTableSetStr. */
static const struct column kCustomerColumns[] = {
    {"Name", VLN_FT_STRING, 30, 0, ""},
    {"City", VLN_FT_STRING, 20, 0, ""},
    {"Since", VLN_FT_DATE, 0, 0, ""},
    {"Credit", VLN_FT_FLOAT, 2, VLN_FF_NULLABLE, ""},
};

/* Same as describe, but detail stays empty from the memset, since no customer column uses it. */
static void describeCustomer(int16_t columnNo, TVlnFieldDesc* desc, void* userData) {
  const struct column* c = &kCustomerColumns[columnNo - 1];
  (void)userData;
  memset(desc, 0, sizeof *desc);
  snprintf(desc->name, sizeof desc->name, "%s", c->name);
  desc->type = c->type;
  desc->length = c->length;
  desc->flags = c->flags;
}

/* Declared ahead because createCustomers calls it before its definition. */
static int fail(const char* what);

/* The customers table with a few records, written only when it is missing. */
static int createCustomers(const char* dir) {
  char path[512];
  struct stat st;
  snprintf(path, sizeof path, "%s/customers.dat", dir);
  /* An existing file is left as it is, so running the demo again neither rewrites nor doubles the
     records. */
  if (stat(path, &st) == 0) return 0;
  /* The literal 4 is the column count and has to follow the size of kCustomerColumns; a negative
     result is reported through fail, which returns 1. */
  if (VlnRltnCreate(path, "", "", 0, 3, 4, describeCustomer, NULL, 0) < 0) return fail("VlnRltnCreate");
  int16_t rel = VlnRltnOpen(path, "", 0, VLN_ACCESS_SHARED_WRITE | VLN_ACCESS_EXCLUSIVE);
  if (rel < 0) return fail("VlnRltnOpen");
  /* The table handle is not checked here, unlike in main. */
  int8_t table = VlnTableCreate(rel);
  for (size_t i = 0; i < sizeof kCustomers / sizeof kCustomers[0]; ++i) {
    /* Each record is Append, then the field values, then AppendConfirm, which stores it; a
       negative confirm stops the loop. */
    VlnTableAppend(table);
    VlnTableSetStr(table, "Name", kCustomers[i].name);
    VlnTableSetStr(table, "City", kCustomers[i].city);
    VlnTableSetStr(table, "Since", kCustomers[i].since);
    VlnTableSetStr(table, "Credit", kCustomers[i].credit);
    if (VlnTableAppendConfirm(table) < 0) return fail("VlnTableAppendConfirm");
  }
  /* Closes rel among all open relations, so main later opens its own table on a clean state. */
  VlnRltnCloseAll();
  return 0;
}

/* Prints the engine's last error message and code and returns 1, so callers can write return
   fail(...) and pass it on as the exit status. */
static int fail(const char* what) {
  char message[256];
  int16_t code = VlnGetLastError(message, 255);
  fprintf(stderr, "%s failed: %s (%d)\n", what, message, code);
  return 1;
}

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : "demo-db";
  char path[512];
  /* The result is ignored: an existing directory is fine, and any other problem shows up when
     creating or opening fails. */
  mkdir(dir, 0777);
  snprintf(path, sizeof path, "%s/items.dat", dir);

  /* The version number packs major and minor: a value of 5100 gives 5100 / 1000 = 5 and (5100 %
     1000) / 100 = 1, printed as 5.1. */
  printf("Vorlane engine %d.%d\n", VlnGetVersion() / 1000, (VlnGetVersion() % 1000) / 100);
  if (createCustomers(dir)) return 1;
  struct stat st;
  /* The && runs VlnRltnCreate only when stat fails, i.e. when the items table does not exist yet. */
  if (stat(path, &st) != 0 && VlnRltnCreate(path, "", "", 0, 3, COLUMN_COUNT, describe, NULL, 0) < 0)
    return fail("VlnRltnCreate");
  int16_t rel = VlnRltnOpen(path, "", 0, VLN_ACCESS_SHARED_WRITE | VLN_ACCESS_EXCLUSIVE);
  if (rel < 0) return fail("VlnRltnOpen");

  TVlnRelationInfo info;
  VlnRltnGetInfo(rel, &info);
  printf("Table      %s%s\n", info.directory, info.fileName);
  printf("Records    %d\n", (int)info.recordCount);
  printf("Columns    %d\n", info.columns);
  printf("Record     %d bytes\n", info.recordSize);
  /* The second size also counts the table's companion files. */
  printf("File size  %d KB (with companion files %d KB)\n", (int)info.tableFileSizeKB, (int)info.totalSizeKB);

  int8_t table = VlnTableCreate(rel);
  if (table < 0) return fail("VlnTableCreate");
  printf("Level      %d\n\n", VlnTableGetRltnVersion(table));
  printf("%-3s %-12s %-4s %-6s %-5s %s\n", "No", "Name", "Type", "Length", "Flags", "Specification");
  /* Field numbers run from 1 up to and including the count, the same numbering the describe
     callback receives. */
  for (int16_t i = 1; i <= VlnTableGetNumFields(table); ++i) {
    TVlnFieldDesc d;
    if (VlnTableGetFieldSpec(table, i, &d) < 0) return fail("VlnTableGetFieldSpec");
    printf("%-3d %-12s %-4d %-6d 0x%02x  %s\n", i, d.name, d.type, d.length, d.flags, d.detail);
  }
  /* The table handle is released before the relations are closed. */
  VlnTableDelete(table);
  VlnRltnCloseAll();
  return 0;
}
