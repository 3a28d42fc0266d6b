#pragma once
// The reader over rows already in memory, all handed out by the first read: what a table without index readers
// (a system table) gives where a query drives a reader itself, as an equality join does. It holds no keys or index
// values, runs no terminals and cannot start a changefeed.

#include <vector>

#include "query/reader.hpp"

namespace ql {

class vector_reader_t : public reader_t {
 public:
  explicit vector_reader_t(std::vector<datum_t> &&rows) : rows_(std::move(rows)) {}

  void add_transformation(const transform_spec_t &transform) override;
  bool add_stamp(const changefeed_stamp_t &stamp) override;
  std::optional<active_state_t> get_active_state() override;
  void accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) override;
  void accumulate_all(env_t *env, eager_acc_t *acc) override;
  // Every row at once; only once.
  std::vector<datum_t> next_batch(env_t *env, const batchspec_t &batchspec) override;
  // Every row as an item with an empty key and no index value; only once.
  std::vector<rget_item_t> next_item_batch(env_t *env, const batchspec_t &batchspec) override;
  bool is_done() const override { return finished_; }
  changefeed::keyspec_t changefeed_keyspec() const override;

 private:
  std::vector<datum_t> rows_;
  bool finished_ = false;
};

}  // namespace ql
