// The table of the web console's files, built from what the executable carries.

#include "frontend/http/web_assets.hpp"

#include "base/errors.hpp"

// The id is an offset into the table: with the first id at 1000, id 1003 is entry 3. The range is
// checked before the table is touched.
std::string load_web_asset(int id) {
  const bool known = id >= FIRST_WEB_ASSET_ID && static_cast<size_t>(id - FIRST_WEB_ASSET_ID) < web_asset_count;
  guarantee(known, "no web asset with id %d is carried in the executable", id);
  const web_asset_t &asset = web_asset_table[id - FIRST_WEB_ASSET_ID];
  const size_t size = asset.end - asset.begin;
  guarantee(size != 0, "the web asset %s (id %d) is empty", asset.key, id);
  return std::string(asset.begin, size);
}

namespace {

std::map<std::string, std::string> build_static_web_assets() {
  std::map<std::string, std::string> assets;
  for (size_t i = 0; i < web_asset_count; ++i) {
    const int id = FIRST_WEB_ASSET_ID + static_cast<int>(i);
    // emplace keeps the first entry if two files share a key.
    assets.emplace(web_asset_table[i].key, load_web_asset(id));
  }
  return assets;
}

}  // namespace

// The order of static initialisation across source files is not fixed, so another file's static
// initialiser must not read this map.
const std::map<std::string, std::string> static_web_assets = build_static_web_assets();
