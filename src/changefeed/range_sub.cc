// A range subscription: the rows of a key or index range (or of a set of keys or index values, each as often as it
// is selected) through the query's transformations, started from the stamps of every shard's change server, or on a
// system table from the rows its backend read.

#include "changefeed/feed.hpp"
#include "changefeed/feed_subs.hpp"
#include "changefeed/run_transforms.hpp"
#include "changefeed/splice_stream.hpp"
#include "changefeed/stamp_read.hpp"
#include "geo/geo_exception.hpp"
#include "geo/intersection.hpp"
#include "query/datum_stream.hpp"

namespace ql {
namespace changefeed {

// Turns the changes a feed delivers into the documents of one range changefeed. A start function
// records the stamps from which messages count and hands the subscription to a stream, or to a
// splice stream when initial values come from a table read. After that accept_stamp() tells new
// messages from ones already covered, and apply_change() transforms the values, counts how often
// the row is selected and queues one entry per copy. The stream drains these through has_el() and
// take_queued(), which put states and stored initial values first.
range_sub_t::range_sub_t(const sub_args_t &args, env_t *query_env, keyspec_t::range_t spec)
    : flat_sub_t(false, args.query_context, args.user_context, args.feed, args.limits, args.squash, args.include_states,
                 args.include_types),
      spec_(std::move(spec)) {
  // The transformations run with the subscription's drain signal as their interruptor.
  if (query_env->get_query_context() != nullptr) {
    env_ = std::make_unique<env_t>(query_env->get_query_context(), query_env->return_empty_normal_batches,
                                   drainer_.lock().get_drain_signal(),
                                   portable_env_t(query_env->global_optargs, query_env->user_context), nullptr);
  } else {
    env_ =
        std::make_unique<env_t>(query_env->interruptor, query_env->return_empty_normal_batches, quql_version_t::LATEST);
  }
  for (const transform_spec_t &t : spec_.transforms) ops_.push_back(new_transform_op(t));
  // One of the two lookups is set up: a count per primary key, or else one enclosing range.
  // copies_of_primary_key() relies on that.
  store_key_counts_ = spec_.datumspec.primary_key_map();
  if (!store_key_counts_)
    store_key_range_ = spec_.datumspec.enclosing_range().to_primary_key_range();
  // Comes last, because a registered subscription can be handed changes, and those need the
  // transformations and key lookups set up above.
  args.feed->register_range_sub(this);
}

range_sub_t::~range_sub_t() {
  leave_feed([this]() { feed()->unregister_range_sub(this); });
}

counted_t<datum_stream_t> range_sub_t::start_on_table(env_t *env, const std::string &, namespace_interface_t *ns,
                                                      const changefeed_client_addr_t &addr,
                                                      counted_t<datum_stream_t> initial,
                                                      std::unique_ptr<subscription_t> *self, backtrace_id_t bt) {
  r_sanity_check(self->get() == this);
  const auto resp =
      read_start_stamps<changefeed_stamp_response_t>(env, ns, changefeed_stamp_t(addr, region_t::universe()));
  if (!resp.stamp_infos)
    throw datum_exc_t(base_exc_t::OP_FAILED_RETRYABLE, "Unable to retrieve the start stamps.  Did you just reshard?");
  std::map<uuid_u, uint64_t> early;
  for (const auto &[server, info] : *resp.stamp_infos) {
    const bool fresh = start_stamps_.emplace(server, info.stamp).second;
    guarantee(fresh);
    // The feed may have delivered messages since the registration, so the server can have an entry
    // already, and the larger stamp wins. With 9 as the last accepted stamp the entry is 10: a
    // start stamp of 7 leaves it at 10, while one of 12 raises it to 12, and stamps 10 and 11 are
    // then refused.
    auto inserted = stamps_.emplace(server, info.stamp);
    if (!inserted.second) {
      // Changes from this server arrived before the start.
      early[server] = info.stamp;
      inserted.first->second = std::max(inserted.first->second, info.stamp);
    }
  }
  drop_before_stamps(early);
  if (start_stamps_.empty())
    throw datum_exc_t(base_exc_t::OP_FAILED_RETRYABLE, "Empty start stamps.  Did you just reshard?");
  if (initial.has()) {
    // Owned here from now on: a failed start destroys it.
    std::unique_ptr<range_sub_t> owned(static_cast<range_sub_t *>(self->release()));
    if (!initial->add_stamp(changefeed_stamp_t(addr, region_t::universe())))
      throw exc_t(base_exc_t::QUERY_LOGIC, "Cannot call `include_initial` on an unstampable stream.", bt);
    return make_counted<splice_stream_t>(std::move(initial), std::move(owned), bt);
  }
  // Only the path without initial values squashes from the start. With them splice_stream_t turns
  // it on after catching up, since until then it judges each queued change by its own stamp.
  begin_squashing();
  return hand_to_stream(self, bt);
}

counted_t<datum_stream_t> range_sub_t::start_on_system_table(const uuid_u &source, const std::string &primary_key_name,
                                                             const std::vector<datum_t> &rows, bool include_initial,
                                                             std::unique_ptr<subscription_t> *self,
                                                             backtrace_id_t bt) {
  r_sanity_check(self->get() == this);
  include_initial_ = include_initial;
  // An entry of 0 lets accept_stamp() take any first stamp from this source.
  start_stamps_[source] = 0;
  stamps_[source] = 0;
  if (include_initial_) {
    state_ = 1;
    const datum_string_t pkey_name(primary_key_name);
    // Stored last first, so that taking from the back hands them out in row order.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      std::optional<datum_t> doc = transform(*it);
      if (!doc)
        continue;
      // A row selected three times is stored three times, though it is transformed only once.
      for (uint64_t i = spec_.datumspec.copies_of(it->get_field(pkey_name)); i > 0; --i)
        artificial_initial_vals_.push_back(*doc);
    }
  }
  // Never squashing: system tables' subscriptions are made without squash.
  return hand_to_stream(self, bt);
}

void range_sub_t::apply_change(const uuid_u &server_id, uint64_t stamp, const msg_t::change_t &change) {
  if (!active())
    return;
  datum_t old_doc = datum_t::null();
  datum_t new_doc = datum_t::null();
  bool same = false;
  if (ops_.empty()) {
    guarantee(change.old_val.has() || change.new_val.has());
    if (change.old_val.has())
      old_doc = change.old_val;
    if (change.new_val.has())
      new_doc = change.new_val;
  } else {
    if (change.new_val.has()) {
      if (std::optional<datum_t> d = transform(change.new_val))
        new_doc = std::move(*d);
      // The subscription can end while a transformation runs. transform() asserts that it is
      // active, so going on to the old value without this check could fail that guarantee.
      if (!active())
        return;
    }
    if (change.old_val.has()) {
      if (std::optional<datum_t> d = transform(change.old_val))
        old_doc = std::move(*d);
      if (!active())
        return;
    }
    // A filter that drops both values leaves null on both sides, which counts as equal, so a
    // change the query cannot see queues nothing. Without transformations nothing is compared and
    // same stays false.
    same = old_doc == new_doc;
  }
  if (!spec_.sindex) {
    if (same)
      return;
    for (uint64_t i = copies_of_primary_key(change.pkey); i > 0; --i) {
      queue_change(server_id, stamp, change.pkey, std::nullopt, indexed_datum_t(old_doc, std::nullopt),
                   indexed_datum_t(new_doc, std::nullopt));
    }
    return;
  }
  const std::string &index = *spec_.sindex;
  const auto entries_of = [&](const index_entries_t &entries, const datum_t &doc) {
    std::vector<indexed_datum_t> out;
    auto it = entries.find(index);
    if (it == entries.end())
      return out;
    for (const auto &[value, btree_key] : it->second) {
      for (uint64_t i = copies_of_index_value(value); i > 0; --i) out.emplace_back(doc, btree_key);
    }
    return out;
  };
  std::vector<indexed_datum_t> old_idxs = entries_of(change.old_index_entries, old_doc);
  std::vector<indexed_datum_t> new_idxs = entries_of(change.new_index_entries, new_doc);
  const bool old_null = old_doc.get_type() == datum_t::R_NULL;
  const bool new_null = new_doc.get_type() == datum_t::R_NULL;
  // Old and new entries are paired from the back and the surplus is reported one-sided. Old
  // entries a, b, c against a new entry d give a change from c to d, then removals of b and a.
  // Equal documents skip the pairs but not the surplus: going from two selected entries to three
  // still adds one.
  while (!old_idxs.empty() && !new_idxs.empty()) {
    if (!same)
      queue_change(server_id, stamp, change.pkey, index, old_idxs.back(), new_idxs.back());
    old_idxs.pop_back();
    new_idxs.pop_back();
  }
  for (; !old_idxs.empty(); old_idxs.pop_back()) {
    if (!old_null)
      queue_change(server_id, stamp, change.pkey, index, old_idxs.back(), std::nullopt);
  }
  for (; !new_idxs.empty(); new_idxs.pop_back()) {
    if (!new_null)
      queue_change(server_id, stamp, change.pkey, index, std::nullopt, new_idxs.back());
  }
}

uint64_t range_sub_t::copies_of_primary_key(const store_key_t &pkey) const {
  guarantee(!spec_.sindex);
  if (store_key_counts_) {
    auto it = store_key_counts_->find(pkey);
    return it == store_key_counts_->end() ? 0 : it->second;
  }
  guarantee(store_key_range_.has_value());
  return store_key_range_->contains_key(pkey) ? 1 : 0;
}

uint64_t range_sub_t::copies_of_index_value(const datum_t &val) const {
  guarantee(spec_.sindex.has_value());
  if (spec_.intersect_geometry) {
    // A value that is no geometry matches nothing.
    try {
      if (!geojson_intersects(val, *spec_.intersect_geometry))
        return 0;
    } catch (const geo_exception_t &) {
      return 0;
    } catch (const base_exc_t &) {
      return 0;
    }
  }
  return spec_.datumspec.copies_of(val);
}

std::optional<datum_t> range_sub_t::transform(const datum_t &doc) {
  if (ops_.empty())
    return doc;
  guarantee(active());
  guarantee(env_ != nullptr);
  // The lock makes a drain wait until the run has finished with ops_ and env_.
  auto_drainer_t::lock_t lock(&drainer_);
  return run_transforms(doc, ops_, env_.get(), datum_t());
}

// Has to agree with take_queued(), which tries the same three sources in this order and falls
// through to the queue when the first two have nothing.
bool range_sub_t::has_el() {
  return (include_states() && state_ != last_sent_state_) || !artificial_initial_vals_.empty() ||
         queue()->size() != 0;
}

datum_t range_sub_t::take_queued() {
  if (state_ != last_sent_state_ && include_states()) {
    last_sent_state_ = state_;
    // With no rows stored, nothing below would move the state on, so it happens here: the first
    // call returns state 1 and the next one state 2. With two rows the order is state 1, both
    // rows, state 2.
    if (include_initial_ && artificial_initial_vals_.empty())
      state_ = 2;
    return add_type(make_state_document(last_sent_state_), change_type_t::STATE);
  }
  if (!artificial_initial_vals_.empty()) {
    change_document_request_t request;
    request.new_val = std::move(artificial_initial_vals_.back());
    request.discard_old = true;
    artificial_initial_vals_.pop_back();
    if (artificial_initial_vals_.empty())
      state_ = 2;
    return add_type(make_change_document(request), change_type_t::INITIAL);
  }
  return change_document_of(take_change(), false, false, include_types());
}

// Keeps the entry one past the last accepted stamp: with an entry of 6, stamp 5 is refused and
// stamp 6 accepted, which makes it 7. A server without an entry is accepted too, as can happen
// before start_on_table() has merged in the start stamps.
bool range_sub_t::accept_stamp(const uuid_u &server, uint64_t stamp) {
  guarantee(active());
  auto it = stamps_.find(server);
  if (it != stamps_.end() && stamp < it->second)
    return false;
  stamps_[server] = stamp + 1;
  return true;
}

}  // namespace changefeed
}  // namespace ql
