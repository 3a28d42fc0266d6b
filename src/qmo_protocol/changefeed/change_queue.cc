// The change queues of subscriptions, plain and squashing.

#include "qmo_protocol/changefeed/change_queue.hpp"

#include "qmo_protocol/error.hpp"

namespace ql {
namespace changefeed {

// Holds the changes waiting for a subscription. The plain queue keeps them all in arrival order,
// while the squashing queue merges changes of one primary key into a single entry, held in a map
// beside a list that gives the order. Each map entry stores its iterator into that list, so the
// two must be changed together. Taking from an empty queue fails a guarantee.
void nonsquashing_queue_t::add(change_val_t change) { queue_.push_back(std::move(change)); }

change_val_t nonsquashing_queue_t::pop() {
  guarantee(size() != 0);
  change_val_t out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

const change_val_t &nonsquashing_queue_t::front() const {
  guarantee(size() != 0);
  return queue_.front();
}

void nonsquashing_queue_t::drop_before_stamps(const std::map<uuid_u, uint64_t> &stamps) {
  std::deque<change_val_t> all;
  all.swap(queue_);
  guarantee(queue_.empty());
  for (change_val_t &change : all) {
    auto it = stamps.find(change.source_stamp.first);
    if (it == stamps.end())
      sanity_check_failed(__FILE__, __LINE__, "it != stamps.end()");
    // The given stamp is the first one to keep: with 5 for a source, its change 4 is dropped while
    // 5 and 6 stay, in their old order.
    if (change.source_stamp.second >= it->second)
      queue_.push_back(std::move(change));
  }
}

namespace {

// A side counts when it exists and is not the JSON null.
bool present(const std::optional<indexed_datum_t> &side) {
  return side.has_value() && side->val.get_type() != datum_t::R_NULL;
}

}  // namespace

void squashing_queue_t::add(change_val_t change) {
  auto it = queue_.find(change.pkey);
  if (it == queue_.end()) {
    queue_order_.push_back(change.pkey);
    // Copied first, because change is moved from in the next statement.
    const store_key_t key = change.pkey;
    const bool inserted = queue_.emplace(key, std::make_pair(std::move(change), std::prev(queue_order_.end()))).second;
    guarantee(inserted);
    return;
  }
  change_val_t &entry = it->second.first;
  entry.source_stamp = change.source_stamp;
  entry.pkey = change.pkey;
  // The old value stays that of the first change: 1 to 2 followed by 2 to 3 becomes 1 to 3, and a
  // further 3 to 1 removes the entry.
  entry.new_val = std::move(change.new_val);
  const bool old_present = present(entry.old_val);
  const bool new_present = present(entry.new_val);
  const bool unchanged = old_present && new_present && entry.old_val->val == entry.new_val->val;
  if ((!old_present && !new_present) || unchanged) {
    // The list goes first, since its iterator lives in the map entry erased next.
    queue_order_.erase(it->second.second);
    queue_.erase(it);
  }
}

size_t squashing_queue_t::size() const {
  guarantee(queue_.size() == queue_order_.size());
  return queue_.size();
}

void squashing_queue_t::clear() {
  queue_.clear();
  queue_order_.clear();
}

const change_val_t &squashing_queue_t::front() const {
  guarantee(size() != 0);
  auto it = queue_.find(queue_order_.front());
  guarantee(it != queue_.end());
  return it->second.first;
}

change_val_t squashing_queue_t::pop() {
  guarantee(size() != 0);
  auto it = queue_.find(queue_order_.front());
  guarantee(it != queue_.end());
  change_val_t out = std::move(it->second.first);
  queue_.erase(it);
  queue_order_.pop_front();
  return out;
}

// Must not be called: a merged entry carries just its latest stamp, so earlier changes can't be
// separated out.
void squashing_queue_t::drop_before_stamps(const std::map<uuid_u, uint64_t> &) {
  sanity_check_failed(__FILE__, __LINE__, "false");
}

}  // namespace changefeed
}  // namespace ql
