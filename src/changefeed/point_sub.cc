// A point subscription: one row, started from the stamp and value its shard's change server reports for it, or on a
// system table from the row its backend read.

#include "changefeed/feed.hpp"
#include "changefeed/feed_subs.hpp"
#include "changefeed/stamp_read.hpp"
#include "datum/datum_builder.hpp"
#include "query/datum_stream.hpp"

namespace ql {
namespace changefeed {

// Follows a single row by its primary key. The constructor registers with the feed, so changes can
// queue before a start method has supplied the initial value; start_on_table then uses the read's
// stamp to discard what that value already contains. The reader gets a pending state document
// first, then the initial value if asked for, then the queued changes. state_ is 2 once no initial
// value is owed, and stamp_ is the lowest stamp still accepted.
point_sub_t::point_sub_t(const sub_args_t &args, datum_t key)
    : flat_sub_t(true, args.query_context, args.user_context, args.feed, args.limits, args.squash, args.include_states,
                 args.include_types),
      key_(std::move(key)),
      pkey_(key_.print_primary()) {
  args.feed->register_point_sub(this, pkey_);
}

point_sub_t::~point_sub_t() {
  leave_feed([this]() { feed()->unregister_point_sub(this, pkey_); });
}

counted_t<datum_stream_t> point_sub_t::start_on_table(env_t *env, const std::string &, namespace_interface_t *ns,
                                                      const changefeed_client_addr_t &addr,
                                                      counted_t<datum_stream_t> initial,
                                                      std::unique_ptr<subscription_t> *self, backtrace_id_t bt) {
  r_sanity_check(self->get() == this);
  include_initial_ = initial.has();
  if (!include_initial_)
    state_ = 2;
  const auto res = read_start_stamps<changefeed_point_stamp_response_t>(env, ns, changefeed_point_stamp_t(addr, pkey_));
  if (!res.resp)
    throw datum_exc_t(base_exc_t::OP_FAILED_RETRYABLE, "Unable to retrieve start stamp.  (Did you just reshard?)");
  const uuid_u &server = res.resp->stamp.first;
  const uint64_t start = res.resp->stamp.second;
  initial_val_.emplace(std::make_pair(server, start), pkey_, std::nullopt,
                       indexed_datum_t(res.resp->initial_val, std::nullopt));
  // With stamps 3 to 6 queued, stamp_ is 7; a read at 5 drops 3 and 4 and keeps 5 and 6. A read at
  // 9 takes the other branch: everything queued is older, and stamp_ becomes 9 so that a late 7 or
  // 8 is refused.
  if (start <= stamp_) {
    // Changes at or after the read's stamp may have queued already; those before it are in the initial value. The
    // stamps of another server say nothing about this one's, and its changes go.
    while (queue()->size() != 0) {
      const change_val_t &front = queue()->front();
      if (front.source_stamp.first == server && front.source_stamp.second >= start)
        break;
      take_change();
    }
  } else {
    stamp_ = start;
    clear_queue();
  }
  return hand_to_stream(self, bt);
}

counted_t<datum_stream_t> point_sub_t::start_on_system_table(const uuid_u &, const std::string &primary_key_name,
                                                             const std::vector<datum_t> &rows, bool include_initial,
                                                             std::unique_ptr<subscription_t> *self,
                                                             backtrace_id_t bt) {
  r_sanity_check(self->get() == this);
  include_initial_ = include_initial;
  if (!include_initial_)
    state_ = 2;
  const datum_string_t pkey_name(primary_key_name);
  // Stays null when no row has the key, which stands for a row that does not exist.
  datum_t value = datum_t::null();
  for (const datum_t &row : rows) {
    const datum_t key = row.get_field(pkey_name, NOTHROW);
    if (key.has() && key == key_) {
      value = row;
      break;
    }
  }
  // The stamp is only a filler here: neither stamp_ nor the queue is touched, so changes queued
  // since the registration follow the initial row.
  initial_val_.emplace(std::make_pair(nil_uuid(), uint64_t{0}), pkey_, std::nullopt,
                       indexed_datum_t(value, std::nullopt));
  return hand_to_stream(self, bt);
}

// Has to mirror the branches of take_queued, which relies on an initial value or a queued change
// being there once no state is due.
bool point_sub_t::has_el() {
  return (include_states() && state_ != last_sent_state_) || (include_initial_ && state_ != 2) || queue()->size() != 0;
}

datum_t point_sub_t::take_queued() {
  if (state_ != last_sent_state_ && include_states()) {
    last_sent_state_ = state_;
    return add_type(make_state_document(state_), change_type_t::STATE);
  }
  datum_t doc;
  if (state_ != 2 && include_initial_) {
    r_sanity_check(initial_val_.has_value());
    doc = change_document_of(*initial_val_, true, false, false);
    // Even when the initial value yields no document, the reader gets one with a null new_val.
    if (!doc.has()) {
      object_builder_t builder;
      builder.overwrite("new_val", datum_t::null());
      doc = std::move(builder).to_datum();
    }
    // The type is added here, hence the false passed for it above; a change gets its type from
    // change_document_of.
    doc = add_type(doc, change_type_t::INITIAL);
  } else {
    doc = change_document_of(take_change(), false, false, include_types());
  }
  initial_val_.reset();
  // After the initial value this makes a new state due, which goes out ahead of the queued changes
  // where states are asked for.
  state_ = 2;
  return doc;
}

// Accepting 7 sets stamp_ to 8, so another 7 is refused here; further changes of the same message
// never reach this check, as queue_change recognises their stamp.
bool point_sub_t::accept_stamp(const uuid_u &, uint64_t stamp) {
  if (stamp < stamp_)
    return false;
  stamp_ = stamp + 1;
  return true;
}

}  // namespace changefeed
}  // namespace ql
