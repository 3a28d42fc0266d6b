// An empty subscription: a range that holds no row; it only hands out state documents.

#include "changefeed/feed.hpp"
#include "changefeed/feed_subs.hpp"
#include "query/datum_stream.hpp"

namespace ql {
namespace changefeed {

empty_sub_t::empty_sub_t(const sub_args_t &args)
    : flat_sub_t(true, args.query_context, args.user_context, args.feed, args.limits, args.squash, args.include_states,
                 args.include_types) {
  // Registration makes the feed keep track of this subscription; the destructor undoes it through
  // leave_feed.
  args.feed->register_empty_sub(this);
}

empty_sub_t::~empty_sub_t() {
  leave_feed([this]() { feed()->unregister_empty_sub(this); });
}

// Of the initial stream only its presence counts; its rows are not read.
counted_t<datum_stream_t> empty_sub_t::start_on_table(env_t *, const std::string &, namespace_interface_t *,
                                                      const changefeed_client_addr_t &,
                                                      counted_t<datum_stream_t> initial,
                                                      std::unique_ptr<subscription_t> *self, backtrace_id_t bt) {
  // It watches no row, so a real table starts it as a system table does.
  return start_on_system_table(nil_uuid(), std::string(), {}, initial.has(), self, bt);
}

counted_t<datum_stream_t> empty_sub_t::start_on_system_table(const uuid_u &, const std::string &,
                                                             const std::vector<datum_t> &, bool include_initial,
                                                             std::unique_ptr<subscription_t> *self,
                                                             backtrace_id_t bt) {
  r_sanity_check(self->get() == this);
  include_initial_ = include_initial;
  // Without initial rows there is no initializing phase, so the first state document is already
  // "ready".
  if (!include_initial_)
    state_ = 2;
  return hand_to_stream(self, bt);
}

// An element is due while the current state differs from the last one sent. Without include_states
// there is never one.
bool empty_sub_t::has_el() { return include_states() && state_ != last_sent_state_; }

datum_t empty_sub_t::take_queued() {
  r_sanity_check(include_states() && state_ != last_sent_state_);
  // The state is noted before it moves on. From state 1 the first call sends "initializing" and
  // sets 2, the second sends "ready"; then both fields are 2 and has_el turns false. Moving on
  // first would skip "initializing".
  last_sent_state_ = state_;
  state_ = 2;
  return add_type(make_state_document(last_sent_state_), change_type_t::STATE);
}

bool empty_sub_t::accept_stamp(const uuid_u &, uint64_t) {
  // A range without rows has no change to stamp, so any call here is an internal error and fails
  // the check.
  r_sanity_check(false);
  return false;
}

}  // namespace changefeed
}  // namespace ql
