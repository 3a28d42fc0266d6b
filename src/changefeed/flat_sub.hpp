#pragma once
// ql::changefeed::flat_sub_t: the base of point, range and empty subscriptions. It keeps the changes the feed hands
// it in a change queue (squashing where asked), takes each change at most once by its server's stamp, and empties
// the queue, counting what it threw away, when more changes wait than the query's changefeed_queue_size or they
// hold more memory than the subscription may (queue_memory_t).

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "changefeed/subscription.hpp"
#include "core/uuid.hpp"
#include "query/changefeed/change_queue.hpp"

namespace ql {
namespace changefeed {

class flat_sub_t : public subscription_t {
 public:
  // Takes one change; the index name is the secondary index it was seen through.
  virtual void queue_change(const uuid_u &server, uint64_t stamp, const store_key_t &pkey,
                            const std::optional<std::string> &sindex, std::optional<indexed_datum_t> old_val,
                            std::optional<indexed_datum_t> new_val);

  // Starts the subscription on a system table from its current rows (their primary-key field is named
  // `primary_key_name`); every change comes stamped by the one source. Returns the stream that takes the
  // subscription over from *self, which must hold it.
  virtual counted_t<datum_stream_t> start_on_system_table(const uuid_u &source, const std::string &primary_key_name,
                                                          const std::vector<datum_t> &rows, bool include_initial,
                                                          std::unique_ptr<subscription_t> *self,
                                                          backtrace_id_t bt) = 0;

 protected:
  // With may_squash_now and squash set the queue squashes from the start.
  flat_sub_t(bool may_squash_now, query_context_t *query_context, auth::user_context_t user_context, feed_t *feed,
             configured_limits_t limits, const datum_t &squash, bool include_states, bool include_types);

  // Whether a change with this stamp from this server is new for the subscription.
  virtual bool accept_stamp(const uuid_u &server, uint64_t stamp) = 0;
  void replay_queued_changes() override {}

  change_val_t take_change();
  void clear_queue();
  // From now on the changes of a row merge (when squash is set).
  void begin_squashing();
  // Drops the changes that the start stamps cover.
  void drop_before_stamps(const std::map<uuid_u, uint64_t> &stamps);
  const maybe_squashing_queue_t *queue() const { return queue_.get(); }

 private:
  std::unique_ptr<maybe_squashing_queue_t> queue_;
  uuid_u last_server_;
  uint64_t last_stamp_ = UINT64_MAX;
};

}  // namespace changefeed
}  // namespace ql
