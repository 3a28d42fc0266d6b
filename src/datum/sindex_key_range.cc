// The end of the key range of a secondary-index range, with the rule for truncated end keys.

#include "datum/sindex_key_range.hpp"

#include <stddef.h>

#include "base/errors.hpp"

key_range_t sindex_key_range_end(const store_key_t &start, const store_key_t &end, key_range_t::bound_t end_type) {
  // The greatest length of the secondary value kept in an index key, as ql::datum_t::max_trunc_size() gives it.
  constexpr size_t max_trunc_size = 111;
  guarantee(static_cast<size_t>(end.size()) <= max_trunc_size);

  store_key_t end_key;
  if (static_cast<size_t>(end.size()) == max_trunc_size) {
    // The value was truncated: the end key is the least key after every key that begins with it.
    int size = end.size();
    while (size > 0 && end.contents()[size - 1] == 0xFF) {
      --size;
    }
    if (size == 0) {
      end_key = store_key_t::max();
    } else {
      end_key.assign(size, end.contents());
      ++end_key.contents()[size - 1];
    }
  } else {
    end_key = end;
    if (end_type == key_range_t::closed) {
      guarantee(end_key.size() > 0);
      guarantee(end_key.contents()[end_key.size() - 1] == 0);
      end_key.contents()[end_key.size() - 1] = 1;
    }
  }
  return key_range_t(key_range_t::closed, start, key_range_t::open, end_key);
}
