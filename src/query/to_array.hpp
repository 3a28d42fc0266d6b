#pragma once
// Collecting a whole stream into one array, or one array per group: the rows of an in-memory stream batch by
// batch, or the merged row streams of a table's range reads, which are put into the read's order across shards
// here. The query's array size limit holds over all the rows collected.

#include <stdint.h>

#include <memory>

#include "query/accumulator.hpp"

namespace ql {

class to_array_t : public eager_acc_t {
 public:
  void accumulate_batch(env_t *env, group_map_t *groups) override;
  void add_shard_result(env_t *env, shard_result_t *res, sorting_t sorting) override;
  std::unique_ptr<val_t> finish_value(backtrace_id_t bt, bool is_grouped, const configured_limits_t &limits) override;

 private:
  // Counts `n` more rows and fails when the total passes the limit, before anything is appended.
  void add_to_size(env_t *env, uint64_t n, bool grouped);

  group_map_t groups;
  uint32_t size = 0;
};

std::unique_ptr<eager_acc_t> new_to_array_acc();

}  // namespace ql
