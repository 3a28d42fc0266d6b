#pragma once
// The rows of a limit changefeed on both sides: the key string that names a row inside one subscription, the order
// of a window (from the row that falls out first to the row that stays longest), the ordered window itself, and the
// turning of a store's first read into a subscription's initial rows.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "query/changefeed/msg.hpp"
#include "query/rget_stream.hpp"
#include "query/shard_settings.hpp"
#include "query/terminal_spec.hpp"

namespace ql {
namespace changefeed {

// The key string of a row: the primary key (with an index entry's tag), the bytes 0, 1 and 2 escaped as 2 and the
// byte plus 2, then the byte 1, then the tag as 16 hexadecimal digits. It sorts like the primary key.
std::string key_to_mangled_primary(const store_key_t &key, is_primary_t is_primary);
// The primary key back from a key string without a tag; a malformed string is a broken invariant.
store_key_t mangled_primary_to_pkey(const std::string &s);

// The order of a window: before(a, b) when a falls out before b. ASCENDING lets the greatest sort value fall out
// first (ties: the greater key string), DESCENDING the smallest (ties: the smaller key string).
class limit_order_t {
 public:
  // Raises "Cannot get changes on the first elements of an unordered stream." for UNORDERED.
  explicit limit_order_t(sorting_t sorting);
  bool before(const std::string &a_key, const datum_t &a_sort, const std::string &b_key, const datum_t &b_sort) const;
  bool before(const item_t &a, const item_t &b) const {
    return before(a.first, a.second.first, b.first, b.second.first);
  }
  sorting_t sorting() const { return sorting_; }

 private:
  sorting_t sorting_;
};

// The rows of a window by key string, and in window order (first: the row that falls out first).
class item_queue_t {
 public:
  typedef std::map<std::string, std::pair<datum_t, datum_t>> data_t;
  typedef std::set<data_t::iterator, std::function<bool(const data_t::iterator &, const data_t::iterator &)>> index_t;
  typedef index_t::iterator iterator;

  explicit item_queue_t(limit_order_t order);
  item_queue_t(const item_queue_t &) = delete;
  item_queue_t &operator=(const item_queue_t &) = delete;

  // False, changing nothing, when the key is there already.
  bool insert(const item_t &item);
  // The element's place in the index; end() when the key is not there.
  iterator find(const std::string &key) const;
  void erase(data_t::iterator it);
  void erase_at(iterator it);
  // Erases the first elements until at most n are left; their keys in the order removed.
  std::vector<std::string> trim_to(size_t n);
  iterator first() const { return index_.begin(); }
  iterator begin() const { return index_.begin(); }
  iterator end() const { return index_.end(); }
  size_t size() const { return data_.size(); }
  void clear();
  const limit_order_t &order() const { return order_; }
  // Whether a comes before b in the index.
  bool index_before(const iterator &a, const iterator &b) const { return index_.key_comp()(*a, *b); }

 private:
  limit_order_t order_;
  data_t data_;
  index_t index_;
};

inline item_t item_of(const item_queue_t::iterator &it) { return item_t((*it)->first, (*it)->second); }

// The rows of a store's read as items (an index read's sorted into the order of the sorting: the first row of the
// window first), cut to n.
std::vector<item_t> mangle_sort_truncate_stream(raw_stream_t &&stream, is_primary_t is_primary, sorting_t sorting,
                                                size_t n);

}  // namespace changefeed
}  // namespace ql
