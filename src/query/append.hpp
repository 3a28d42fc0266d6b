#pragma once
// The accumulator of a range read without a terminal: it keeps every row with the key it was found at, per group,
// in the one substream of the shard's region, and moves that region's last key along as rows come in. On the query
// side the same class unites the substreams of several shards into one stream per group.

#include <memory>
#include <optional>
#include <utility>

#include "base/containers/recycled_allocation.hpp"
#include "query/accumulator.hpp"
#include "query/batcher.hpp"
#include "query/shard_enums.hpp"

namespace ql {

class append_t : public grouped_acc_t<stream_t>, public recycled_allocation_t<append_t> {
 public:
  // The batch's limits are the batch settings'.
  append_t(region_t region, store_key_t last_key, sorting_t sorting, const batchspec_t &batchspec,
           require_sindex_val_t require_sindex_val);
  // The unsharding form: no substreams of its own, no batcher.
  append_t();

  void stop_at_key(const store_key_t &key) override;
  bool batch_is_full() const override;

 protected:
  bool accumulate_row(env_t *env, const datum_t &row, stream_t *stream, const store_key_t &key,
                      const sindex_val_t &get_sindex_val) override;
  void merge_shard_values(env_t *env, stream_t *out, const std::vector<stream_t *> &streams) override;
  // A read that reached the end of its range leaves the extreme key of its direction as every last key.
  void finish_result(continue_bool_t last_cb, shard_result_t *out) override;

  // A group's stream starts as the one substream of the region, read up to the last key given; the default stream
  // is left empty, so that an accumulator that sees no row makes no substream.
  void start_group(stream_t *stream) override;

  sorting_t sorting;
  // None in the unsharding form, which has no batch limit.
  std::optional<batcher_t> batcher;
  require_sindex_val_t require_sindex_val;

 private:
  void set_last_keys(const store_key_t &key);

  // The shard's region and where its stream begins; none in the unsharding form.
  std::optional<std::pair<region_t, store_key_t>> first_substream;
};

std::unique_ptr<accumulator_t> new_append_acc(region_t region, store_key_t last_key, sorting_t sorting,
                                              const batchspec_t &batchspec, require_sindex_val_t require_sindex_val);
std::unique_ptr<accumulator_t> new_unsharding_append_acc();

}  // namespace ql
