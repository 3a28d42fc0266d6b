#pragma once
// The operations a query sends to the shards of a table and the shards' answers: a read or a write with its
// profile flag (and the read mode or the durability and limits), and an answer with the profile events recorded
// while it was made and the number of shard answers merged into it. The position of an alternative in its variant
// is its tag on the wire and what cutting and merging dispatch on, so the alternatives keep their order.

#include <stdint.h>

#include <utility>
#include <vector>

#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "datum/profile.hpp"
#include "query/read_responses.hpp"
#include "query/shard_enums.hpp"
#include "query/shard_variant.hpp"
#include "region/hash_region.hpp"
#include "shard/read_ops.hpp"
#include "shard/write_ops.hpp"
#include "shard/write_responses.hpp"

class query_context_t;
class signal_t;
struct read_response_t;
struct write_response_t;

struct read_t {
  typedef shard_variant_t<point_read_t, rget_read_t, intersecting_geo_read_t, nearest_geo_read_t,
                          changefeed_subscribe_t, changefeed_stamp_t, changefeed_limit_subscribe_t,
                          changefeed_point_stamp_t, distribution_read_t, dummy_read_t>
      variant_t;

  // A point read of the empty key, not profiled, read mode SINGLE.
  read_t() = default;
  template <class alternative_t>
  read_t(alternative_t &&_read, ql::profile_flag_t _profile, read_mode_t _read_mode)
      : read(std::forward<alternative_t>(_read)), profile(_profile), read_mode(_read_mode) {}

  // The region the read concerns: for a read of one key, the one key and its hash; otherwise the alternative's own.
  region_t get_region() const;

  // The part of the read that the shard region holds, in *read_out; false when the region holds none of it (then
  // *read_out means nothing and is not sent). A region unbounded to the right is read as bounded at the greatest key.
  bool shard(const region_t &region, read_t *read_out) const;
  // The key of a read of one key (a point read or a point stamp), or null.
  const store_key_t *single_key() const;
  // Whether only the primary replica of a shard may answer the read.
  bool route_to_primary() const;
  // Whether the read may go to another thread of this process as an object: it holds no function of the query
  // (whose compiled terms belong to the query), and it is of a kind that goes so. prepare_for_another_thread fits a
  // copy of such a read to be owned there.
  bool moves_between_threads() const;
  void prepare_for_another_thread();
  // Whether the shard reads its tree through a snapshot.
  bool needs_snapshot() const;
  // Whether a shard may run it without waiting anywhere: a read of rows by key or over a range that evaluates no
  // query function on them, takes no changefeed stamp and is not profiled.
  bool may_run_at_once() const;
  // The one answer of the whole read made of the answers of the regions that shard() found concerned, in any order.
  // A query error met while merging becomes the answer's error; it is not thrown. The answers' results may be
  // taken apart by the merge.
  void unshard(read_response_t *responses, size_t count, read_response_t *response_out, query_context_t *ctx,
               const signal_t *interruptor) const;

  variant_t read;
  ql::profile_flag_t profile = ql::profile_flag_t::DONT_PROFILE;
  read_mode_t read_mode = read_mode_t::SINGLE;
};

struct write_t {
  typedef shard_variant_t<batched_replace_t, batched_insert_t, point_write_t, point_delete_t, sync_t, dummy_write_t>
      variant_t;

  // A default batched replace, durability DEFAULT, not profiled, the default limits.
  write_t() = default;
  template <class alternative_t>
  write_t(alternative_t &&_write, durability_choice_t _durability, ql::profile_flag_t _profile,
          const ql::configured_limits_t &_limits)
      : write(std::forward<alternative_t>(_write)), durability(_durability), profile(_profile), limits(_limits) {}

  // How many rows the write may change: the keys of a batched replace, the rows of a batched insert, 1 for a point
  // write or delete, none for a sync or dummy write.
  size_t expected_change_count() const;
  // As for reads.
  bool moves_between_threads() const;
  void prepare_for_another_thread();

  // The part of the write that the shard region holds, in *write_out; false when it holds none of it. The region is
  // taken as it is.
  bool shard(const region_t &region, write_t *write_out) const;
  // Cuts one write to many regions as shard() does, finding the key of each row of a batched insert once for all of
  // them. It refers to the write, which must outlive it.
  class cutter_t {
   public:
    explicit cutter_t(const write_t &write);
    bool shard(const region_t &region, write_t *write_out) const;

   private:
    const write_t &write_;
    // The keys of a batched insert's rows, in batch order; empty for any other write.
    std::vector<store_key_t> insert_keys_;
  };
  // The one answer of the whole write made of the answers of the concerned regions. Statistics that cannot be
  // added up throw their datum error.
  void unshard(const write_response_t *responses, size_t count, write_response_t *response_out, query_context_t *ctx,
               const signal_t *interruptor) const;

  variant_t write;
  durability_choice_t durability = durability_choice_t::DEFAULT;
  ql::profile_flag_t profile = ql::profile_flag_t::DONT_PROFILE;
  ql::configured_limits_t limits;
};

struct read_response_t {
  // A point read answers with alternative 0; range and intersection reads with 1; nearest reads with 2; the
  // changefeed subscribe, limit subscribe, stamp and point stamp reads with 3 to 6; distribution reads with 7; dummy
  // reads with 8.
  typedef shard_variant_t<point_read_response_t, rget_read_response_t, nearest_geo_read_response_t,
                          changefeed_subscribe_response_t, changefeed_limit_subscribe_response_t,
                          changefeed_stamp_response_t, changefeed_point_stamp_response_t, distribution_read_response_t,
                          dummy_read_response_t>
      variant_t;

  // Its own, so that a value-initialized response (a reply's, a message's) is not zeroed whole first.
  read_response_t() {}
  template <class alternative_t>
  explicit read_response_t(alternative_t &&_response) : response(std::forward<alternative_t>(_response)) {}

  variant_t response;
  // Empty unless the read was profiled.
  profile::event_log_t event_log;
  uint32_t shard_count = 0;
};

struct write_response_t {
  // Alternative 0 is the statistics object of a batched replace or insert.
  typedef shard_variant_t<ql::datum_t, point_write_response_t, point_delete_response_t, sync_response_t,
                          dummy_write_response_t>
      variant_t;

  write_response_t() = default;
  template <class alternative_t>
  explicit write_response_t(alternative_t &&_response) : response(std::forward<alternative_t>(_response)) {}

  variant_t response;
  profile::event_log_t event_log;
  uint32_t shard_count = 0;
};
