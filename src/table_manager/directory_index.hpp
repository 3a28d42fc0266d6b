#pragma once
// A view of directory entries by a key that their values carry: every entry of the directory (outer key) that is
// set here offers one (inner key, value) pair, and the view maps each inner key to a value. Should two entries offer
// the same inner key, the one set last is shown; when it is removed, another entry still offering that key is
// shown in its place. Lives on one thread.

#include <map>
#include <utility>

#include "core/concurrency/watchable_map_var.hpp"

template <class outer_key_t, class inner_key_t, class value_t>
class directory_index_t {
 public:
  void set(const outer_key_t &outer, const inner_key_t &inner, const value_t &value) {
    auto it = entries_.find(outer);
    if (it != entries_.end() && it->second.first != inner)
      remove(outer);
    entries_[outer] = std::make_pair(inner, value);
    values_.set_key(inner, value);
  }

  void remove(const outer_key_t &outer) {
    auto it = entries_.find(outer);
    if (it == entries_.end())
      return;
    const inner_key_t inner = it->second.first;
    entries_.erase(it);
    for (const auto &[other, pair] : entries_) {
      if (pair.first == inner) {
        values_.set_key(inner, pair.second);
        return;
      }
    }
    values_.delete_key(inner);
  }

  watchable_map_t<inner_key_t, value_t> *get_values() { return &values_; }

 private:
  std::map<outer_key_t, std::pair<inner_key_t, value_t>> entries_;
  watchable_map_var_t<inner_key_t, value_t> values_;
};
