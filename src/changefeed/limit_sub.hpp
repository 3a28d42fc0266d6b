#pragma once
// ql::changefeed::limit_sub_t: the query side of a changefeed on the first N rows of an ordered range. Every shard's
// limit manager sends its own first N rows and their changes; the subscription merges them, keeps the global first
// N, and turns every movement of that set into change documents, with each row's position ("old_offset",
// "new_offset") where asked. What waits for the reader is bounded by the query's changefeed_queue_size and by the
// memory a subscription may hold (queue_memory_t): past either the waiting changes are applied without documents,
// and the reader is told how many it missed.

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "changefeed/feed_subs.hpp"
#include "changefeed/subscription.hpp"
#include "core/uuid.hpp"
#include "query/changefeed/limit_item.hpp"
#include "query/changefeed_keyspec.hpp"

namespace ql {
namespace changefeed {

class limit_sub_t : public subscription_t {
 public:
  // Raises "Cannot get changes on the first elements of an unordered stream." for an unordered spec; registers with
  // the feed under a fresh uuid.
  limit_sub_t(const sub_args_t &args, bool include_offsets, keyspec_t::limit_t spec);
  ~limit_sub_t() override;

  int cfeed_type() const override { return 3; }
  counted_t<datum_stream_t> start_on_table(env_t *env, const std::string &table_name, namespace_interface_t *ns,
                                           const changefeed_client_addr_t &addr, counted_t<datum_stream_t> initial,
                                           std::unique_ptr<subscription_t> *self, backtrace_id_t bt) override;

  // A shard's first rows (limit_start_t).
  void init(const std::vector<item_t> &initial_items);
  // A row left the set, entered it, or both (limit_change_t).
  void take_limit_change(std::optional<std::string> old_key, std::optional<item_t> new_val);

  const uuid_u &get_uuid() const { return uuid_; }
  const std::optional<std::string> &index_name() const { return spec_.range.sindex; }
  const std::vector<raw_mailbox_t::address_t> &limit_stop_addrs() const { return limit_stop_addrs_; }
  // The start as a subscribe answer would set it, for tests: the number of shards and their stop addresses.
  void note_subscribed(int64_t shards, std::vector<raw_mailbox_t::address_t> stop_addrs, bool include_initial);

 protected:
  auto_drainer_t *own_drainer() override { return &drainer_; }
  bool has_el() override { return !els_.empty(); }
  datum_t take_queued() override;
  void replay_queued_changes() override;

 private:
  struct result_t {
    std::optional<datum_t> old_d;
    std::optional<datum_t> new_d;
    std::optional<uint32_t> old_offset;
    std::optional<uint32_t> new_offset;
    // The key of the row that left and the row that entered, which place a squashed document in the list.
    std::optional<std::string> old_key;
    std::optional<item_t> new_item;
  };
  typedef std::set<item_queue_t::iterator,
                   std::function<bool(const item_queue_t::iterator &, const item_queue_t::iterator &)>>
      active_t;

  bool started() const { return need_init_ == initial_messages_seen_; }
  void start_if_initialised();
  // The result of one change; none when the change does not fit the rows (it stops the subscription).
  std::optional<result_t> apply_change(const std::optional<std::string> &old_key, const std::optional<item_t> &new_val);
  // Whether the row that leaves is known and the one that enters is not.
  bool fits(const std::optional<std::string> &old_key, const std::optional<item_t> &new_val) const;
  void fail_on(const std::optional<std::string> &old_key, const std::optional<item_t> &new_val);
  uint32_t offset_of(const item_queue_t::iterator &it) const;
  void push_document(const result_t &result);
  void push_el(datum_t doc);
  // Takes the changes that wait to be applied out.
  std::vector<std::pair<std::optional<std::string>, std::optional<item_t>>> take_queued_changes();
  void clear_waiting();
  // Past the bound: the waiting changes are applied without documents and counted with the documents dropped.
  void check_bound();

  const uuid_u uuid_;
  int64_t need_init_ = -1;
  int64_t initial_messages_seen_ = 0;
  const keyspec_t::limit_t spec_;
  const limit_order_t gt_;
  item_queue_t item_queue_;
  active_t active_data_;
  std::deque<datum_t> els_;
  std::vector<std::pair<std::optional<std::string>, std::optional<item_t>>> queued_changes_;
  // What els_ and queued_changes_ hold.
  size_t els_bytes_ = 0;
  size_t queued_bytes_ = 0;
  std::vector<raw_mailbox_t::address_t> limit_stop_addrs_;
  bool include_initial_ = false;
  const bool include_offsets_;
  auto_drainer_t drainer_;
};

}  // namespace changefeed
}  // namespace ql
