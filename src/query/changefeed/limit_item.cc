// Key strings, the window order and the ordered window of limit changefeeds.

#include "query/changefeed/limit_item.hpp"

#include <inttypes.h>

#include <algorithm>
#include <optional>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/error.hpp"

namespace ql {
namespace changefeed {

// Turns stored rows into items named by key strings, and keeps a limit window of such items in
// order. limit_order_t decides which of two rows falls out first, and item_queue_t applies it. The
// queue holds its rows in data_ and orders them through index_, a set of iterators into data_, so
// the two must change together and a row must leave index_ before data_. An initial read is sorted
// by the reverse order, so that cutting its tail drops the rows the window would drop.
std::string key_to_mangled_primary(const store_key_t &key, is_primary_t is_primary) {
  std::string primary;
  std::optional<uint64_t> tag;
  if (is_primary == is_primary_t::YES) {
    primary = key.as_string();
  } else {
    primary = datum_t::index_key_primary(key);
    tag = datum_t::index_key_tag(key);
  }
  std::string s;
  s.reserve(primary.size() + 18);
  for (const char c : primary) {
    const uint8_t byte = static_cast<uint8_t>(c);
    // Bytes 0, 1 and 2 become the pairs 2 2, 2 3 and 2 4, which leaves 1 free as the end mark.
    if (byte <= 2) {
      s.push_back(2);
      s.push_back(static_cast<char>(byte + 2));
    } else {
      s.push_back(c);
    }
  }
  // The mark is below every byte written before it, so a key sorts ahead of its extensions: "a"
  // gives a 1, and "a" with a zero byte gives a 2 2 1.
  s.push_back(1);
  // Zero padding to 16 digits makes tags sort as text in numeric order.
  if (tag)
    s += strprintf("%.*" PRIx64, 16, *tag);
  return s;
}

store_key_t mangled_primary_to_pkey(const std::string &s) {
  guarantee(s.size() > 0);
  // A key string with a tag ends in a hexadecimal digit and so fails here.
  guarantee(s[s.size() - 1] == 1);
  std::string out;
  for (size_t i = 0; i < s.size() - 1; ++i) {
    guarantee(s[i] != 1);
    if (s[i] == 2) {
      ++i;
      // An escape byte must have its second byte before the end mark.
      guarantee(i != s.size() - 1);
      out.push_back(static_cast<char>(s[i] - 2));
    } else {
      out.push_back(s[i]);
    }
  }
  return store_key_t(out);
}

limit_order_t::limit_order_t(sorting_t sorting) : sorting_(sorting) {
  // Refused here so that before can treat UNORDERED as unreachable.
  if (sorting_ == sorting_t::UNORDERED) {
    throw exc_t(base_exc_t::QUERY_LOGIC, "Cannot get changes on the first elements of an unordered stream.",
                backtrace_id_t::empty());
  }
}

bool limit_order_t::before(const std::string &a_key, const datum_t &a_sort, const std::string &b_key,
                           const datum_t &b_sort) const {
  const int c = a_sort.cmp(b_sort);
  switch (sorting_) {
    case sorting_t::ASCENDING:
      // With sort values 3 and 7, 7 falls out first; when they are equal, the key strings decide,
      // so distinct rows never tie.
      return c != 0 ? c > 0 : a_key > b_key;
    case sorting_t::DESCENDING:
      return c != 0 ? c < 0 : a_key < b_key;
    case sorting_t::UNORDERED:
    default:
      unreachable();
  }
}

// The comparator reaches order_ through this, which ties the index to this very object.
item_queue_t::item_queue_t(limit_order_t order)
    : order_(order), index_([this](const data_t::iterator &a, const data_t::iterator &b) {
        return order_.before(a->first, a->second.first, b->first, b->second.first);
      }) {}

bool item_queue_t::insert(const item_t &item) {
  const auto pair = data_.insert(item);
  if (pair.second)
    index_.insert(pair.first);
  guarantee(data_.size() == index_.size());
  return pair.second;
}

item_queue_t::iterator item_queue_t::find(const std::string &key) const {
  // The index is keyed by mutable iterators, which a const map does not give; nothing is changed
  // through this one.
  auto it = const_cast<data_t &>(data_).find(key);
  if (it == data_.end())
    return index_.end();
  return index_.find(it);
}

void item_queue_t::erase(data_t::iterator it) {
  guarantee(it != data_.end());
  // This lookup reads the row through the iterator, so the row must still be in data_.
  auto ft = index_.find(it);
  guarantee(ft != index_.end());
  index_.erase(ft);
  data_.erase(it);
  guarantee(data_.size() == index_.size());
}

void item_queue_t::erase_at(iterator it) {
  guarantee(it != index_.end());
  // Copied out before the index element that holds it is erased.
  const data_t::iterator raw = *it;
  index_.erase(it);
  data_.erase(raw);
  guarantee(data_.size() == index_.size());
}

std::vector<std::string> item_queue_t::trim_to(size_t n) {
  std::vector<std::string> removed;
  while (size() > n) {
    // The key is copied before its row goes; five rows trimmed to 3 give the keys of the first
    // two.
    removed.push_back((*index_.begin())->first);
    erase_at(index_.begin());
  }
  return removed;
}

void item_queue_t::clear() {
  index_.clear();
  data_.clear();
}

std::vector<item_t> mangle_sort_truncate_stream(raw_stream_t &&stream, is_primary_t is_primary, sorting_t sorting,
                                                size_t n) {
  std::vector<item_t> items;
  items.reserve(stream.size());
  for (rget_item_t &row : stream) {
    guarantee(is_primary == (row.sindex_key.has() ? is_primary_t::NO : is_primary_t::YES));
    // Rows of a primary read all get a null sort value, leaving their order to the key string.
    datum_t sort = is_primary == is_primary_t::YES ? datum_t::null() : row.sindex_key;
    items.emplace_back(key_to_mangled_primary(row.key, is_primary), std::make_pair(sort, std::move(row.data)));
  }
  // A primary read is not sorted here, so the cut below relies on the order it arrived in.
  if (is_primary == is_primary_t::NO) {
    // The first row of the window first: the opposite of the order in which rows fall out.
    const limit_order_t reversed(sorting == sorting_t::ASCENDING ? sorting_t::DESCENDING : sorting_t::ASCENDING);
    if (sorting != sorting_t::ASCENDING && sorting != sorting_t::DESCENDING)
      unreachable();
    std::stable_sort(items.begin(), items.end(),
                     [&](const item_t &a, const item_t &b) { return reversed.before(a, b); });
  }
  // For ASCENDING, values 9, 3 and 7 are by now 3, 7 and 9, and n = 2 drops the 9.
  if (items.size() > n)
    items.resize(n);
  return items;
}

}  // namespace changefeed
}  // namespace ql
