// A limit subscription: the merge of the shards' first rows into the global first N, the change documents with
// their offsets, squashing, and the bound on what waits for the reader.

#include "changefeed/limit_sub.hpp"

#include <algorithm>
#include <iterator>
#include <map>

#include "base/logger.hpp"
#include "changefeed/feed.hpp"
#include "datum/datum_builder.hpp"
#include "query/changefeed/change_queue.hpp"
#include "query/datum_stream.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"

namespace ql {
namespace changefeed {

// Merges the first rows that the shards send into one list and turns its movements into change
// documents. item_queue_ holds the rows known, active_data_ points at the first N of them; both
// run from the last row to the first, so begin() is the row to push out and rbegin() has offset 0.
// Changes wait in queued_changes_ until the shards' init messages are in, and with squash until
// replay_queued_changes folds them; otherwise apply_change handles them at once. Documents wait in
// els_ for take_queued, and check_bound limits both. The constructor registers with the feed last,
// once the containers exist.
limit_sub_t::limit_sub_t(const sub_args_t &args, bool include_offsets, keyspec_t::limit_t spec)
    : subscription_t(args.query_context, args.user_context, args.feed, args.limits, args.squash, args.include_states,
                     args.include_types),
      uuid_(generate_uuid()),
      spec_(std::move(spec)),
      gt_(spec_.range.sorting),
      item_queue_(gt_),
      active_data_([this](const item_queue_t::iterator &a, const item_queue_t::iterator &b) {
        return item_queue_.index_before(a, b);
      }),
      include_offsets_(include_offsets) {
  args.feed->register_limit_sub(this, uuid_);
}

limit_sub_t::~limit_sub_t() {
  leave_feed([this]() { feed()->unregister_limit_sub(this, uuid_); });
}

counted_t<datum_stream_t> limit_sub_t::start_on_table(env_t *env, const std::string &table_name,
                                                      namespace_interface_t *ns, const changefeed_client_addr_t &addr,
                                                      counted_t<datum_stream_t> initial,
                                                      std::unique_ptr<subscription_t> *self, backtrace_id_t bt) {
  r_sanity_check(self->get() == this);
  const bool is_range =
      spec_.range.datumspec.visit([](const datum_range_t &) { return true; }, [](const auto &) { return false; });
  r_sanity_check(is_range);
  changefeed_limit_subscribe_t op;
  op.addr = addr;
  op.uuid = uuid_;
  op.spec = spec_;
  op.table = table_name;
  op.optargs = env->global_optargs;
  op.user_context = env->user_context;
  // Rows found through a secondary index can lie anywhere in the primary key space, so such a read
  // covers all of it; otherwise the range itself gives the region.
  op.region = spec_.range.sindex ? region_t::universe()
                                 : region_t(spec_.range.datumspec.enclosing_range().to_primary_key_range());
  read_t read(std::move(op), profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE);
  read_response_t response;
  ns->read(env->user_context, read, &response, order_token_t(), env->interruptor);
  auto *resp = std::get_if<changefeed_limit_subscribe_response_t>(&response.response);
  // A failed subscribe comes back as a range-read response that carries the exception, which is
  // rethrown to the caller.
  if (resp == nullptr) {
    const auto *err_resp = std::get_if<rget_read_response_t>(&response.response);
    guarantee(err_resp != nullptr);
    const exc_t *err = std::get_if<exc_t>(&err_resp->result.as_variant());
    guarantee(err != nullptr);
    throw *err;
  }
  note_subscribed(resp->shards, std::move(resp->limit_managers), initial.has());
  return hand_to_stream(self, bt);
}

void limit_sub_t::note_subscribed(int64_t shards, std::vector<raw_mailbox_t::address_t> stop_addrs,
                                  bool include_initial) {
  include_initial_ = include_initial;
  // While need_init_ is -1, started() cannot hold, so init messages that overtake the subscribe
  // answer are merged and counted without starting anything. With 3 shards and all 3 messages in,
  // the call at the end starts the subscription; with 2 in, the third init does.
  guarantee(need_init_ == -1);
  need_init_ = shards;
  limit_stop_addrs_ = std::move(stop_addrs);
  guarantee(need_init_ > 0);
  start_if_initialised();
}

void limit_sub_t::init(const std::vector<item_t> &initial_items) {
  if (!active())
    return;
  ++initial_messages_seen_;
  for (const item_t &item : initial_items) {
    item_queue_.insert(item);
    active_data_.insert(item_queue_.find(item.first));
    // The last row of the list drops out but stays in item_queue_ as a reserve for apply_change.
    // With N = 2 in ascending order, 1 and 3 from one shard and then 2 and 4 from another leave 1
    // and 2 active, 3 and 4 in reserve.
    if (active_data_.size() > spec_.limit) {
      const size_t erased = active_data_.erase(*active_data_.begin());
      guarantee(erased == 1);
    }
    guarantee(active_data_.size() == spec_.limit ||
              (active_data_.size() < spec_.limit && active_data_.size() == item_queue_.size()));
  }
  start_if_initialised();
}

// Both note_subscribed and init call this, as either may complete the count. The initial rows go
// out ahead of the queued changes, because those changes are relative to them.
void limit_sub_t::start_if_initialised() {
  if (!started())
    return;
  if (include_initial_) {
    if (include_states())
      push_el(add_type(make_state_document(1), change_type_t::STATE));
    uint32_t offset = 0;
    for (auto it = active_data_.rbegin(); it != active_data_.rend(); ++it, ++offset) {
      object_builder_t builder;
      builder.overwrite("new_val", (**it)->second.second);
      if (include_offsets_)
        builder.overwrite("new_offset", datum_t(static_cast<double>(offset)));
      push_el(add_type(std::move(builder).to_datum(), change_type_t::INITIAL));
    }
  }
  if (include_states())
    push_el(add_type(make_state_document(2), change_type_t::STATE));
  if (!squash()) {
    // Taken out first, because take_limit_change ends in check_bound, which past the bound would
    // apply changes still queued a second time.
    auto queued = take_queued_changes();
    for (auto &change : queued) {
      // A change that does not fit the rows stops the subscription inside the call below.
      if (!active())
        return;
      take_limit_change(std::move(change.first), std::move(change.second));
    }
  }
  check_bound();
  wake_reader();
}

void limit_sub_t::take_limit_change(std::optional<std::string> old_key, std::optional<item_t> new_val) {
  if (!active())
    return;
  // Before the start a change may name a row whose shard has not reported yet; with squash it
  // waits to be folded with later ones.
  if (!started() || squash()) {
    // Measured before the moves below empty the key and the row. sizeof does not evaluate its
    // operand, so the vector may be empty.
    queued_bytes_ += sizeof(queued_changes_[0]) + (old_key ? old_key->size() : 0) +
                     (new_val ? new_val->first.size() + memory_of(new_val->second.first) +
                                    memory_of(new_val->second.second)
                              : 0);
    memory()->set(els_bytes_ + queued_bytes_);
    queued_changes_.emplace_back(std::move(old_key), std::move(new_val));
  } else {
    const std::optional<result_t> result = apply_change(old_key, new_val);
    if (!result)
      return;
    // Neither is set when the change stayed within the reserve or made no visible difference.
    if (result->old_d || result->new_d)
      push_document(*result);
  }
  check_bound();
  if (started())
    wake_reader();
}

void limit_sub_t::push_el(datum_t doc) {
  els_bytes_ += memory_of(doc);
  memory()->set(els_bytes_ + queued_bytes_);
  els_.push_back(std::move(doc));
}

std::vector<std::pair<std::optional<std::string>, std::optional<item_t>>> limit_sub_t::take_queued_changes() {
  auto queued = std::move(queued_changes_);
  // A moved-from vector has no specified content, so it is emptied explicitly.
  queued_changes_.clear();
  queued_bytes_ = 0;
  memory()->set(els_bytes_);
  return queued;
}

// Leaves the rows themselves alone, so changes that must still count have to be applied
// beforehand, as check_bound does.
void limit_sub_t::clear_waiting() {
  queued_changes_.clear();
  els_.clear();
  queued_bytes_ = 0;
  els_bytes_ = 0;
  memory()->set(0);
}

void limit_sub_t::check_bound() {
  // Counted first, since take_queued_changes empties one of the two. With a limit of 100 and
  // memory to spare, 80 documents and 30 changes drop nothing, as neither passes 100 alone, but
  // their sum of 110 is over 50 and wakes the waiter.
  const size_t waiting = els_.size() + queued_changes_.size();
  if (els_.size() > queue_limit() || queued_changes_.size() > queue_limit() || memory()->over()) {
    // The window stays right; the reader learns how much it missed.
    for (const auto &change : take_queued_changes()) {
      if (!apply_change(change.first, change.second))
        return;
    }
    clear_waiting();
    note_skipped(waiting);
  } else if (waiting > queue_limit() / 2 || memory()->over_half()) {
    wake_interval_waiter();
  }
}

uint32_t limit_sub_t::offset_of(const item_queue_t::iterator &it) const {
  auto pos = active_data_.find(it);
  guarantee(pos != active_data_.end());
  // The set starts with the last row, so the distance is turned round: of 3 rows, the one at
  // begin() gets 3 - 1 - 0 = 2. The walk is linear in the active rows.
  return static_cast<uint32_t>(active_data_.size() - 1 - static_cast<size_t>(std::distance(active_data_.begin(), pos)));
}

// A row may replace itself under the same key, because apply_change erases the old version before
// it inserts the new one.
bool limit_sub_t::fits(const std::optional<std::string> &old_key, const std::optional<item_t> &new_val) const {
  if (old_key && item_queue_.find(*old_key) == item_queue_.end())
    return false;
  return !new_val || (old_key && *old_key == new_val->first) || item_queue_.find(new_val->first) == item_queue_.end();
}

void limit_sub_t::fail_on(const std::optional<std::string> &old_key, const std::optional<item_t> &new_val) {
  logWRN(
      "A limit changefeed dropped a change of its rows that does not fit them (leaving: %s, entering: %s); the "
      "subscription ends.",
      old_key ? "a row" : "none", new_val ? "a row" : "none");
  clear_waiting();
  stop(std::make_exception_ptr(datum_exc_t(base_exc_t::OP_FAILED, "Changefeed aborted (unavailable).")), detach_t::NO);
}

// Takes the old row out, puts the new one in, then pushes out the last row if there are N + 1, or
// pulls one in from the reserve if there is room. At most one row leaves the list and one enters,
// so a single document describes the change. With N = 3, rows 1, 2, 3 and 4 in reserve, the
// removal of 2 gives old_offset 1 and brings in 4 with new_offset 2.
std::optional<limit_sub_t::result_t> limit_sub_t::apply_change(const std::optional<std::string> &old_key,
                                                               const std::optional<item_t> &new_val) {
  // A server's messages always fit the rows it sent before; a message that does not is dropped with the feed.
  if (!fits(old_key, new_val)) {
    fail_on(old_key, new_val);
    return std::nullopt;
  }
  result_t r;
  if (old_key) {
    auto it = item_queue_.find(*old_key);
    guarantee(it != item_queue_.end());
    const bool was_active = active_data_.count(it) != 0;
    if (include_offsets_ && was_active)
      r.old_offset = offset_of(it);
    active_data_.erase(it);
    if (was_active) {
      r.old_d = (*it)->second.second;
      r.old_key = *old_key;
      guarantee(!include_offsets_ || r.old_offset);
    } else {
      guarantee(!r.old_offset);
    }
    // Must follow the steps above: active_data_ compares its iterators through item_queue_, and
    // old_d is read through this one.
    item_queue_.erase_at(it);
  }
  bool new_send = false;
  if (new_val) {
    const bool inserted = item_queue_.insert(*new_val);
    guarantee(inserted);
    auto it = item_queue_.find(new_val->first);
    // A row behind the last active one is left to the refill below even when there is room,
    // because a reserve row may come before it. With N = 3, when 3 of 1, 2, 3 becomes 5 and 4 is
    // in reserve, 4 has to enter.
    if (!active_data_.empty() && !gt_.before(*new_val, item_of(*active_data_.begin()))) {
      active_data_.insert(it);
      if (include_offsets_)
        r.new_offset = offset_of(it);
      r.new_d = new_val->second.second;
      r.new_item = *new_val;
      new_send = true;
    }
  }
  if (active_data_.size() > spec_.limit) {
    // The list can outgrow N only when no active row left it, so the old fields are still free for
    // the row pushed out.
    guarantee(new_send && !r.old_d && !r.old_offset);
    auto first = active_data_.begin();
    r.old_d = (**first)->second.second;
    r.old_key = (**first)->first;
    // The size still counts both the new row and the one pushed out. When 0 enters 1, 2, 3 it is
    // 4, and row 3 had offset 4 - 2 = 2 in the old list.
    if (include_offsets_)
      r.old_offset = static_cast<uint32_t>(active_data_.size() - 2);
    active_data_.erase(first);
  }
  if (active_data_.size() < spec_.limit) {
    if (new_send) {
      guarantee(active_data_.size() == item_queue_.size());
    } else if (item_queue_.size() > active_data_.size()) {
      // One step back from the last active row is the next row of the list; with none active, one
      // step back from end() is the very first row.
      auto it = active_data_.empty() ? item_queue_.end() : *active_data_.begin();
      guarantee(it != item_queue_.begin());
      --it;
      active_data_.insert(it);
      r.new_d = (*it)->second.second;
      r.new_item = item_of(it);
      if (include_offsets_)
        r.new_offset = static_cast<uint32_t>(active_data_.size() - 1);
    }
  }
  guarantee(active_data_.size() == spec_.limit || active_data_.size() == item_queue_.size());
  // Without offsets both are unset, so equal values alone make the change invisible; with them the
  // place must be the same too.
  if (r.old_d && r.new_d && *r.old_d == *r.new_d && r.old_offset == r.new_offset)
    r = result_t();
  return r;
}

void limit_sub_t::push_document(const result_t &result) {
  guarantee(result.old_d || result.new_d);
  change_document_request_t request;
  if (result.old_d)
    request.old_val = *result.old_d;
  if (result.new_d)
    request.new_val = *result.new_d;
  request.include_type = include_types();
  request.include_offsets = include_offsets_;
  request.old_offset = result.old_offset;
  request.new_offset = result.new_offset;
  datum_t doc = make_change_document(request);
  if (doc.has())
    push_el(std::move(doc));
}

void limit_sub_t::replay_queued_changes() {
  if (queued_changes_.empty() || !started())
    return;
  // Without squash nothing is queued after the start: start_if_initialised takes the changes out
  // and later ones are applied directly.
  guarantee(squash());
  // The client's list as the documents change it, first row first; listed marks the rows it held before them.
  struct entry_t {
    item_t item;
    bool listed;
  };
  std::vector<entry_t> list;
  // Copied before the loop below, since apply_change alters active_data_ while the offsets must
  // count from the list as it was before these changes.
  for (auto it = active_data_.rbegin(); it != active_data_.rend(); ++it) list.push_back(entry_t{item_of(*it), true});
  auto queued = take_queued_changes();
  std::vector<result_t> results;
  // By the key of the row a result brought in (none: it brought none in).
  std::map<std::optional<std::string>, size_t> by_new;
  for (const auto &change : queued) {
    const std::optional<result_t> applied = apply_change(change.first, change.second);
    if (!applied)
      return;
    result_t r = *applied;
    if (!r.old_d && !r.new_d)
      continue;
    const std::optional<std::string> new_key =
        r.new_item ? std::optional<std::string>(r.new_item->first) : std::nullopt;
    // A result without an old row looks up the empty key, and so joins an earlier one that brought
    // no row in: a leaves, later b enters, and one document goes from a to b.
    auto earlier = by_new.find(r.old_key);
    if (earlier != by_new.end()) {
      // A chain of changes to one row: its first old value and its last new value.
      const size_t i = earlier->second;
      by_new.erase(earlier);
      results[i].new_d = r.new_d;
      results[i].new_item = r.new_item;
      by_new.emplace(new_key, i);
    } else {
      results.push_back(r);
      by_new.emplace(new_key, results.size() - 1);
    }
  }
  // The offsets of each document follow the list as the documents before it left it. A folded chain brings its
  // last value in at the place of its first change, so a row can come back there before a later document takes out
  // its earlier version: the row a document takes out is always one the list held before these changes (a row
  // that came in since was folded into the document that brought it), and the list holds both versions meanwhile.
  const auto list_before = [this](const entry_t &a, const item_t &b) { return gt_.before(b, a.item); };
  for (result_t &r : results) {
    // The offsets from apply_change describe the list after each single change, which folding
    // makes obsolete, so they are counted afresh.
    if (include_offsets_) {
      r.old_offset.reset();
      r.new_offset.reset();
      if (r.old_key) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const entry_t &e) { return e.listed && e.item.first == *r.old_key; });
        guarantee(it != list.end());
        r.old_offset = static_cast<uint32_t>(it - list.begin());
        list.erase(it);
      }
      if (r.new_item) {
        // The list stays sorted through each erase and insert, which the binary search relies on.
        auto it = std::lower_bound(list.begin(), list.end(), *r.new_item, list_before);
        r.new_offset = static_cast<uint32_t>(it - list.begin());
        list.insert(it, entry_t{*r.new_item, false});
      }
    }
    // A chain can end where it began, as 1 to 2 to 1. The list is already updated here, so later
    // offsets still build on it.
    if (r.old_d && r.new_d && *r.old_d == *r.new_d && r.old_offset == r.new_offset)
      continue;
    // A row that entered and left again among these changes folds to nothing.
    if (!r.old_d && !r.new_d)
      continue;
    push_document(r);
  }
  guarantee(queued_changes_.empty());
  // The documents just pushed may themselves pass the bound.
  check_bound();
}

datum_t limit_sub_t::take_queued() {
  guarantee(has_el());
  datum_t d = std::move(els_.front());
  els_.pop_front();
  // The same measure that push_el added, so the sum is 0 again once els_ is empty.
  els_bytes_ -= memory_of(d);
  memory()->set(els_bytes_ + queued_bytes_);
  return d;
}

}  // namespace changefeed
}  // namespace ql
