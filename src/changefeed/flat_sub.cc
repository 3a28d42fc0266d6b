// The queue of a point, range or empty subscription: stamps taken once, and the bound.

#include "changefeed/flat_sub.hpp"

namespace ql {
namespace changefeed {

// Holds the changes a feed hands over until the reader takes them one by one. queue_change drops
// what comes while the subscription is inactive or what accept_stamp, supplied by the derived
// class, refuses; the rest goes into the queue. The methods that alter the queue report its new
// byte count to memory(), since the bound in queue_change is judged by that count as well as by
// the number of changes.
flat_sub_t::flat_sub_t(bool may_squash_now, query_context_t *query_context, auth::user_context_t user_context,
                       feed_t *feed, configured_limits_t limits, const datum_t &squash, bool include_states,
                       bool include_types)
    : subscription_t(query_context, std::move(user_context), feed, limits, squash, include_states, include_types),
      last_server_(nil_uuid()) {
  if (may_squash_now && this->squash())
    queue_ = std::make_unique<squashing_queue_t>();
  else
    queue_ = std::make_unique<nonsquashing_queue_t>();
}

void flat_sub_t::queue_change(const uuid_u &server, uint64_t stamp, const store_key_t &pkey,
                              const std::optional<std::string> &, std::optional<indexed_datum_t> old_val,
                              std::optional<indexed_datum_t> new_val) {
  if (!active())
    return;
  // Several changes of one message (one per index value) are all taken.
  if ((server != last_server_ || stamp != last_stamp_) && !accept_stamp(server, stamp))
    return;
  // Remembered so that a second change with stamp 7 still passes after accept_stamp has taken the
  // first one and moved on.
  last_server_ = server;
  last_stamp_ = stamp;
  queue_->add(change_val_t({server, stamp}, pkey, std::move(old_val), std::move(new_val)));
  memory()->set(queue_->bytes());
  const size_t size = queue_->size();
  // With a limit of 100, the 101st waiting change empties the queue and 101 are counted as
  // skipped; from 51 on the interval waiter is woken.
  if (size > queue_limit() || memory()->over()) {
    note_skipped(size);
    clear_queue();
  } else if (size > queue_limit() / 2 || memory()->over_half()) {
    wake_interval_waiter();
  }
  wake_reader();
}

change_val_t flat_sub_t::take_change() {
  change_val_t change = queue_->pop();
  memory()->set(queue_->bytes());
  return change;
}

void flat_sub_t::clear_queue() {
  queue_->clear();
  memory()->set(0);
}

void flat_sub_t::begin_squashing() {
  if (!squash())
    return;
  // Re-adding from the front keeps the order of the changes, on which merging them depends.
  auto squashing = std::make_unique<squashing_queue_t>();
  while (queue_->size() != 0) squashing->add(queue_->pop());
  queue_ = std::move(squashing);
  memory()->set(queue_->bytes());
}

void flat_sub_t::drop_before_stamps(const std::map<uuid_u, uint64_t> &stamps) {
  queue_->drop_before_stamps(stamps);
  memory()->set(queue_->bytes());
}

}  // namespace changefeed
}  // namespace ql
