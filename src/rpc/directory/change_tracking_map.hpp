#pragma once
// A map that also tells which keys the latest version changed: each batch of changes begins a new version (the
// counter goes up and the changed set is cleared), and every set or delete records its key as changed. Kept in a
// watchable variable, it lets subscribers see what changed without comparing whole maps.

#include <stdint.h>

#include <map>
#include <set>

template <class key_t, class value_t>
class change_tracking_map_t {
 public:
  void begin_version() {
    changed_keys.clear();
    ++current_version;
  }
  void set_value(const key_t &key, const value_t &value) {
    changed_keys.insert(key);
    map[key] = value;
  }
  void delete_value(const key_t &key) {
    changed_keys.insert(key);
    map.erase(key);
  }

  bool operator==(const change_tracking_map_t &other) const = default;

  std::map<key_t, value_t> map;
  std::set<key_t> changed_keys;
  uint64_t current_version = 0;
};
