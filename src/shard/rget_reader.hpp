#pragma once
// The readers of lazy table reads: each batch is one read through the table, built by the reader's read generator
// from what the reader keeps per shard region, cut over the shards and merged; the reader hands out the merged rows
// in key order (or region by region in turn when unordered) and keeps for the next read what it cannot hand out
// yet. The range reader reads the primary index or a secondary index; the intersection reader reads a geospatial
// index and hands out every row once however many of its index entries the read meets.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/counted.hpp"
#include "core/uuid.hpp"
#include "query/reader.hpp"
#include "shard/active_ranges.hpp"
#include "shard/readgen.hpp"
#include "shard/real_table.hpp"

namespace ql {

class rget_response_reader_t : public reader_t {
 public:
  rget_response_reader_t(counted_t<real_table_t> table, std::unique_ptr<readgen_t> readgen);

  void add_transformation(const transform_spec_t &transform) override;
  bool add_stamp(const changefeed_stamp_t &new_stamp) override;
  std::optional<active_state_t> get_active_state() override;
  // One read with the terminal attached, answered by the shards' terminal values.
  void accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) override;
  // A SINDEX_CONSTANT batch holds every row of one index value, however many reads that takes.
  std::vector<datum_t> next_batch(env_t *env, const batchspec_t &batchspec) override;
  std::vector<rget_item_t> next_item_batch(env_t *env, const batchspec_t &batchspec) override;
  bool is_done() const override;
  changefeed::keyspec_t changefeed_keyspec() const override;

 protected:
  // Reads until a row not yet handed out is there or every region is done; whether a row is there.
  virtual bool fill_items(env_t *env, const batchspec_t &batchspec) = 0;

  // One read through the table; a query error of the shards is thrown.
  rget_read_response_t read_next_batch(env_t *env, const read_t &read);
  // The stamps of a stamped read's answer, kept per changefeed shard.
  void record_start_stamps(const rget_read_response_t &res);
  // `resumed` as ql::merge_shard_results takes it.
  std::vector<rget_item_t> merge_shard_results(sorting_t sorting, rget_read_response_t *res,
                                               const std::optional<std::map<region_t, store_key_t>> &resumed);
  // After a read of everything: the bookkeeping is there and empty.
  void set_shards_exhausted();
  // The answer of a read of everything, with every region read to its end, handed to the accumulator.
  void accumulate_whole_read(env_t *env, eager_acc_t *acc, const read_t &read, const store_key_t &final_key,
                             sorting_t sorting);
  bool shards_exhausted() const;

  const counted_t<real_table_t> table;
  std::vector<transform_spec_t> transforms;
  std::optional<changefeed_stamp_t> stamp;
  bool started = false;
  const std::unique_ptr<readgen_t> readgen;
  std::optional<active_ranges_t> active_ranges;
  std::optional<quql_version_t> quql_version;
  std::map<uuid_u, shard_stamp_info_t> shard_stamp_infos;
  std::vector<rget_item_t> items;
  uint32_t items_index = 0;
};

// Primary and secondary-index ranges.
class rget_reader_t : public rget_response_reader_t {
 public:
  using rget_response_reader_t::rget_response_reader_t;

  void accumulate_all(env_t *env, eager_acc_t *acc) override;

 protected:
  bool fill_items(env_t *env, const batchspec_t &batchspec) override;

 private:
  std::vector<rget_item_t> read_range_batch(env_t *env, const read_t &read);
};

// Geospatial intersections.
class intersecting_reader_t : public rget_response_reader_t {
 public:
  using rget_response_reader_t::rget_response_reader_t;

  // Rows are not told apart here: a row met through several index entries comes as often.
  void accumulate_all(env_t *env, eager_acc_t *acc) override;

 protected:
  bool fill_items(env_t *env, const batchspec_t &batchspec) override;

 private:
  std::vector<rget_item_t> read_intersecting_batch(env_t *env, const read_t &read);

  // The rows handed out so far: primary key and multi-index tag.
  std::set<std::pair<std::string, std::optional<uint64_t>>> processed_pkey_tags;
};

}  // namespace ql
