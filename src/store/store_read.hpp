#pragma once
// The parts of a shard read that the read dispatch and the range reads share: the context of one read, the stamp a
// stamped read takes, and the cases that scan the trees.

#include <optional>
#include <string>

#include "query/env.hpp"
#include "shard/protocol.hpp"
#include "store/btree_sindex_description.hpp"
#include "store/btree_store.hpp"

namespace profile {
class trace_t;
}

// What every case of one read works with; the read entry owns the superblock.
struct read_context_t {
  read_response_t *response;
  query_context_t *ctx;
  const signal_t *interruptor;
  btree_slice_t *btree;
  store_t *store;
  real_superblock_t *superblock;
  profile::trace_t *trace;
};

// The requesting client's next stamp from the server whose key range holds the request's region, or an answer
// without a stamp map when there is no such server or it does not know the client.
changefeed_stamp_response_t take_changefeed_stamp(store_t *store, real_superblock_t *superblock,
                                                  const changefeed_stamp_t &stamp, const region_t &current_shard,
                                                  const store_key_t &read_start);

// A range read on the primary index or an index. With uuid_out given, it receives the index's uuid, or is cleared
// for a primary read.
void execute_range_read(ql::env_t *env, store_t *store, btree_slice_t *btree, real_superblock_t *superblock,
                        const rget_read_t &rget, rget_read_response_t *response, release_superblock_t release,
                        std::optional<uuid_u> *uuid_out);

// Sets the superblock of a ready index, with its description and uuid; raises the query error of a missing index or
// one that is not ready. The table superblock is released once the index block is held.
void lock_sindex_for_read(store_t *store, real_superblock_t *superblock, const std::string &table_name,
                          const std::string &sindex_id, std::optional<sindex_superblock_t> *sindex_sb_out,
                          sindex_description_t *description_out, uuid_u *sindex_uuid_out);

// The cases of a read that scan the trees.
void execute_rget_read(read_context_t *rc, const rget_read_t &rget);
void execute_intersecting_geo_read(read_context_t *rc, const intersecting_geo_read_t &geo_read);
void execute_nearest_geo_read(read_context_t *rc, const nearest_geo_read_t &geo_read);
void execute_limit_subscribe(read_context_t *rc, const changefeed_limit_subscribe_t &s);
void execute_distribution_read(read_context_t *rc, const distribution_read_t &dg);
