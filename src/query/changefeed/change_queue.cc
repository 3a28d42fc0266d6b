// The change queues of subscriptions, plain and squashing.

#include "query/changefeed/change_queue.hpp"

#include "datum/error.hpp"
#include "datum/serialize_datum.hpp"

namespace ql {
namespace changefeed {

// Keeps a subscription's changes between arrival and reading, with a running byte count beside
// them. A change enters through add and leaves through pop or clear, or by merging away in the
// squashing queue, and bytes_ moves by the same measure both ways. The squashing queue splits its
// state between a map by primary key and a list of arrival order, which must hold the same keys,
// so each step that touches one touches the other.
size_t memory_of(const datum_t &value) {
  return sizeof(datum_t) + datum_serialized_size(value, datum_serialization_check_t::REUSE_BUFFERS);
}

namespace {

size_t side_memory(const std::optional<indexed_datum_t> &side) {
  if (!side)
    return 0;
  return (side->btree_index_key ? side->btree_index_key->size() : 0) + memory_of(side->val);
}

// What a node of a map or list spends beside its value: the links and the allocator's rounding.
constexpr size_t node_bytes = 48;

}  // namespace

size_t memory_of(const change_val_t &change) {
  return sizeof(change_val_t) + side_memory(change.old_val) + side_memory(change.new_val);
}

void nonsquashing_queue_t::add(change_val_t change) {
  bytes_ += memory_of(change);
  queue_.push_back(std::move(change));
}

void nonsquashing_queue_t::clear() {
  queue_.clear();
  bytes_ = 0;
}

change_val_t nonsquashing_queue_t::pop() {
  guarantee(size() != 0);
  change_val_t out = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= memory_of(out);
  return out;
}

const change_val_t &nonsquashing_queue_t::front() const {
  guarantee(size() != 0);
  return queue_.front();
}

void nonsquashing_queue_t::drop_before_stamps(const std::map<uuid_u, uint64_t> &stamps) {
  std::deque<change_val_t> all;
  // Emptying the queue and its count first lets add rebuild both from the changes that stay, still
  // in arrival order.
  all.swap(queue_);
  guarantee(queue_.empty());
  bytes_ = 0;
  for (change_val_t &change : all) {
    auto it = stamps.find(change.source_stamp.first);
    if (it == stamps.end())
      sanity_check_failed(__FILE__, __LINE__, "it != stamps.end()");
    // A change at the given stamp itself stays: with 5 given for its server, 4 goes and 5 is kept.
    if (change.source_stamp.second >= it->second)
      add(std::move(change));
  }
}

namespace {

// A side counts when it exists and is not the JSON null.
bool present(const std::optional<indexed_datum_t> &side) {
  return side.has_value() && side->val.get_type() != datum_t::R_NULL;
}

}  // namespace

size_t squashing_queue_t::entry_bytes(const change_val_t &change) {
  // The key counts twice here, once for the map and once for the list, on top of the pkey inside
  // the change.
  return memory_of(change) + 2 * (sizeof(store_key_t) + node_bytes) + sizeof(std::list<store_key_t>::iterator);
}

void squashing_queue_t::add(change_val_t change) {
  auto it = queue_.find(change.pkey);
  if (it == queue_.end()) {
    bytes_ += entry_bytes(change);
    queue_order_.push_back(change.pkey);
    // Copied because make_pair moves the change before emplace builds its node, so a reference to
    // change.pkey would by then name a moved-from key.
    const store_key_t key = change.pkey;
    const bool inserted = queue_.emplace(key, std::make_pair(std::move(change), std::prev(queue_order_.end()))).second;
    guarantee(inserted);
    return;
  }
  change_val_t &entry = it->second.first;
  // Taken off while the entry still has its old size; the new size is added once the merge is
  // done.
  bytes_ -= entry_bytes(entry);
  entry.source_stamp = change.source_stamp;
  entry.pkey = change.pkey;
  entry.new_val = std::move(change.new_val);
  const bool old_present = present(entry.old_val);
  const bool new_present = present(entry.new_val);
  // A row going 1 to 2 and then 2 to 1 merges into 1 to 1 and vanishes; so does one inserted and
  // then deleted, with neither side present.
  const bool unchanged = old_present && new_present && entry.old_val->val == entry.new_val->val;
  if ((!old_present && !new_present) || unchanged) {
    // The list goes first, since its iterator is stored in the map entry that the next line
    // destroys.
    queue_order_.erase(it->second.second);
    queue_.erase(it);
    return;
  }
  bytes_ += entry_bytes(entry);
}

size_t squashing_queue_t::size() const {
  guarantee(queue_.size() == queue_order_.size());
  return queue_.size();
}

void squashing_queue_t::clear() {
  queue_.clear();
  queue_order_.clear();
  bytes_ = 0;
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
  bytes_ -= entry_bytes(out);
  return out;
}

void squashing_queue_t::drop_before_stamps(const std::map<uuid_u, uint64_t> &) {
  sanity_check_failed(__FILE__, __LINE__, "false");
}

}  // namespace changefeed
}  // namespace ql
