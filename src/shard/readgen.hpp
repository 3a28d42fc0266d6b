#pragma once
// Read generators: what a lazy table read asks for (the table, a primary-key range or key set, a secondary index,
// a geometry, an order, a read mode) and how each of its reads is built from the reader's per-region bookkeeping:
// the next batch, the whole source for a terminal, the order of one merged batch of index rows, the requested key
// range and what a changefeed on the read subscribes to. Primary and secondary-index reads share the range read;
// geospatial intersection reads have their own.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/user_context.hpp"
#include "btree/nodes/key_range.hpp"
#include "datum/datumspec.hpp"
#include "datum/quql_version.hpp"
#include "query/batchspec.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/env.hpp"
#include "query/optargs.hpp"
#include "query/shard_enums.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform_spec.hpp"
#include "shard/active_ranges.hpp"
#include "shard/protocol.hpp"

namespace ql {

class readgen_t {
 public:
  virtual ~readgen_t() {}

  // One read of the whole requested range that runs the terminal on the shards.
  virtual read_t make_terminal_read(const std::vector<transform_spec_t> &transforms, const terminal_spec_t &terminal,
                                    const batchspec_t &batchspec) const = 0;
  // Puts one merged batch in the order of the read (only index reads reorder).
  virtual void sort_items(std::vector<rget_item_t> *items, const batchspec_t &batchspec) const = 0;
  // The read of the next batch: from the ACTIVE groups of the bookkeeping, or of the whole request before the first
  // answer.
  virtual read_t make_next_read(const std::optional<active_ranges_t> &active_ranges,
                                const std::optional<quql_version_t> &quql_version,
                                std::optional<changefeed_stamp_t> stamp, std::vector<transform_spec_t> transforms,
                                const batchspec_t &batchspec) const = 0;
  // Primary keys for primary reads, index keys of that version for the others.
  virtual key_range_t requested_keyrange(quql_version_t quql_version) const = 0;
  // Applied once to the bookkeeping of the first answer.
  virtual void narrow_active_ranges(sorting_t sorting, active_ranges_t *active_ranges) const = 0;
  // None for the primary index.
  virtual std::optional<std::string> index_name() const = 0;
  virtual changefeed::keyspec_t::range_t changefeed_range_spec(std::vector<transform_spec_t> transforms) const = 0;

  // The batch spec's sorting override when it has one, else the generator's own.
  sorting_t sorting(const batchspec_t &batchspec) const;
  const std::string &get_table_name() const { return table_name; }

 protected:
  readgen_t(env_t *env, std::string table_name, read_mode_t read_mode, sorting_t sorting);

  const global_optargs_t global_optargs;
  const auth::user_context_t user_context;
  const std::string table_name;
  const profile_flag_t profile;
  const read_mode_t read_mode;
  const sorting_t sorting_;
};

class rget_readgen_t : public readgen_t {
 public:
  read_t make_terminal_read(const std::vector<transform_spec_t> &transforms, const terminal_spec_t &terminal,
                            const batchspec_t &batchspec) const override;
  read_t make_next_read(const std::optional<active_ranges_t> &active_ranges,
                        const std::optional<quql_version_t> &quql_version, std::optional<changefeed_stamp_t> stamp,
                        std::vector<transform_spec_t> transforms, const batchspec_t &batchspec) const override;

  virtual rget_read_t make_range_read(const std::optional<active_ranges_t> &active_ranges,
                                      const std::optional<quql_version_t> &quql_version,
                                      std::optional<changefeed_stamp_t> stamp,
                                      std::vector<transform_spec_t> transforms,
                                      const batchspec_t &batchspec) const = 0;

 protected:
  rget_readgen_t(env_t *env, std::string table_name, read_mode_t read_mode, datumspec_t datumspec, sorting_t sorting,
                 require_sindex_val_t keep_sindex_values);

  // The fields every range read of the generator carries. A batch with a row limit goes on, after the first
  // answer, only in the regions the merge has drained, each reading its share of what every readable region may
  // still give; without a row limit the read goes on in whole groups, their regions sharing the batch.
  rget_read_t base_range_read(std::optional<changefeed_stamp_t> stamp, region_t region,
                              const std::optional<active_ranges_t> &active_ranges,
                              std::vector<transform_spec_t> transforms, const batchspec_t &batchspec) const;

  const datumspec_t datumspec;
  const require_sindex_val_t keep_sindex_values;
};

class primary_readgen_t : public rget_readgen_t {
 public:
  static std::unique_ptr<rget_readgen_t> make(env_t *env, std::string table_name, read_mode_t read_mode,
                                              const datumspec_t &datumspec, sorting_t sorting);

  void sort_items(std::vector<rget_item_t> *, const batchspec_t &) const override {}
  key_range_t requested_keyrange(quql_version_t quql_version) const override;
  // For a key set: each region reads only from its least to its greatest requested key, and a region that holds
  // none of them is done at once.
  void narrow_active_ranges(sorting_t sorting, active_ranges_t *active_ranges) const override;
  std::optional<std::string> index_name() const override { return std::nullopt; }
  changefeed::keyspec_t::range_t changefeed_range_spec(std::vector<transform_spec_t> transforms) const override;
  rget_read_t make_range_read(const std::optional<active_ranges_t> &active_ranges,
                              const std::optional<quql_version_t> &quql_version, std::optional<changefeed_stamp_t> stamp,
                              std::vector<transform_spec_t> transforms, const batchspec_t &batchspec) const override;

  primary_readgen_t(env_t *env, std::string table_name, read_mode_t read_mode, datumspec_t datumspec,
                    sorting_t sorting);

 private:
  // The primary keys of a key set with how often each was asked for; none for a range.
  const std::optional<std::map<store_key_t, uint64_t>> store_keys;
};

class sindex_readgen_t : public rget_readgen_t {
 public:
  static std::unique_ptr<rget_readgen_t> make(env_t *env, std::string table_name, read_mode_t read_mode,
                                              std::string sindex, const datumspec_t &datumspec, sorting_t sorting,
                                              require_sindex_val_t keep_sindex_values);

  // By index value, equal values by primary key; both the other way round for a descending read.
  void sort_items(std::vector<rget_item_t> *items, const batchspec_t &batchspec) const override;
  key_range_t requested_keyrange(quql_version_t quql_version) const override;
  void narrow_active_ranges(sorting_t, active_ranges_t *) const override {}
  std::optional<std::string> index_name() const override { return sindex; }
  changefeed::keyspec_t::range_t changefeed_range_spec(std::vector<transform_spec_t> transforms) const override;
  // Only the first read is built without bookkeeping; the later ones read the ACTIVE index keys and what of the
  // requested values is still in them.
  rget_read_t make_range_read(const std::optional<active_ranges_t> &active_ranges,
                              const std::optional<quql_version_t> &quql_version, std::optional<changefeed_stamp_t> stamp,
                              std::vector<transform_spec_t> transforms, const batchspec_t &batchspec) const override;

  sindex_readgen_t(env_t *env, std::string table_name, read_mode_t read_mode, std::string sindex,
                   datumspec_t datumspec, sorting_t sorting, require_sindex_val_t keep_sindex_values);

 private:
  const std::string sindex;
  mutable bool sent_first_read = false;
};

class intersecting_readgen_t : public readgen_t {
 public:
  static std::unique_ptr<readgen_t> make(env_t *env, std::string table_name, read_mode_t read_mode,
                                         std::string sindex, datum_t query_geometry);

  read_t make_terminal_read(const std::vector<transform_spec_t> &transforms, const terminal_spec_t &terminal,
                            const batchspec_t &batchspec) const override;
  void sort_items(std::vector<rget_item_t> *, const batchspec_t &) const override {}
  // A stamped read asks for everything in one read.
  read_t make_next_read(const std::optional<active_ranges_t> &active_ranges,
                        const std::optional<quql_version_t> &quql_version, std::optional<changefeed_stamp_t> stamp,
                        std::vector<transform_spec_t> transforms, const batchspec_t &batchspec) const override;
  key_range_t requested_keyrange(quql_version_t quql_version) const override;
  void narrow_active_ranges(sorting_t, active_ranges_t *) const override {}
  std::optional<std::string> index_name() const override { return sindex; }
  changefeed::keyspec_t::range_t changefeed_range_spec(std::vector<transform_spec_t> transforms) const override;

  intersecting_readgen_t(env_t *env, std::string table_name, read_mode_t read_mode, std::string sindex,
                         datum_t query_geometry);

 private:
  intersecting_geo_read_t make_intersecting_read(const std::optional<active_ranges_t> &active_ranges,
                                                 std::optional<changefeed_stamp_t> stamp,
                                                 std::vector<transform_spec_t> transforms,
                                                 const batchspec_t &batchspec) const;

  const std::string sindex;
  const datum_t query_geometry;
};

// From every region of the ACTIVE groups, whatever its own state: the least left key to the greatest right key
// (the greatest key for an unbounded end), that end excluded. Needs an ACTIVE group.
key_range_t active_ranges_covering_range(const active_ranges_t &active_ranges);

// Which regions a later read goes to: every ACTIVE or SATURATED region of an ACTIVE group, or only the ACTIVE
// regions whose received rows are all handed out, the merge going on with the others' rows as they are.
enum class resumed_regions_t { whole_groups, drained };

// Where each region that the read goes to resumes: its left key, its right key for a descending read. None without
// bookkeeping.
std::optional<std::map<region_t, store_key_t>> active_ranges_hints(
    sorting_t sorting, const std::optional<active_ranges_t> &active_ranges,
    resumed_regions_t resumed = resumed_regions_t::whole_groups);

// A stamped read is an up-to-date read: majority stays, single and outdated become single, _debug_direct fails.
read_mode_t stamped_read_mode(read_mode_t read_mode);

}  // namespace ql
