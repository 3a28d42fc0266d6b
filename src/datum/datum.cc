/*
 * Implements how a datum keeps, shares, reads and releases its value. The tag internal_type_ says
 * which member of the union is alive, and constructors, copies, moves and release all switch on
 * it, so tag and payload have to change together. Arrays and objects live either in counted blocks
 * or as serialized bytes, and the accessors hide the difference by branching on the tag. Objects
 * pass through the pseudo-type step while being built, unless the caller skips it, and their pairs
 * must stand in ascending key order because field lookup is a binary search. The last reference to
 * a block hands it to a per-thread releaser that keeps the stack shallow.
 */
#include "datum/datum.hpp"

#include <float.h>
#include <math.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/datum_items.hpp"
#include "datum/pseudo_binary.hpp"
#include "datum/pseudo_geometry.hpp"
#include "datum/pseudo_literal.hpp"
#include "datum/pseudo_time.hpp"
#include "datum/serialize_datum.hpp"

namespace ql {

namespace {

// The release of a value nested any depth takes the stack of one level: the blocks whose last reference goes while
// the thread is already destroying a block wait here and are destroyed one after another, instead of each inside
// its parent. Destroying a block never waits, so no other work of the thread runs meanwhile.
class block_releaser_t {
 public:
  // Call it only for a block whose last reference is gone. Destroying the block destroys its
  // items, whose own release may come back here on the same thread. For [[1],[2]] the outer block
  // is destroyed first, both inner blocks are put on the list meanwhile, and the loop then
  // destroys them.
  template <class item_t>
  void release(datum_items_t<item_t> *block) {
    // A set flag means that a destroy call is already on this thread's stack, so the block is only
    // noted and the outermost call gets to it.
    if (releasing_) {
      waiting_.push_back(waiting_t{block});
      return;
    }
    releasing_ = true;
    datum_items_t<item_t>::destroy(block);
    while (!waiting_.empty()) {
      // Copied and popped before the destroy call, because that call may append to the vector and
      // move its storage.
      const waiting_t next = waiting_.back();
      waiting_.pop_back();
      if (next.array != nullptr) {
        datum_items_t<datum_t>::destroy(next.array);
      } else {
        datum_items_t<datum_t::pair_t>::destroy(next.object);
      }
    }
    // Cleared only once the list is empty; clearing it earlier would let nested blocks recurse
    // again.
    releasing_ = false;
  }

 private:
  // Exactly one of the two pointers is set, which tells the loop which item type to destroy.
  struct waiting_t {
    explicit waiting_t(datum_items_t<datum_t> *a) : array(a), object(nullptr) {}
    explicit waiting_t(datum_items_t<datum_t::pair_t> *o) : array(nullptr), object(o) {}
    datum_items_t<datum_t> *array;
    datum_items_t<datum_t::pair_t> *object;
  };

  bool releasing_ = false;
  std::vector<waiting_t> waiting_;
};

// One per thread, so the flag and the list need no lock, and a block is destroyed on the thread
// that dropped its last reference.
thread_local block_releaser_t block_releaser;

}  // namespace

const datum_string_t datum_t::quql_type_string("$quql_type$");
const datum_string_t datum_t::data_string("data");
const datum_string_t datum_t::errors_string("errors");
const datum_string_t datum_t::first_error_string("first_error");
const datum_string_t datum_t::warnings_string("warnings");
const std::set<std::string> datum_t::no_allowed_ptypes;
const std::set<std::string> datum_t::literal_allowed_ptypes{"LITERAL"};

datum_t::datum_t() : r_num_(0), internal_type_(internal_type_t::UNINITIALIZED) {}

datum_t::datum_t(internal_type_t type) : r_num_(0), internal_type_(type) {}

// NaN and the infinities are refused here, so later code such as comparisons and integer
// conversion starts from a finite number.
datum_t::datum_t(double num) : r_num_(num), internal_type_(internal_type_t::R_NUM) {
  if (!isfinite(r_num_)) {
    rfail_datum(base_exc_t::QUERY_LOGIC, "Non-finite number: %.20g", r_num_);
  }
}

// The union does not construct its string member by itself, hence the placement new here and
// wherever r_str_ or buf_ref_ comes to life; release makes the matching destructor call.
datum_t::datum_t(const char *str) : internal_type_(internal_type_t::R_STR) { new (&r_str_) datum_string_t(str); }

datum_t::datum_t(const std::string &str) : internal_type_(internal_type_t::R_STR) { new (&r_str_) datum_string_t(str); }

datum_t::datum_t(datum_string_t str) : internal_type_(internal_type_t::R_STR) {
  new (&r_str_) datum_string_t(std::move(str));
}

// The bytes are checked before the string is moved. The plain string constructors above make no
// such check, so text of unknown origin belongs here.
datum_t datum_t::utf8(datum_string_t str) {
  check_str_validity(str.data(), str.size());
  return datum_t(std::move(str));
}

datum_t datum_t::binary(datum_string_t &&bytes) {
  datum_t d(internal_type_t::R_BINARY);
  new (&d.r_str_) datum_string_t(std::move(bytes));
  return d;
}

datum_t datum_t::binary(const datum_string_t &bytes) {
  datum_t d(internal_type_t::R_BINARY);
  new (&d.r_str_) datum_string_t(bytes);
  return d;
}

datum_t datum_t::boolean(bool b) {
  datum_t d(internal_type_t::R_BOOL);
  d.r_bool_ = b;
  return d;
}

datum_t datum_t::null() { return datum_t(internal_type_t::R_NULL); }
datum_t datum_t::minval() { return datum_t(internal_type_t::MINVAL); }
datum_t datum_t::maxval() { return datum_t(internal_type_t::MAXVAL); }

// Skipping the pseudo-type step loses nothing, since an object without keys cannot carry the
// pseudo-type key.
datum_t datum_t::empty_object() { return datum_t(std::map<datum_string_t, datum_t>(), no_sanitize_ptype_t()); }

datum_t datum_t::empty_array() { return datum_t(std::vector<datum_t>(), no_array_size_limit_check_t()); }

datum_t::datum_t(std::vector<datum_t> &&array, const configured_limits_t &limits)
    : internal_type_(internal_type_t::R_ARRAY) {
  r_array_ = datum_items_t<datum_t>::create(std::move(array));
  // The limit itself is still allowed: with the default of 100000, an array of 100000 elements
  // passes and one of 100001 fails. The vector has been consumed by then, also when the check
  // fails.
  if (r_array_->size() > limits.array_size_limit()) {
    // The constructor fails: nothing escapes, the taken elements are released.
    size_t limit = limits.array_size_limit();
    // C++ runs no destructor for an object whose constructor throws, so without this call the
    // reference to the block would be lost.
    reset();
    rfail_datum(base_exc_t::RESOURCE_LIMIT, "Array over size limit `%zu`.", limit);
  }
}

datum_t::datum_t(std::vector<datum_t> &&array, no_array_size_limit_check_t)
    : datum_t(datum_items_t<datum_t>::create(std::move(array))) {}

datum_t::datum_t(datum_items_t<datum_t> *elements) : internal_type_(internal_type_t::R_ARRAY) { r_array_ = elements; }

// The map iterates in ascending order without duplicates, which is the order find_field relies on.
// Keys are copied because a map's keys are const, while values are moved. The datum must hold no
// storage on entry, as its payload is overwritten.
void datum_t::init_object_from_map(std::map<datum_string_t, datum_t> &&object) {
  datum_items_ptr_t<pair_t> pairs(datum_items_t<pair_t>::create(object.size()));
  for (auto &entry : object) {
    pairs->emplace_back(entry.first, std::move(entry.second));
  }
  object.clear();
  // The tag changes only after all pairs are in place; if filling the block throws, the datum is
  // still the empty one.
  internal_type_ = internal_type_t::R_OBJECT;
  r_object_ = pairs.release();
}

datum_t::datum_t(std::map<datum_string_t, datum_t> &&object, const std::set<std::string> &allowed_ptypes)
    : r_num_(0), internal_type_(internal_type_t::UNINITIALIZED) {
  init_object_from_map(std::move(object));
  sanitize_or_release(allowed_ptypes);
}

datum_t::datum_t(std::map<datum_string_t, datum_t> &&object, no_sanitize_ptype_t)
    : r_num_(0), internal_type_(internal_type_t::UNINITIALIZED) {
  init_object_from_map(std::move(object));
}

datum_t::datum_t(std::vector<pair_t> &&pairs, const std::set<std::string> &allowed_ptypes)
    : datum_t(datum_items_t<pair_t>::create(std::move(pairs)), allowed_ptypes) {}

// The caller's reference is taken over even when the pseudo-type step throws, so the caller must
// not drop it again in either case.
datum_t::datum_t(datum_items_t<pair_t> *pairs, const std::set<std::string> &allowed_ptypes)
    : internal_type_(internal_type_t::R_OBJECT) {
  r_object_ = pairs;
  sanitize_or_release(allowed_ptypes);
}

datum_t::datum_t(datum_items_t<pair_t> *pairs, no_sanitize_ptype_t) : internal_type_(internal_type_t::R_OBJECT) {
  r_object_ = pairs;
}

// Needed because the destructor will not run for the failing constructor. release goes by the
// current tag, and the tag is then set to the empty state so that it no longer names a payload
// that is gone. The original exception continues to the caller.
void datum_t::sanitize_or_release(const std::set<std::string> &allowed_ptypes) {
  try {
    maybe_sanitize_ptype(allowed_ptypes);
  } catch (...) {
    // The constructor fails: nothing escapes, the taken pairs are released.
    release();
    internal_type_ = internal_type_t::UNINITIALIZED;
    throw;
  }
}

// Arrays and objects stay serialized and are decoded on access, whereas strings and binary data
// become ordinary string payloads over the same buffer. The remaining types have no buffer form,
// and passing one is a programming error.
datum_t::datum_t(type_t type, shared_buffer_ref_t &&buf_ref) : r_num_(0) {
  switch (type) {
    case R_ARRAY:
      internal_type_ = internal_type_t::BUF_R_ARRAY;
      new (&buf_ref_) shared_buffer_ref_t(std::move(buf_ref));
      break;
    case R_OBJECT:
      internal_type_ = internal_type_t::BUF_R_OBJECT;
      new (&buf_ref_) shared_buffer_ref_t(std::move(buf_ref));
      break;
    case R_BINARY:
      internal_type_ = internal_type_t::R_BINARY;
      new (&r_str_) datum_string_t(std::move(buf_ref));
      break;
    case R_STR:
      internal_type_ = internal_type_t::R_STR;
      new (&r_str_) datum_string_t(std::move(buf_ref));
      break;
    case UNINITIALIZED:
    case MINVAL:
    case R_BOOL:
    case R_NULL:
    case R_NUM:
    case MAXVAL:
    default:
      unreachable();
  }
}

void datum_t::unreachable_internal_type() const {
  unreachable("datum/garbage{internal_type=%d}", static_cast<int>(internal_type_));
}

// The payload is written without releasing what was there, so this datum must hold no storage on
// entry. Copying an array or object copies a pointer and adds one reference, whatever its size.
void datum_t::copy_from(const datum_t &other) {
  internal_type_ = other.internal_type_;
  switch (internal_type_) {
    case internal_type_t::UNINITIALIZED:
    case internal_type_t::MINVAL:
    case internal_type_t::R_NULL:
    case internal_type_t::MAXVAL:
      r_num_ = 0;
      break;
    case internal_type_t::R_BOOL:
      r_bool_ = other.r_bool_;
      break;
    case internal_type_t::R_NUM:
      r_num_ = other.r_num_;
      break;
    case internal_type_t::R_ARRAY:
      r_array_ = other.r_array_;
      r_array_->add_ref();
      break;
    case internal_type_t::R_OBJECT:
      r_object_ = other.r_object_;
      r_object_->add_ref();
      break;
    case internal_type_t::R_BINARY:
    case internal_type_t::R_STR:
      new (&r_str_) datum_string_t(other.r_str_);
      break;
    case internal_type_t::BUF_R_ARRAY:
    case internal_type_t::BUF_R_OBJECT:
      new (&buf_ref_) shared_buffer_ref_t(other.buf_ref_);
      break;
    default:
      other.unreachable_internal_type();
  }
}

// Lets go of the payload but leaves the tag as it was. A caller that keeps the datum must then set
// the tag or construct a new value over it, as sanitize_or_release and the assignments do.
void datum_t::release() {
  if (holds_storage()) {
    switch (internal_type_) {
      case internal_type_t::R_ARRAY:
        // A moved-from array holds no block.
        if (r_array_ != nullptr && r_array_->drop_ref()) {
          block_releaser.release(r_array_);
        }
        break;
      case internal_type_t::R_OBJECT:
        if (r_object_ != nullptr && r_object_->drop_ref()) {
          block_releaser.release(r_object_);
        }
        break;
      case internal_type_t::R_BINARY:
      case internal_type_t::R_STR:
        r_str_.~datum_string_t();
        break;
      case internal_type_t::BUF_R_ARRAY:
      case internal_type_t::BUF_R_OBJECT:
        buf_ref_.~shared_buffer_ref_t();
        break;
      default:
        unreachable_internal_type();
    }
  }
  r_num_ = 0;
}

datum_t::datum_t(const datum_t &other) : r_num_(0) { copy_from(other); }

// The source keeps its tag: a moved-from array or object is left with a null block, and has()
// still answers true for it. It can be destroyed or assigned to, but its contents must not be
// read.
datum_t::datum_t(datum_t &&other) noexcept : r_num_(0), internal_type_(other.internal_type_) {
  switch (internal_type_) {
    case internal_type_t::R_ARRAY:
      r_array_ = other.r_array_;
      other.r_array_ = nullptr;
      break;
    case internal_type_t::R_OBJECT:
      r_object_ = other.r_object_;
      other.r_object_ = nullptr;
      break;
    case internal_type_t::R_BINARY:
    case internal_type_t::R_STR:
      new (&r_str_) datum_string_t(std::move(other.r_str_));
      break;
    case internal_type_t::BUF_R_ARRAY:
    case internal_type_t::BUF_R_OBJECT:
      new (&buf_ref_) shared_buffer_ref_t(std::move(other.buf_ref_));
      break;
    case internal_type_t::R_BOOL:
      r_bool_ = other.r_bool_;
      break;
    case internal_type_t::R_NUM:
      r_num_ = other.r_num_;
      break;
    case internal_type_t::UNINITIALIZED:
    case internal_type_t::MINVAL:
    case internal_type_t::R_NULL:
    case internal_type_t::MAXVAL:
    default:
      break;
  }
}

datum_t &datum_t::operator=(const datum_t &other) {
  if (this != &other) {
    // The old value is moved aside and dies only at the end of this block, after the copy. That
    // matters when `other` lives inside the value being replaced, as when an array is assigned one
    // of its own elements: releasing first could destroy the source.
    datum_t old(std::move(*this));
    release();
    copy_from(other);
  }
  return *this;
}

datum_t &datum_t::operator=(datum_t &&other) noexcept {
  if (this != &other && !holds_storage()) {
    // This datum holds nothing that could hold the other one, nor anything to release.
    new (this) datum_t(std::move(other));
  } else if (this != &other) {
    // As in the copy assignment, `old` keeps the previous block alive until the new value has been
    // taken, since `other` may be an item of that block. The release call then ends the life of
    // the moved-from payload before a new datum is constructed over it.
    datum_t old(std::move(*this));
    release();
    new (this) datum_t(std::move(other));
  }
  return *this;
}

void datum_t::reset() { *this = datum_t(); }

// Swapping a datum with itself works: tmp takes the value, the middle assignment sees the same
// address and does nothing, and the last one puts the value back.
void datum_t::swap(datum_t &other) noexcept {
  datum_t tmp(std::move(other));
  other = std::move(*this);
  *this = std::move(tmp);
}

// Folds the serialized forms into the public types, so callers need not know how a value is
// stored. The two enums can't be cast into each other: 9 is BUF_R_ARRAY inside but MAXVAL outside,
// where the internal MAXVAL is 11.
datum_t::type_t datum_t::get_type() const {
  switch (internal_type_) {
    case internal_type_t::UNINITIALIZED:
      return UNINITIALIZED;
    case internal_type_t::MINVAL:
      return MINVAL;
    case internal_type_t::R_ARRAY:
    case internal_type_t::BUF_R_ARRAY:
      return R_ARRAY;
    case internal_type_t::R_BINARY:
      return R_BINARY;
    case internal_type_t::R_BOOL:
      return R_BOOL;
    case internal_type_t::R_NULL:
      return R_NULL;
    case internal_type_t::R_NUM:
      return R_NUM;
    case internal_type_t::R_OBJECT:
    case internal_type_t::BUF_R_OBJECT:
      return R_OBJECT;
    case internal_type_t::R_STR:
      return R_STR;
    case internal_type_t::MAXVAL:
      return MAXVAL;
    default:
      unreachable_internal_type();
  }
}

bool datum_t::is_array_or_object() const {
  const type_t type = get_type();
  return type == R_ARRAY || type == R_OBJECT;
}

// Zero, the empty string and empty arrays count as true, and so does the empty datum, which falls
// into the default case.
bool datum_t::as_bool() const {
  switch (internal_type_) {
    case internal_type_t::R_BOOL:
      return r_bool_;
    case internal_type_t::R_NULL:
      return false;
    default:
      return true;
  }
}

double datum_t::as_num() const {
  check_type(R_NUM);
  return r_num_;
}

bool datum_t::number_as_integer(double d, int64_t *i_out) {
  static_assert(DBL_MANT_DIG == 53, "doubles carry 53 bits of mantissa");
  static const double max_exact = 9007199254740992.0;  // 2^53
  // The range is tested before the cast because converting a double outside the range of int64_t
  // is undefined; NaN fails both comparisons. The way back then exposes fractions: 2.5 becomes 2,
  // and 2.0 differs from 2.5, so the answer is false and *i_out stays untouched.
  if (d >= -max_exact && d <= max_exact) {
    int64_t i = static_cast<int64_t>(d);
    if (static_cast<double>(i) == d) {
      *i_out = i;
      return true;
    }
  }
  return false;
}

int64_t checked_convert_to_int(const rcheckable_t *target, double d) {
  int64_t i;
  if (datum_t::number_as_integer(d, &i)) {
    return i;
  }
  static const double max_exact = 9007199254740992.0;
  // Whole numbers beyond the exact range are refused too, and the suffix tells them apart from
  // fractions: 2.5 gives "Number not an integer: 2.5", while 1e17 gives "Number not an integer
  // (>2^53): 100000000000000000".
  const char *suffix = d < -max_exact ? " (<-2^53)" : (d > max_exact ? " (>2^53)" : "");
  target->runtime_fail(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                       strprintf("Number not an integer%s: %.20g", suffix, d));
  // runtime_fail never returns.
  unreachable();
}

int64_t datum_t::as_int() const {
  check_type(R_NUM);
  datum_rcheckable_t target;
  return checked_convert_to_int(&target, r_num_);
}

const datum_string_t &datum_t::as_str() const {
  check_type(R_STR);
  return r_str_;
}

const datum_string_t &datum_t::as_binary() const {
  check_type(R_BINARY);
  return r_str_;
}

size_t datum_t::arr_size() const {
  check_type(R_ARRAY);
  if (internal_type_ == internal_type_t::BUF_R_ARRAY) {
    return datum_stored_body_t(buf_ref_).size();
  }
  return r_array_->size();
}

// With NOTHROW a miss returns the empty datum, which has() tells apart from a stored null. In an
// array of 3, index 3 is already a miss. A value that is not an array raises a type error in
// either mode.
datum_t datum_t::get(size_t index, throw_bool_t throw_bool) const {
  if (index < arr_size()) {
    return unchecked_get(index);
  }
  if (throw_bool == THROW) {
    rfail_datum(base_exc_t::NON_EXISTENCE, "Index out of bounds: %zu", index);
  }
  return datum_t();
}

// Returns a datum of its own rather than a reference into the array, as an element of a serialized
// array exists only once it has been decoded, which happens again on each call.
datum_t datum_t::unchecked_get(size_t index) const {
  if (internal_type_ == internal_type_t::BUF_R_ARRAY) {
    return datum_stored_body_t(buf_ref_).element(index);
  }
  r_sanity_check(internal_type_ == internal_type_t::R_ARRAY);
  return (*r_array_)[index];
}

size_t datum_t::obj_size() const {
  check_type(R_OBJECT);
  if (internal_type_ == internal_type_t::BUF_R_OBJECT) {
    return datum_stored_body_t(buf_ref_).size();
  }
  return r_object_->size();
}

datum_t::pair_t datum_t::get_pair(size_t index) const {
  // obj_size also checks the type, so this line covers both preconditions of the unchecked
  // variant.
  guarantee(index < obj_size());
  return unchecked_get_pair(index);
}

datum_t::pair_t datum_t::unchecked_get_pair(size_t index) const {
  if (internal_type_ == internal_type_t::BUF_R_OBJECT) {
    return datum_deserialize_pair_from_buf(buf_ref_, datum_stored_body_t(buf_ref_).element_offset(index));
  }
  r_sanity_check(internal_type_ == internal_type_t::R_OBJECT);
  return (*r_object_)[index];
}

namespace {

// The binary search over `count` keys in ascending byte order, key_at(i) giving key i: the index of the key, or
// `count` when none is equal. The key found is the last one asked for.
template <class key_at_t>
size_t search_keys(std::string_view key, size_t count, const key_at_t &key_at) {
  // A matching key can only lie in [low, high), and each step shrinks that range. Looking for "d"
  // among "a", "c", "e": mid 1 is "c", so low becomes 2; mid 2 is "e", so high becomes 2; the
  // range is empty and 3 is returned.
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int c = key.compare(key_at(mid));
    if (c == 0) {
      return mid;
    }
    if (c < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return count;
}

}  // namespace

// On a miss *value is left alone. An empty object needs no special case: the search returns 0,
// which equals the size and so means not found.
bool datum_t::find_field(std::string_view key, datum_t *value) const {
  check_type(R_OBJECT);
  if (internal_type_ == internal_type_t::BUF_R_OBJECT) {
    // Only keys are read on the way; the value once found.
    const datum_stored_body_t body(buf_ref_);
    size_t value_offset = 0;
    // Each key read overwrites value_offset. The offset belongs to the found key only because the
    // search returns right after the matching comparison; another key read in between would fetch
    // the wrong value.
    const size_t index = search_keys(key, body.size(), [&](size_t i) { return body.key(i, &value_offset); });
    if (index == body.size()) {
      return false;
    }
    *value = body.value(value_offset);
    return true;
  }
  const datum_items_t<pair_t> &pairs = *r_object_;
  const size_t index = search_keys(key, pairs.size(), [&](size_t i) { return pairs[i].first.view(); });
  if (index == pairs.size()) {
    return false;
  }
  *value = pairs[index].second;
  return true;
}

// NOTHROW silences only the missing key: on a value that is not an object, the type check inside
// find_field still raises.
datum_t datum_t::get_field(std::string_view key, throw_bool_t throw_bool) const {
  datum_t value;
  if (!find_field(key, &value) && throw_bool == THROW) {
    rfail_datum(base_exc_t::NON_EXISTENCE, "No attribute `%s` in object:\n%s", std::string(key).c_str(),
                print(quql_version_t::v2_1).c_str());
  }
  return value;
}

datum_t datum_t::get_field(const datum_string_t &key, throw_bool_t throw_bool) const {
  return get_field(key.view(), throw_bool);
}

datum_t datum_t::get_field(const char *key, throw_bool_t throw_bool) const {
  // The length is taken up to the first zero byte, so a key that contains one has to go through
  // the other overloads.
  return get_field(std::string_view(key), throw_bool);
}

namespace {

// The empty datum has no name, so code that may meet one must test has() before asking for a type
// name.
const char *raw_type_name(datum_t::type_t type) {
  switch (type) {
    case datum_t::MINVAL:
      return "MINVAL";
    case datum_t::R_ARRAY:
      return "ARRAY";
    case datum_t::R_BINARY:
      return "PTYPE<BINARY>";
    case datum_t::R_BOOL:
      return "BOOL";
    case datum_t::R_NULL:
      return "NULL";
    case datum_t::R_NUM:
      return "NUMBER";
    case datum_t::R_OBJECT:
      return "OBJECT";
    case datum_t::R_STR:
      return "STRING";
    case datum_t::MAXVAL:
      return "MAXVAL";
    case datum_t::UNINITIALIZED:
    default:
      unreachable();
  }
}

}  // namespace

void datum_t::check_type(type_t desired, const char *msg) const {
  if (get_type() == desired) {
    return;
  }
  if (msg != nullptr) {
    type_error(msg);
  }
  type_error(strprintf("Expected type %s but found %s.", raw_type_name(desired), get_type_name().c_str()));
}

void datum_t::type_error(const std::string &msg) const {
  raise_datum_exc(exc_type_for_datum(*this), "", __FILE__, __LINE__, msg);
}

// The pseudo-type test comes first, so such an object is named after its pseudo-type and not as
// OBJECT. For sorting, the leading bytes 0x01 and 0xff put the two sentinels before and after
// names that start with a letter, when bytes compare as unsigned.
std::string datum_t::get_type_name(bool for_sorting) const {
  if (is_ptype()) {
    return "PTYPE<" + get_quql_type() + ">";
  }
  type_t type = get_type();
  if (for_sorting) {
    if (type == MINVAL) {
      return "\x01"
             "MINVAL";
    }
    if (type == MAXVAL) {
      return "\xff"
             "MAXVAL";
    }
  }
  return raw_type_name(type);
}

bool datum_t::is_ptype() const {
  type_t type = get_type();
  if (type == R_BINARY) {
    return true;
  }
  // The presence of the key decides, not its value: even null under it makes the object a
  // pseudo-type, and get_quql_type then rejects it for not being a string.
  return type == R_OBJECT && get_field(quql_type_string, NOTHROW).has();
}

bool datum_t::is_ptype(const std::string &name) const {
  if (!is_ptype()) {
    return false;
  }
  return name.empty() || get_quql_type() == name;
}

std::string datum_t::get_quql_type() const {
  r_sanity_check(is_ptype());
  if (get_type() == R_BINARY) {
    return pseudo::binary_string;
  }
  datum_t maybe_name = get_field(quql_type_string, NOTHROW);
  // The message names the type of the field's value, not of this object, whose own type name would
  // have to come from this very method.
  if (maybe_name.get_type() != R_STR) {
    rfail_datum(base_exc_t::QUERY_LOGIC, "Error: Field `%s` must be a string (got `%s` of type %s):\n%s",
                quql_type_string.to_std().c_str(), maybe_name.trunc_print().c_str(), maybe_name.get_type_name().c_str(),
                trunc_print().c_str());
  }
  return maybe_name.as_str().to_std();
}

void datum_t::check_is_ptype(const std::string &name) const {
  if (is_ptype(name)) {
    return;
  }
  if (name.empty()) {
    rfail_datum(base_exc_t::QUERY_LOGIC, "Not a pseudotype: `%s`.", trunc_print().c_str());
  }
  rfail_datum(base_exc_t::QUERY_LOGIC, "Not a %s pseudotype: `%s`.", name.c_str(), trunc_print().c_str());
}

// Runs when the pairs are already in place, since the type is looked up with get_field. A TIME
// object is passed by pointer and may be changed in place, GEOMETRY and LITERAL objects are only
// checked, and a BINARY object stops being an object. The allowed names matter for LITERAL alone.
void datum_t::maybe_sanitize_ptype(const std::set<std::string> &allowed_ptypes) {
  if (!is_ptype()) {
    return;
  }
  std::string name = get_quql_type();
  if (name == pseudo::time_string) {
    pseudo::sanitize_time_object(this);
    return;
  }
  if (name == pseudo::literal_string) {
    rcheck_datum(allowed_ptypes.count(pseudo::literal_string) != 0, base_exc_t::QUERY_LOGIC,
                 "Stray literal keyword found: literal is only legal inside of the object passed to merge or update "
                 "and cannot nest inside other literals.");
    pseudo::check_literal_object(*this);
    return;
  }
  if (name == pseudo::geometry_string) {
    pseudo::check_geometry_object(*this);
    return;
  }
  if (name == pseudo::binary_string) {
    r_sanity_check(internal_type_ == internal_type_t::R_OBJECT);
    // Decoding works on a copy of the pairs and finishes before the assignment below, which drops
    // this datum's reference to them. If decoding throws, the datum is still the object and can be
    // released as one.
    datum_string_t bytes = pseudo::decode_binary_object(std::vector<pair_t>(r_object_->begin(), r_object_->end()));
    *this = binary(std::move(bytes));
    return;
  }
  // The name printed is the full type name, so an object of type FOO is reported as `PTYPE<FOO>`.
  rfail_datum(base_exc_t::QUERY_LOGIC, "Unknown $quql_type$ `%s`.", get_type_name().c_str());
}

// Writes into the shared block, so the change would show in every datum holding that block. The
// key must already exist, the new value must not be the empty datum, and a serialized object is
// refused because it has no pairs in memory.
void datum_t::replace_field(const datum_string_t &key, datum_t value) {
  check_type(R_OBJECT);
  r_sanity_check(value.has());
  const datum_t &data = *this;
  r_sanity_check(data.get_internal_type() == internal_type_t::R_OBJECT);
  // lower_bound gives the first key not less than the wanted one: for "b" among "a" and "c" it
  // stops at "c". Hence the test for equality as well as for the end.
  pair_t *it = std::lower_bound(r_object_->begin(), r_object_->end(), key,
                                [](const pair_t &pair, const datum_string_t &k) { return pair.first < k; });
  if (!(it != data.r_object_->end() && it->first == key)) {
    // Named as the reports of this check have always named it.
    sanity_check_failed(__FILE__, __LINE__, "it != data.r_object_->pairs.end() && it->first == key");
  }
  it->second = std::move(value);
}

// The pointer leads into this datum, so it holds only until the datum is assigned to, moved from
// or destroyed.
const shared_buffer_ref_t *datum_t::get_buf_ref() const {
  if (internal_type_ == internal_type_t::BUF_R_ARRAY || internal_type_ == internal_type_t::BUF_R_OBJECT) {
    return &buf_ref_;
  }
  return nullptr;
}

datum_t make_array_datum(std::vector<datum_t> &&array) {
  return datum_t(std::move(array), datum_t::no_array_size_limit_check_t());
}

void fail_with_message(base_exc_t::type_t type, const std::string &message) {
  // The file and line reported are those of this call, not of the caller; runtime_fail below
  // passes on the position it is given.
  raise_datum_exc(type, "", __FILE__, __LINE__, message);
}

void datum_rcheckable_t::runtime_fail(base_exc_t::type_t type, const char *test, const char *file, int line,
                                      std::string msg) const {
  raise_datum_exc(type, test, file, line, std::move(msg));
}

// Switches on the internal tag to show how the value is stored. Serialized arrays and objects are
// named but not decoded, and an unknown tag is printed instead of ending in unreachable. Nested
// values recurse, one call per level.
void debug_print(printf_buffer_t *buf, const datum_t &d) {
  typedef datum_t::internal_type_t itype_t;
  switch (d.get_internal_type()) {
    case itype_t::UNINITIALIZED:
      buf->appendf("d/uninitialized");
      break;
    case itype_t::MINVAL:
      buf->appendf("d/minval");
      break;
    case itype_t::R_ARRAY: {
      buf->appendf("d/array");
      // A moved-from array looks like this: the tag remains but the block is gone.
      if (d.r_array_ == nullptr) {
        buf->appendf("(null!?)");
        break;
      }
      buf->appendf("[");
      bool first = true;
      for (const datum_t &item : *d.r_array_) {
        if (!first) {
          buf->appendf(", ");
        }
        first = false;
        buf->appendf("\n");
        debug_print(buf, item);
      }
      buf->appendf("]");
      break;
    }
    case itype_t::R_BINARY:
      buf->appendf("d/binary(");
      debug_print(buf, d.r_str_);
      buf->appendf(")");
      break;
    case itype_t::R_BOOL:
      buf->appendf("d/%s", d.r_bool_ ? "true" : "false");
      break;
    case itype_t::R_NULL:
      buf->appendf("d/null");
      break;
    case itype_t::R_NUM:
      buf->appendf("d/number(%.20g)", d.r_num_);
      break;
    case itype_t::R_OBJECT: {
      buf->appendf("d/object");
      if (d.r_object_ == nullptr) {
        buf->appendf("(null!?)");
        break;
      }
      buf->appendf("[");
      bool first = true;
      for (const datum_t::pair_t &pair : *d.r_object_) {
        if (!first) {
          buf->appendf(", ");
        }
        first = false;
        buf->appendf("\n");
        debug_print(buf, pair.first);
        buf->appendf(" => ");
        debug_print(buf, pair.second);
      }
      buf->appendf("]");
      break;
    }
    case itype_t::R_STR:
      buf->appendf("d/string(");
      debug_print(buf, d.r_str_);
      buf->appendf(")");
      break;
    case itype_t::BUF_R_ARRAY:
      buf->appendf("d/buf_r_array(...)");
      break;
    case itype_t::BUF_R_OBJECT:
      buf->appendf("d/buf_r_object(...)");
      break;
    case itype_t::MAXVAL:
      buf->appendf("d/maxval");
      break;
    default:
      buf->appendf("datum/garbage{internal_type=%d}", static_cast<int>(d.get_internal_type()));
      break;
  }
}

}  // namespace ql
