/*
 * Finds the region a read concerns and the row count a write may change by visiting the
 * alternative each one holds.
 */
#include "shard/protocol.hpp"

#include <variant>

#include "base/containers/overloaded.hpp"

namespace {

// The hash range is half-open, so a key hashing to 41 gets 41 to 42.
region_t one_key_region(const store_key_t &key) {
  const uint64_t hash = hash_store_key(key);
  return region_t(hash, hash + 1, key_range_t(key_range_t::closed, key, key_range_t::closed, key));
}

}  // namespace

region_t read_t::get_region() const {
  // The generic case requires a region member, so a new alternative without one does not compile
  // until it gets its own case.
  return std::visit(overloaded_t{[](const point_read_t &r) { return one_key_region(r.key); },
                                 [](const changefeed_point_stamp_t &r) { return one_key_region(r.key); },
                                 [](const auto &r) { return r.region; }},
                    read.as_variant());
}

size_t write_t::expected_change_count() const {
  return std::visit(
      overloaded_t{[](const batched_replace_t &w) { return w.keys.size(); },
                   [](const batched_insert_t &w) { return w.inserts.size(); },
                   [](const point_write_t &) -> size_t { return 1; },
                   [](const point_delete_t &) -> size_t { return 1; }, [](const auto &) -> size_t { return 0; }},
      write.as_variant());
}
