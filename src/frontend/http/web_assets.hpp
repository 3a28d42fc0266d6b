#pragma once
// The web console's files carried in the executable, and the in-memory table of them that the file app serves:
// URL path to content, built during static initialisation and only read afterwards.

#include <stddef.h>

#include <map>
#include <string>

// One carried file: its URL path and its bytes in the executable's read-only data.
struct web_asset_t {
  const char *key;
  const char *begin;
  const char *end;
};

// The carried files in id order, from the unit the build generates.
extern const web_asset_t web_asset_table[];
extern const size_t web_asset_count;

// The id of the first carried file; the others follow in the order of the table.
constexpr int FIRST_WEB_ASSET_ID = 1000;

// The content of the carried file with that id; a missing or empty one stops the program.
std::string load_web_asset(int id);

// URL path (beginning with "/") to content, for every carried file.
extern const std::map<std::string, std::string> static_web_assets;
