// The changefeed source of a system table and its feed.

#include "changefeed/artificial.hpp"

#include <optional>
#include <variant>

#include "changefeed/feed_registry.hpp"
#include "changefeed/flat_sub.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"

namespace ql {
namespace changefeed {

artificial_feed_t::artificial_feed_t(artificial_t *parent) : feed_t(nil_uuid(), read_check_t()), parent_(parent) {}

artificial_feed_t::~artificial_feed_t() { detached_ = true; }

void artificial_feed_t::apply(const uuid_u &source, uint64_t stamp, const msg_t &msg) {
  auto_drainer_t::lock_t lock = lock_drainer();
  apply_stamped_msgs(lock, {stamped_msg_t{source, stamp, msg}});
}

void artificial_feed_t::handle_server_stop() {
  {
    // The inner block releases this function's own drainer lock before the parent is told, so the
    // parent's callback does not run under it.
    auto_drainer_t::lock_t lock = lock_drainer();
    stop_all_subs(lock);
  }
  remove_feed_if_unused();
}

void artificial_feed_t::remove_feed_if_unused() { parent_->on_last_subscription_gone(); }

artificial_t::artificial_t() : uuid_(generate_uuid()), feed_(std::make_unique<artificial_feed_t>(this)) {}

// The derived class is already destroyed here and on_last_subscription_gone is pure in this one,
// so no subscription may be left to trigger it.
artificial_t::~artificial_t() { feed_.reset(); }

void artificial_t::deliver_to_all(const msg_t &msg) {
  guarantee(get_thread_id() == home_thread());
  // The stamp is taken and applied under one write lock. Without it, a second delivery could
  // overtake one still being applied and break the stamp order.
  rwlock_acq_t acq(&lock_, access_t::write);
  if (const auto *change = std::get_if<msg_t::change_t>(&msg.op.as_variant()))
    guarantee(change->old_val.has() || change->new_val.has());
  const uint64_t stamp = stamp_++;
  feed_->apply(uuid_, stamp, msg);
}

counted_t<datum_stream_t> artificial_t::subscribe(env_t *env, const streamspec_t &spec,
                                                  const std::string &primary_key_name,
                                                  const std::vector<datum_t> &initial_values, backtrace_id_t bt) {
  guarantee(feed_ != nullptr);
  // Changes of system tables are never squashed.
  std::optional<streamspec_t> unsquashed;
  // The caller's spec is const, so it is copied only when squash is something other than false;
  // `used` then refers to the copy, which lives until the function returns.
  if (spec.squash != datum_t::boolean(false)) {
    unsquashed.emplace(spec);
    unsquashed->squash = datum_t::boolean(false);
  }
  const streamspec_t &used = unsquashed ? *unsquashed : spec;
  connection_subs_t::place_t place = feed_registry_t::take_place(env);
  std::unique_ptr<subscription_t> sub = feed_registry_t::make_subscription(env, feed_.get(), used);
  // This plain pointer names the same object as `sub`, so it still reaches the subscription after
  // the stream has taken ownership.
  auto *flat = dynamic_cast<flat_sub_t *>(sub.get());
  // Reaching this with a limit spec crashes the process instead of raising a query error, hence
  // the caller's duty to refuse it first.
  if (flat == nullptr)
    crash("Cannot start a limit subscription on an artificial table.");
  counted_t<datum_stream_t> stream =
      flat->start_on_system_table(uuid_, primary_key_name, initial_values, used.maybe_src.has(), &sub, bt);
  // The stream holds the subscription now.
  flat->hold_place(std::move(place));
  return stream;
}

}  // namespace changefeed
}  // namespace ql
