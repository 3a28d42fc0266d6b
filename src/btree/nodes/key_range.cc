// Building, comparing, intersecting and printing key ranges.

#include "btree/nodes/key_range.hpp"

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"

// Reduces ranges given by open, closed or absent bounds to one form, an inclusive left key and an
// exclusive right end, and answers questions about them in that form. The constructors do the
// conversion by stepping a key to its successor, so the tests that follow need no cases for the
// kind of bound. The right end is a value with its own order, in which unbounded is the top;
// overlaps, intersection and contains_range rest on that order.
bool key_range_t::right_bound_t::operator==(const right_bound_t &other) const {
  if (unbounded || other.unbounded) {
    return unbounded == other.unbounded;
  }
  return key_ == other.key_;
}

std::strong_ordering key_range_t::right_bound_t::operator<=>(const right_bound_t &other) const {
  if (unbounded || other.unbounded) {
    // false sorts before true, so the bounded side comes out lower; the keys are not consulted.
    return unbounded <=> other.unbounded;
  }
  return key_ <=> other.key_;
}

key_range_t::key_range_t(bound_t left_type, const store_key_t &left_key, bound_t right_type,
                         const store_key_t &right_key) {
  switch (left_type) {
    case open:
      left = left_key;
      // No key lies between a key and its successor, so a range open at "a" is the same as one
      // closed at "a" followed by a zero byte.
      if (!left.increment()) {
        // Nothing follows the greatest key.
        *this = key_range_t();
        return;
      }
      break;
    case closed:
      left = left_key;
      break;
    case none:
      left = store_key_t::min();
      break;
    default:
      unreachable();
  }

  switch (right_type) {
    case open:
      right = right_bound_t(right_key);
      break;
    case closed:
      right = right_bound_t(right_key);
      // Closed at "a" becomes exclusive at "a" plus a zero byte, which still admits "a" itself.
      // The greatest key has no successor, and only an unbounded end can include it.
      if (!right.key().increment()) {
        right = right_bound_t();
      }
      break;
    case none:
      right = right_bound_t();
      break;
    default:
      unreachable();
  }
}

key_range_t::key_range_t(bound_t left_type, const btree_key_t *left_key, bound_t right_type,
                         const btree_key_t *right_key)
    : key_range_t(left_type, left_type == none ? store_key_t() : store_key_t(left_key), right_type,
                  right_type == none ? store_key_t() : store_key_t(right_key)) {}

key_range_t key_range_t::universe() { return key_range_t(none, store_key_t(), none, store_key_t()); }

bool key_range_t::is_empty() const { return !right.unbounded && left == right.key(); }

bool key_range_t::contains_key(const store_key_t &key) const { return contains_key(key.contents(), key.size()); }

bool key_range_t::contains_key(const uint8_t *key, int size) const {
  if (compare_sized_bytes(left.contents(), left.size(), key, size) > 0) {
    return false;
  }
  return right.unbounded || compare_sized_bytes(key, size, right.key().contents(), right.key().size()) < 0;
}

bool key_range_t::overlaps(const key_range_t &other) const {
  // The left keys are wrapped as bounds so that they compare with an end that may be unbounded.
  // Ranges that only touch do not overlap: for [a, c) and [c, e) the test c < c fails.
  return !is_empty() && !other.is_empty() && right_bound_t(left) < other.right && right_bound_t(other.left) < right;
}

key_range_t key_range_t::intersection(const key_range_t &other) const {
  if (!overlaps(other)) {
    return key_range_t();
  }
  key_range_t result;
  // The overlap test above ensures that the larger left lies below the smaller right: [a, m) and
  // [f, +inf) give [f, m).
  result.left = left >= other.left ? left : other.left;
  result.right = right <= other.right ? right : other.right;
  return result;
}

bool key_range_t::contains_range(const key_range_t &other) const {
  // The empty case is decided first, as the ends of an empty range may lie outside this one.
  return other.is_empty() || (other.left >= left && right >= other.right);
}

std::string key_range_t::print_to_string() const {
  printf_buffer_t buf;
  debug_print_key_range(&buf, *this);
  return std::string(buf.c_str(), buf.size());
}

bool key_range_t::operator<(const key_range_t &other) const {
  if (left != other.left) {
    return left < other.left;
  }
  return right < other.right;
}

void debug_print_key_range(printf_buffer_t *buf, const key_range_t &range) {
  buf->appendf("[");
  debug_print_store_key(buf, &range.left);
  buf->appendf(", ");
  debug_print(buf, range.right);
  buf->appendf(")");
}

void debug_print(printf_buffer_t *buf, const key_range_t &range) { debug_print_key_range(buf, range); }

void debug_print(printf_buffer_t *buf, const key_range_t::right_bound_t &bound) {
  if (bound.unbounded) {
    buf->appendf("+inf");
  } else {
    debug_print_store_key(buf, &bound.key());
  }
}

std::string key_range_to_string(const key_range_t &range) {
  // Appended piece by piece: g++ 12 at -O3 mistakes a chain of concatenations here for overlapping copies.
  std::string res = "[";
  res += range.left.to_quoted_string();
  res += ", ";
  res += range.right.unbounded ? std::string("+inf") : range.right.key().to_quoted_string();
  res += ")";
  return res;
}
