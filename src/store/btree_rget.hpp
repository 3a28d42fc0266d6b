#pragma once
// The row handler of a range read on a shard: what one read does with its rows (transforms, then the append
// accumulator or a terminal), and the traversal callback that hands it every entry of the primary tree or of a
// secondary-index tree. Entries whose rows wait for a block are loaded concurrently, the others on the traversal's
// coroutine, and all are evaluated one at a time in traversal order. For index reads the handler also filters by
// primary key, checks each entry's index value against the requested values (comparing the full value where the
// key holds only a cut of it), keeps a batch from ending inside a run of entries that share a cut value, and
// narrows the scan's active index range. An entry's index value is read from its key where the key holds it whole;
// the index function runs on the row only where it does not. A batch that fills ends just short of the next entry's
// key, whose row is not loaded.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/containers/counted.hpp"
#include "btree/concurrent_traversal.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/stats.hpp"
#include "datum/datumspec.hpp"
#include "datum/profile.hpp"
#include "datum/quql_version.hpp"
#include "query/accumulator.hpp"
#include "query/batcher.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/read_responses.hpp"
#include "query/shard_enums.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform.hpp"
#include "region/hash_region.hpp"
#include "store/lazy_btree_val.hpp"

// What one range read does with its rows.
struct rget_job_t {
  // start_key is the key the append accumulator's streams begin at: where the scan starts in its direction.
  rget_job_t(ql::env_t *env, const ql::batchspec_t &batchspec, const std::vector<ql::transform_spec_t> &transforms,
             const std::optional<ql::terminal_spec_t> &terminal, region_t region, store_key_t start_key,
             sorting_t sorting, require_sindex_val_t keep_sindex_values);
  rget_job_t(rget_job_t &&) = default;

  ql::env_t *env;
  std::vector<std::unique_ptr<ql::op_t>> transformers;
  sorting_t sorting;
  std::unique_ptr<ql::accumulator_t> accumulator;
};

// The secondary-index part of a range read as the row handler sees it.
struct rget_sindex_data_t {
  // active_range is the scan's, which the handler narrows past every entry it handles. The range of primary keys and
  // the datumspec are the read's, which outlive the scan.
  rget_sindex_data_t(const key_range_t *primary_key_range, const ql::datumspec_t *datumspec, key_range_t *active_range,
                     quql_version_t func_quql_version, counted_t<const ql::func_t> func, bool multi);

  // The primary keys this shard answers for.
  const key_range_t *primary_key_range;
  const ql::datumspec_t *datumspec;
  key_range_t *active_range;
  quql_version_t func_quql_version;
  counted_t<const ql::func_t> func;
  bool multi;
  // For a range, the bounds' index encodings cut as index keys cut values; empty for a set of values.
  store_key_t trunc_left;
  store_key_t trunc_right;
};

class rget_row_handler_t {
 public:
  // sindex is absent for reads of the primary tree. Neither response nor slice is owned.
  rget_row_handler_t(rget_read_response_t *response, btree_slice_t *slice, rget_job_t &&job,
                     std::optional<rget_sindex_data_t> &&sindex);
  // Counts the keys read in the tree's statistics.
  ~rget_row_handler_t();
  rget_row_handler_t(const rget_row_handler_t &) = delete;
  rget_row_handler_t &operator=(const rget_row_handler_t &) = delete;

  // One entry, wanted `copies` times; skey_left is the index key a get-all's value starts at.
  continue_bool_t handle_entry(scoped_key_value_t &&keyvalue, uint64_t copies,
                               std::optional<std::string_view> skey_left,
                               const concurrent_traversal_turn_signal_t &turn);
  // Whether handle_entry may wait for a block before the entry's turn: its row is to be loaded and is not at hand.
  // A row at hand is loaded here, for the handle_entry of the same entry that follows at once.
  bool entry_may_wait(scoped_key_value_t *keyvalue);
  // Whether the entries' rows are loaded: a count without transforms of the primary tree never loads one.
  bool loads_rows() const;
  // Writes the rows or the terminal's value into the response, after the scan's last traversal.
  void finish(continue_bool_t last_cb);

  // Whether the query's interruptor cut an entry's handling short: what the accumulator holds is then partial and
  // must not be taken for the read's answer.
  bool interrupted() const { return interrupted_; }

  const rget_job_t &job() const { return job_; }

 private:
  // The index value of the entry, computed at most once per entry.
  class sindex_value_t;

  // The environment the index function runs in, made on the first entry whose index value the key does not hold
  // whole.
  ql::env_t *sindex_env();
  bool has_error() const;
  // The one ungrouped group of an entry's row, `copies` times, in the memory of the previous entry's groups.
  ql::group_map_t &entry_groups(uint64_t copies, const ql::datum_t &row);
  // Step past the key in the active index range, so that later traversals do not visit it again.
  void narrow_active_range(const store_key_t &key);
  // How many times the entry is wanted after its index value is checked against the requested values.
  uint64_t sindex_copies(std::string_view cut_secondary, std::string_view secondary, uint64_t copies,
                         std::optional<std::string_view> skey_left, sindex_value_t *value);
  // Stores the error as the read's result.
  void store_error(const ql::exc_t &e);
  // Whether the batch is full and the entry at hand is the first past it: the scan then ends just short of the
  // entry's key, so that the reader knows that this shard holds nothing up to it. A shard whose batch fills at its
  // last entry thus reports its range read to the end, and an ordered merge can hand out every row before the
  // entry, without another read for each shard whose rows it took.
  bool peeks_at_next_entry() const;
  continue_bool_t stop_before(const store_key_t &key);

  rget_read_response_t *response_;
  btree_slice_t *slice_;
  rget_job_t job_;
  std::optional<rget_sindex_data_t> sindex_;
  std::unique_ptr<ql::env_t> sindex_env_;
  // The groups the transforms and the accumulator are handed, kept from entry to entry.
  ql::group_map_t groups_;
  // The cut index value of a run of entries in which the batch filled: the scan stops at the first entry past it.
  std::optional<std::string> pending_truncated_secondary_;
  // The accumulator said the batch was full: the scan stops at the next entry past any run of one cut value.
  bool batch_filled_;
  // The row entry_may_wait loaded, taken by the next handle_entry.
  std::optional<ql::datum_t> row_at_hand_;
  profile::suspend_scope_t disabler_;
  profile::sampler_t sampler_;
  bool interrupted_;
  // The entries read, counted in the tree's statistics at once at the end.
  uint64_t keys_read_;
};

class rget_cb_wrapper_t : public concurrent_traversal_callback_t {
 public:
  // The bytes of skey_left stay the caller's and outlive the wrapper.
  rget_cb_wrapper_t(rget_row_handler_t *handler, uint64_t copies, std::optional<std::string_view> skey_left)
      : handler_(handler), copies_(copies), skey_left_(skey_left) {}

  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn) override {
    return handler_->handle_entry(std::move(keyvalue), copies_, skey_left_, turn);
  }
  bool pair_may_wait(scoped_key_value_t *keyvalue) override { return handler_->entry_may_wait(keyvalue); }
  bool wants_coming_pairs() override { return handler_->loads_rows(); }
  void coming_pair(const void *value, buf_parent_t leaf, bool near) override {
    prefetch_row_at_once(leaf, value, near);
  }

 private:
  rget_row_handler_t *handler_;
  uint64_t copies_;
  std::optional<std::string_view> skey_left_;
};
