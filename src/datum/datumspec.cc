// Datum ranges and datum specs: containment, emptiness, their key ranges over the primary index and secondary
// indexes, and their serialized form.

#include "datum/datumspec.hpp"

#include <algorithm>

#include "base/archive/varint.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/error.hpp"
#include "datum/serialize_datum.hpp"
#include "datum/sindex_key_range.hpp"

namespace ql {

namespace {

// Whether side a (of kind a_bound) comes before side b, for two left sides or two right sides.
bool bound_before(const datum_t &a, key_range_t::bound_t a_bound, const datum_t &b, key_range_t::bound_t b_bound) {
  // The values decide first; the kinds matter only when they are equal, and then closed goes
  // before open: [5 sorts before (5.
  const int c = a.cmp(b);
  if (c != 0) {
    return c < 0;
  }
  // A side of kind none has no place in this order, so it must not get as far as a tie.
  guarantee(a_bound != key_range_t::none);
  guarantee(b_bound != key_range_t::none);
  return a_bound == key_range_t::closed && b_bound == key_range_t::open;
}

// A primary-key bound may be longer than a key; its first bytes order it all the same.
store_key_t cut_to_key(const std::string &bytes) {
  return store_key_t(bytes.substr(0, std::min<size_t>(bytes.size(), MAX_KEY_SIZE)));
}

}  // namespace

// Leaves both bounds empty, to be filled in afterwards as deserialization does. Until then the
// methods that call check_bounds fail.
datum_range_t::datum_range_t() : left_bound_type(key_range_t::none), right_bound_type(key_range_t::none) {}

// The range [val, val], which contains exactly the values that compare equal to val.
datum_range_t::datum_range_t(datum_t val)
    : left_bound_type(key_range_t::closed), right_bound_type(key_range_t::closed) {
  r_sanity_check(val.has());
  // The copy has to be made before val is moved from on the next line.
  left_bound = val;
  right_bound = std::move(val);
}

datum_range_t::datum_range_t(datum_t left, key_range_t::bound_t left_type, datum_t right,
                             key_range_t::bound_t right_type)
    : left_bound_type(left_type),
      right_bound_type(right_type),
      left_bound(std::move(left)),
      right_bound(std::move(right)) {
  check_bounds();
}

// Covers the datums only. The kinds may still be none, which the methods that build index keys
// check for themselves.
void datum_range_t::check_bounds() const { r_sanity_check(left_bound.has() && right_bound.has()); }

// Both ends are open, so the two extrema themselves lie outside.
datum_range_t datum_range_t::universe() {
  return datum_range_t(datum_t::minval(), key_range_t::open, datum_t::maxval(), key_range_t::open);
}

// Each side passes if val is strictly inside it, or equal to it with a closed bound: [1, 3)
// contains 1 and 2 but not 3.
bool datum_range_t::contains(const datum_t &val) const {
  check_bounds();
  r_sanity_check(val.has());
  const int left_cmp = left_bound.cmp(val);
  const int right_cmp = val.cmp(right_bound);
  return (left_cmp < 0 || (left_cmp == 0 && left_bound_type == key_range_t::closed)) &&
         (right_cmp < 0 || (right_cmp == 0 && right_bound_type == key_range_t::closed));
}

// Judges by the bounds alone: (5, 5] and [7, 3] are empty, [5, 5] is not. A range counts as
// non-empty even when no stored value falls into it.
bool datum_range_t::is_empty() const {
  check_bounds();
  const int c = left_bound.cmp(right_bound);
  return c > 0 || (c == 0 && (left_bound_type == key_range_t::open || right_bound_type == key_range_t::open));
}

// Recognises exactly the form that universe() builds; a closed bound at an extremum does not
// count.
bool datum_range_t::is_universe() const {
  check_bounds();
  return left_bound.get_type() == datum_t::MINVAL && left_bound_type == key_range_t::open &&
         right_bound.get_type() == datum_t::MAXVAL && right_bound_type == key_range_t::open;
}

// Keeps the right side as it is. The new bound may lie beyond it, in which case the result is a
// range that is_empty reports as empty.
datum_range_t datum_range_t::with_left_bound(datum_t d, key_range_t::bound_t type) const {
  r_sanity_check(d.has() && right_bound.has());
  return datum_range_t(std::move(d), type, right_bound, right_bound_type);
}

datum_range_t datum_range_t::with_right_bound(datum_t d, key_range_t::bound_t type) const {
  r_sanity_check(left_bound.has() && d.has());
  return datum_range_t(left_bound, left_bound_type, std::move(d), type);
}

// Passes the bound kinds on unchanged, unlike to_index_key_range, which gives only the right one
// to its helper.
key_range_t datum_range_t::to_primary_key_range() const {
  check_bounds();
  return key_range_t(left_bound_type, cut_to_key(left_bound.primary_key_bytes()), right_bound_type,
                     cut_to_key(right_bound.primary_key_bytes()));
}

key_range_t datum_range_t::to_index_key_range(quql_version_t func_version) const {
  check_bounds();
  const store_key_t right_key = right_index_key(func_version);
  const store_key_t left_key = left_index_key(func_version);
  // The left key is a prefix of the keys of its value, so it sorts before them whatever the left side's kind.
  return sindex_key_range_end(left_key, right_key, right_bound_type);
}

// Extrema are accepted, so that the universe and ranges open to one side can be turned into keys
// too.
store_key_t datum_range_t::left_index_key(quql_version_t func_version) const {
  check_bounds();
  guarantee(left_bound_type != key_range_t::bound_t::none);
  return left_bound.secondary_bound_key(func_version, extrema_ok_t::OK);
}

store_key_t datum_range_t::right_index_key(quql_version_t func_version) const {
  check_bounds();
  guarantee(right_bound_type != key_range_t::bound_t::none);
  return right_bound.secondary_bound_key(func_version, extrema_ok_t::OK);
}

// Compares the left sides first and the right sides on a tie, so [1, 5] comes before [1, 7].
bool datum_range_t::operator<(const datum_range_t &other) const {
  check_bounds();
  other.check_bounds();
  if (bound_before(left_bound, left_bound_type, other.left_bound, other.left_bound_type)) {
    return true;
  }
  // The swapped test tells a greater left side from an equal one. Without it [2, 3] would sort
  // before [1, 9], because 3 is less than 9, and [1, 9] before [2, 3] as well.
  if (bound_before(other.left_bound, other.left_bound_type, left_bound, left_bound_type)) {
    return false;
  }
  return bound_before(right_bound, right_bound_type, other.right_bound, other.right_bound_type);
}

namespace {

// The printed text of a bound. The extrema have no JSON text, and the universe, whose bounds they are, must print
// too: they are written as the query language names them.
std::string print_bound(const datum_t &bound) {
  switch (bound.get_type()) {
    case datum_t::MINVAL:
      return "r.minval";
    case datum_t::MAXVAL:
      return "r.maxval";
    default:
      return bound.print(quql_version_t::v2_1);
  }
}

}  // namespace

// A round bracket marks an open side and a square one any other kind, as in [1,5).
std::string datum_range_t::print() const {
  return strprintf("%c%s,%s%c", left_bound_type == key_range_t::open ? '(' : '[', print_bound(left_bound).c_str(),
                   print_bound(right_bound).c_str(), right_bound_type == key_range_t::open ? ')' : ']');
}

void debug_print(printf_buffer_t *buf, const datum_range_t &range) {
  buf->appendf("datum_range_t(%s)", range.print().c_str());
}

// How many times the spec asks for val: a range gives 1 or 0, a set the count stored with the
// value, or 0 if it is absent.
uint64_t datumspec_t::copies_of(const datum_t &val) const {
  return visit([&](const datum_range_t &range) -> uint64_t { return range.contains(val) ? 1 : 0; },
               [&](const values_t &values) -> uint64_t {
                 auto it = values.find(val);
                 return it == values.end() ? 0 : it->second;
               });
}

// The smallest closed range around a set: the values 3 and 7 give [3, 7]. Values in between are
// covered too, so copies_of is still needed to tell which of them belong.
datum_range_t datumspec_t::enclosing_range() const {
  return visit([](const datum_range_t &range) { return range; },
               [](const values_t &values) {
                 // The set is in datum order already.
                 if (values.empty()) {
                   // An empty set gives a range with its bounds the wrong way round, which
                   // contains nothing and which is_empty reports as empty.
                   return datum_range_t(datum_t::maxval(), key_range_t::closed, datum_t::minval(), key_range_t::closed);
                 }
                 return datum_range_t(values.begin()->first, key_range_t::closed, values.rbegin()->first,
                                      key_range_t::closed);
               });
}

// The remembered keys hold for one function version; for another they are computed afresh and,
// this method being const, not stored.
key_range_t datumspec_t::enclosing_index_keys(quql_version_t func_version) const {
  if (index_keys_.has_value() && index_keys_->func_version == func_version) {
    return index_keys_->keys;
  }
  return compute_enclosing_index_keys(func_version);
}

// Computes the keys once ahead of the reads, for the given version. Calling it again replaces what
// was remembered.
void datumspec_t::remember_enclosing_index_keys(quql_version_t func_version) {
  // Cleared first, so that an empty spec or a failure below leaves nothing behind from an earlier
  // call.
  index_keys_.reset();
  try {
    if (!is_empty()) {
      index_keys_ = index_keys_t{func_version, compute_enclosing_index_keys(func_version)};
    }
  } catch (const base_exc_t &) {
    // A value of no index key, or a placeholder: each read fails with it as before.
  }
}

key_range_t datumspec_t::compute_enclosing_index_keys(quql_version_t func_version) const {
  const shared_values_t *shared = std::get_if<shared_values_t>(&spec_);
  // Null when the spec is a range, which then takes the general path together with sets of any
  // size but one.
  const values_t *values = shared != nullptr ? shared->get() : nullptr;
  if (values == nullptr || values->size() != 1) {
    return enclosing_range().to_index_key_range(func_version);
  }
  // Both ends of the range of one value have its key, made once.
  const store_key_t key = datum_range_t(values->begin()->first).left_index_key(func_version);
  // The same call that to_index_key_range would end in for [value, value], whose right side is
  // closed.
  return sindex_key_range_end(key, key, key_range_t::closed);
}

bool datumspec_t::is_empty() const {
  return visit([](const datum_range_t &range) { return range.is_empty(); },
               [](const values_t &values) { return values.empty(); });
}

// A set of values does not count as the universe, whatever it holds.
bool datumspec_t::is_universe() const {
  return visit([](const datum_range_t &range) { return range.is_universe(); }, [](const values_t &) { return false; });
}

// Maps each value's primary key to its multiplicity. A range has no list of keys and gives
// nullopt, which differs from the empty map of an empty set.
std::optional<std::map<store_key_t, uint64_t>> datumspec_t::primary_key_map() const {
  typedef std::optional<std::map<store_key_t, uint64_t>> result_t;
  return visit([](const datum_range_t &) -> result_t { return std::nullopt; },
               [](const values_t &values) -> result_t {
                 std::map<store_key_t, uint64_t> keys;
                 for (const auto &entry : values) {
                   keys[store_key_t(entry.first.print_primary())] = entry.second;
                 }
                 return keys;
               });
}

// Drops the values of a set that cannot have index entries within range, keeping the
// multiplicities of the others. A range spec comes back untrimmed.
datumspec_t datumspec_t::trim_to_key_range(const key_range_t &range, quql_version_t func_version) const {
  return visit([](const datum_range_t &own_range) { return datumspec_t(own_range); },
               [&](const values_t &values) {
                 values_t kept;
                 for (const auto &entry : values) {
                   // The keys of one value span a range of their own, so overlap is tested instead
                   // of membership of a single key.
                   if (datum_range_t(entry.first).to_index_key_range(func_version).overlaps(range)) {
                     kept.insert(entry);
                   }
                 }
                 // A set kept whole is this one.
                 return kept.size() == values.size() ? *this : datumspec_t(std::move(kept));
               });
}

}  // namespace ql

namespace {

// The first byte of a serialized spec, which tells the reader the form that follows. Writer and
// reader must agree on these values.
constexpr uint8_t range_tag = 1;
constexpr uint8_t values_tag = 2;
// Counts from 2^32 upwards are refused by the reader.
constexpr uint64_t max_value_count = uint64_t{1} << 32;

void serialize_bound_type(write_message_t *wm, key_range_t::bound_t type) {
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(type));
}

archive_result_t deserialize_bound_type(read_stream_t *s, key_range_t::bound_t *type) {
  uint8_t value;
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &value);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // Tested before the cast, so that a byte above none does not become a bound kind; none itself is
  // accepted. On failure *type is left untouched.
  if (value > key_range_t::none) {
    return archive_result_t::RANGE_ERROR;
  }
  *type = static_cast<key_range_t::bound_t>(value);
  return archive_result_t::SUCCESS;
}

// Both datums come first, then both kinds; deserialize_datum_range depends on this order.
void serialize_datum_range(write_message_t *wm, const ql::datum_range_t &range) {
  datum_serialize(wm, range.left_bound, datum_serialization_check_t::REUSE_BUFFERS);
  datum_serialize(wm, range.right_bound, datum_serialization_check_t::REUSE_BUFFERS);
  serialize_bound_type(wm, range.left_bound_type);
  serialize_bound_type(wm, range.right_bound_type);
}

// Fills the range field by field, so after a failure it may be half read and must be thrown away.
archive_result_t deserialize_datum_range(read_stream_t *s, ql::datum_range_t *range) {
  archive_result_t res = datum_deserialize(s, &range->left_bound);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  res = datum_deserialize(s, &range->right_bound);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  res = deserialize_bound_type(s, &range->left_bound_type);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  return deserialize_bound_type(s, &range->right_bound_type);
}

}  // namespace

// Writes the tag, then either the range or a varint count followed by value and multiplicity pairs
// in datum order.
void serialize_datumspec(write_message_t *wm, const ql::datumspec_t &spec) {
  spec.visit(
      [&](const ql::datum_range_t &range) {
        serialize<cluster_version_t::CLUSTER>(wm, range_tag);
        serialize_datum_range(wm, range);
      },
      [&](const ql::datumspec_t::values_t &values) {
        serialize<cluster_version_t::CLUSTER>(wm, values_tag);
        serialize_varint_uint64(wm, values.size());
        for (const auto &entry : values) {
          datum_serialize(wm, entry.first, datum_serialization_check_t::REUSE_BUFFERS);
          serialize<cluster_version_t::CLUSTER>(wm, entry.second);
        }
      });
}

// Reads into local objects and assigns *spec last, so a failure at any step leaves the caller's
// spec unchanged.
archive_result_t deserialize_datumspec(read_stream_t *s, ql::datumspec_t *spec) {
  uint8_t tag;
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &tag);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  switch (tag) {
    case range_tag: {
      ql::datum_range_t range;
      res = deserialize_datum_range(s, &range);
      if (res != archive_result_t::SUCCESS) {
        return res;
      }
      *spec = ql::datumspec_t(std::move(range));
      return archive_result_t::SUCCESS;
    }
    case values_tag: {
      uint64_t count;
      res = deserialize_varint_uint64(s, &count);
      if (res != archive_result_t::SUCCESS) {
        return res;
      }
      // Refused before the first value is read.
      if (count >= max_value_count) {
        return archive_result_t::RANGE_ERROR;
      }
      ql::datumspec_t::values_t values;
      // The set grows as values arrive and nothing is reserved from count, so a count larger than
      // the data ends in a read error once the stream runs out.
      for (uint64_t i = 0; i < count; ++i) {
        ql::datum_t val;
        res = datum_deserialize(s, &val);
        if (res != archive_result_t::SUCCESS) {
          return res;
        }
        // An empty datum has no place in the order of a set.
        if (!val.has()) {
          return archive_result_t::RANGE_ERROR;
        }
        uint64_t copies;
        res = deserialize_uint64(s, &copies);
        if (res != archive_result_t::SUCCESS) {
          return res;
        }
        // An equal value read earlier keeps its multiplicity. Values that do not compare (a pseudo-type object
        // without its fields) cannot be ordered into a set.
        try {
          // Inserting compares val with the values already in the set, and that comparison is what
          // may throw; the exception becomes an archive error here, so callers have one kind of
          // failure to handle.
          values.emplace(std::move(val), copies);
        } catch (const ql::base_exc_t &) {
          return archive_result_t::RANGE_ERROR;
        }
      }
      *spec = ql::datumspec_t(std::move(values));
      return archive_result_t::SUCCESS;
    }
    // An unknown tag says nothing about what follows it, so reading stops here.
    default:
      return archive_result_t::RANGE_ERROR;
  }
}
