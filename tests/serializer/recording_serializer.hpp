#pragma once
// A store for tests that forwards everything to a real store and records the index writes and block writes that
// reach it, so that tests of what sits above it (the merger, the page cache's flushes) see what is handed on. It can
// also hold each index write, after the real store has finished it, until the test lets it return: that keeps a
// write in flight.

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "forwarding_serializer.hpp"

namespace serializer_test {

// One op as it reached the store; the token is kept as its offset so that no recording keeps an image alive.
struct recorded_op_t {
  block_id_t block_id;
  bool has_token;
  // The token's offset, or -1 for the null token that deletes the id.
  int64_t token_offset;
  std::optional<repli_timestamp_t> recency;
};

class recording_serializer_t : public forwarding_serializer_t {
 public:
  using forwarding_serializer_t::forwarding_serializer_t;

  void index_write(new_mutex_in_line_t *mutex_acq, const std::function<void()> &on_writes_reflected,
                   const std::vector<index_write_op_t> &write_ops) override;
  std::vector<block_token_t> block_writes(const std::vector<buf_write_info_t> &write_infos, file_account_t *io_account,
                                          linux_iocallback_t *cb) override;

  // From now on every index write waits, once the real store has returned it, until release_held_write.
  void hold_index_writes(bool hold) { hold_ = hold; }
  // Lets the oldest held index write return; there must be one.
  void release_held_write();
  size_t held_write_count() const { return held_.size(); }

  // The ops of every index write that has reached this store, in arrival order.
  std::vector<std::vector<recorded_op_t>> index_writes;
  // How many of them have returned.
  size_t index_writes_returned = 0;
  // The account of every block_writes call, and its number of requests.
  std::vector<file_account_t *> block_write_accounts;
  std::vector<size_t> block_write_counts;

 private:
  bool hold_ = false;
  std::deque<cond_t *> held_;
};

}  // namespace serializer_test
