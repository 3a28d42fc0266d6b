#pragma once
// What a read selects by key: a contiguous range of datums, or a set of datums each with the number of times it was
// asked for. The selection travels to the shards inside read requests, becomes B-tree key ranges over the primary
// index or a secondary index, and tells for a candidate value how many copies of it to return.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/archive/archive.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"
#include "datum/quql_version.hpp"

class printf_buffer_t;

namespace ql {

// A range of datums in datum order. Bounds of kind `none` count as not closed.
class datum_range_t {
 public:
  // A placeholder: both kinds `none`, both bounds empty. Only assignment and serialization accept it.
  datum_range_t();
  // [val, val].
  explicit datum_range_t(datum_t val);
  datum_range_t(datum_t left, key_range_t::bound_t left_type, datum_t right, key_range_t::bound_t right_type);

  // From r.minval to r.maxval, both open.
  static datum_range_t universe();

  bool contains(const datum_t &val) const;
  bool is_empty() const;
  bool is_universe() const;

  datum_range_t with_left_bound(datum_t d, key_range_t::bound_t type) const;
  datum_range_t with_right_bound(datum_t d, key_range_t::bound_t type) const;

  // The primary keys of the values in the range.
  key_range_t to_primary_key_range() const;
  // A superset of the secondary-index keys of the values in the range: keys of values equal to an open bound and
  // keys whose value was cut fall inside it too, so readers compare the values again.
  key_range_t to_index_key_range(quql_version_t func_version) const;
  // The truncated secondary keys of the bounds.
  store_key_t left_index_key(quql_version_t func_version) const;
  store_key_t right_index_key(quql_version_t func_version) const;

  // By left side, then by right side; at equal values a closed side comes before an open one.
  bool operator<(const datum_range_t &other) const;

  // "[1,2)": brackets for closed (or `none`) sides, parentheses for open ones, the bounds as JSON text.
  std::string print() const;

  key_range_t::bound_t left_bound_type;
  key_range_t::bound_t right_bound_type;
  datum_t left_bound;
  datum_t right_bound;

 private:
  void check_bounds() const;
};

void debug_print(printf_buffer_t *buf, const datum_range_t &range);

// A range of datums, or datums with their multiplicities.
class datumspec_t {
 public:
  typedef std::map<datum_t, uint64_t> values_t;

  // A placeholder range, for reading into.
  datumspec_t() = default;
  explicit datumspec_t(datum_range_t range) : spec_(std::move(range)) {}
  explicit datumspec_t(values_t values) : spec_(std::make_shared<const values_t>(std::move(values))) {}

  // The result of whichever function matches the alternative held.
  template <class range_fn_t, class values_fn_t>
  auto visit(range_fn_t &&on_range, values_fn_t &&on_values) const {
    if (const datum_range_t *range = std::get_if<datum_range_t>(&spec_)) {
      return on_range(*range);
    }
    return on_values(*std::get<shared_values_t>(spec_));
  }

  // How many times the value is selected: its multiplicity in a set, 1 or 0 for a range.
  uint64_t copies_of(const datum_t &val) const;
  // The range itself, or the closed range from the least to the greatest value of a set (an empty range for an
  // empty set).
  datum_range_t enclosing_range() const;
  // The index keys of the enclosing range for index functions of that version: those remembered for it, else
  // computed.
  key_range_t enclosing_index_keys(quql_version_t func_version) const;
  // Computes them once for that version, so that the copies of this datumspec (one in the read of each shard) have
  // them at once. They are no part of the serialized form: one read from a message computes them. One that is
  // empty, or has a value of no index key (which its reads report), remembers none.
  void remember_enclosing_index_keys(quql_version_t func_version);
  bool is_empty() const;
  bool is_universe() const;
  // For a set, the primary key of every value with its multiplicity; nothing for a range.
  std::optional<std::map<store_key_t, uint64_t>> primary_key_map() const;
  // A range unchanged; of a set, the values whose secondary-index keys may lie in the key range.
  datumspec_t trim_to_key_range(const key_range_t &range, quql_version_t func_version) const;

 private:
  struct index_keys_t {
    quql_version_t func_version;
    key_range_t keys;
  };

  // enclosing_range().to_index_key_range(func_version).
  key_range_t compute_enclosing_index_keys(quql_version_t func_version) const;

  // A set is never changed once made: the copies of a datumspec (one in the read of each shard) share it.
  using shared_values_t = std::shared_ptr<const values_t>;

  std::variant<datum_range_t, shared_values_t> spec_;
  std::optional<index_keys_t> index_keys_;
};

}  // namespace ql

// Tag byte 1 and the range (two datums, two bound-kind bytes), or tag byte 2, a varint count and per value the datum
// and its multiplicity as 8 bytes. The same in every version.
void serialize_datumspec(write_message_t *wm, const ql::datumspec_t &spec);
// SOCK_ERROR or SOCK_EOF from the stream; RANGE_ERROR for an unknown tag, a bound kind above 2, a count of 2^32 or
// more, or a value set holding an empty datum or values that do not compare. The spec is assigned only on SUCCESS.
archive_result_t deserialize_datumspec(read_stream_t *s, ql::datumspec_t *spec);

ARCHIVE_SAME_IN_EVERY_VERSION(ql::datumspec_t, serialize_datumspec, deserialize_datumspec)
