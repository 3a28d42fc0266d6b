#pragma once
// The JSON tree of older query-language versions: a C-style tree of linked items, a parser from JSON text, a
// formatted and a compact printer, the item constructors and the functions that link items into arrays and objects.
//
// Items, their texts and printed text come from malloc and go back with free (printed text) or cJSON_Delete (trees).
// Every function that allocates returns null when memory runs out. Parsing, printing and deleting keep their own
// stacks on the heap, so no nesting depth can exhaust the native stack.

#include <stddef.h>

// The item kinds, in the low byte of `type`.
constexpr int cJSON_False = 0;
constexpr int cJSON_True = 1;
constexpr int cJSON_NULL = 2;
constexpr int cJSON_Number = 3;
constexpr int cJSON_String = 4;
constexpr int cJSON_Array = 5;
constexpr int cJSON_Object = 6;

// Marks an item whose `child` and `valuestring` belong to someone else: deleting it leaves them alone.
constexpr int cJSON_IsReference = 0x100;

struct cJSON {
  cJSON *next;         // the following sibling in an array or object
  cJSON *prev;         // the preceding sibling
  cJSON *child;        // the first element or member
  cJSON *tail;         // the last element or member, so that appending is constant time
  int type;            // the kind, possibly with cJSON_IsReference
  char *valuestring;   // the text of a string item
  int valueint;        // the number truncated to an integer; 1 for true
  double valuedouble;  // the number
  char *string;        // the member name, for members of an object
};

// Parses one JSON value followed only by white space from the NUL-terminated text. Returns null when the text is not
// such a value (or memory runs out); the partial tree is deleted then.
cJSON *cJSON_Parse(const char *value);

// The item (not its following siblings) as newly allocated NUL-terminated text, formatted with line breaks and tabs
// in objects or compact; null for a null item, an item of an unknown kind or when memory runs out. A number that is
// not finite stops the process.
char *cJSON_Print(const cJSON *item);
char *cJSON_PrintUnformatted(const cJSON *item);

// Deletes the item and every sibling after it: for each its member name, and unless it is a reference its children
// and its text. A null item is ignored.
void cJSON_Delete(cJSON *c);

// New items, or null when memory runs out. The string constructors copy the text (a NUL-terminated one, or `len`
// bytes to which a NUL is added).
cJSON *cJSON_CreateNull();
cJSON *cJSON_CreateTrue();
cJSON *cJSON_CreateFalse();
cJSON *cJSON_CreateBool(int b);
cJSON *cJSON_CreateNumber(double num);
cJSON *cJSON_CreateString(const char *string);
cJSON *cJSON_CreateStringN(const char *string, size_t len);
cJSON *cJSON_CreateArray();
cJSON *cJSON_CreateObject();

// Appends the item, which the array (or object) then owns. A null item is ignored.
void cJSON_AddItemToArray(cJSON *array, cJSON *item);

// Gives the item a copy of the name (releasing an earlier name) and appends it to the object, which owns the item
// from then on in any case. Returns false, with the item deleted and not appended, when the copy could not be
// allocated or the item is null.
bool cJSON_AddItemToObject(cJSON *object, const char *string, cJSON *item);
bool cJSON_AddItemToObjectN(cJSON *object, const char *string, size_t len, cJSON *item);
