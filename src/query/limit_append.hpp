#pragma once
// The row collector of limit changefeeds: it keeps the rows that pass the changefeed's transforms until it holds
// the number wanted. On a secondary index whose values were cut to the index's key size it reads on while the cut
// value stays the same, since rows that share a cut value cannot be put in exact order from their keys.

#include <stdint.h>

#include <optional>
#include <string>

#include "query/append.hpp"
#include "query/terminal_spec.hpp"

namespace ql {

class limit_append_t : public append_t, public eager_acc_t {
 public:
  limit_append_t(is_primary_t is_primary, uint32_t limit, region_t region, store_key_t last_key, sorting_t sorting,
                 const std::vector<std::unique_ptr<op_t>> *ops);
  explicit limit_append_t(const limit_read_t &spec);

  bool batch_is_full() const override;

  // A limit read is never evaluated in the query.
  void accumulate_batch(env_t *env, group_map_t *groups) override;
  void add_shard_result(env_t *env, shard_result_t *res, sorting_t sorting) override;
  std::unique_ptr<val_t> finish_value(backtrace_id_t bt, bool is_grouped, const configured_limits_t &limits) override;

 protected:
  bool accumulate_row(env_t *env, const datum_t &row, stream_t *stream, const store_key_t &key,
                      const sindex_val_t &get_sindex_val) override;

 private:
  void note_kept(const raw_stream_t &raw_stream);

  // The cut secondary value at which the limit was reached.
  std::optional<std::string> start_sindex;
  is_primary_t is_primary;
  bool seen_distinct;
  uint32_t seen;
  uint32_t limit;
  const std::vector<std::unique_ptr<op_t>> *ops;
};

}  // namespace ql
