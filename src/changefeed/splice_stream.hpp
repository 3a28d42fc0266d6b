#pragma once
// ql::changefeed::splice_stream_t: a range changefeed with initial values. It reads the table with changefeed stamps
// and hands out each row read as an initial value, and meanwhile passes on only the changes of rows already read
// that happened after their read, so that each row is reported once and its last document is its current value.
// Once the read is done and every shard's changes have caught up with it, it is a plain range changefeed.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "changefeed/feed_subs.hpp"
#include "changefeed/stream.hpp"
#include "query/active_state.hpp"
#include "query/changefeed/stamped_range.hpp"

namespace ql {
namespace changefeed {

class splice_stream_t : public stream_t<range_sub_t> {
 public:
  // The source must be stamped for the subscription's feed.
  splice_stream_t(counted_t<datum_stream_t> src, std::unique_ptr<range_sub_t> sub, backtrace_id_t bt);

 private:
  std::vector<datum_t> collect_batch(env_t *env, const batchspec_t &batchspec) override;

  // Whether the change's side is covered by the read: read already with a later stamp, or not read yet.
  bool discard(const change_val_t &change, const indexed_datum_t &side);
  void advance_fenceposts();
  bool caught_up();
  // Moves each server's wanted stamp past the stamps the feed has applied once the subscription has seen them all.
  void reconcile_stamps();
  void record_read(const active_state_t &state);

  bool started_ = false;
  bool ready_ = false;
  counted_t<datum_stream_t> src_;
  std::optional<active_state_t> active_state_;
  std::map<uuid_u, stamped_range_t> stamped_ranges_;
};

}  // namespace changefeed
}  // namespace ql
