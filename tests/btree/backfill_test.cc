// The backfill traversals over real trees: what the pre-item scan reports of the backfillee's changes, the items the
// item scan builds from them and the backfiller's own changes (checked by applying them to the backfillee), the
// memory budget, aborts and interruptions, pruning of old subtrees, and the update of deletion cutoffs.

#include "btree/backfill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "btree/key_helpers.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/page_cache.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"

namespace {
namespace btree_backfill_test {

using btree_test::make_range;
using btree_test::tree_env_t;
using btree_test::tree_options_t;
using btree_test::with_tree;
using right_bound_t = key_range_t::right_bound_t;

store_key_t k(const std::string &s) { return store_key_t(s); }

key_range_t single(const std::string &key) {
  return key_range_t(key_range_t::closed, k(key), key_range_t::closed, k(key));
}

std::string bound_text(const right_bound_t &b) { return b.unbounded ? "+inf" : b.key().to_quoted_string(); }

// One call a consumer received: a pre-item or item's range (with the item), or an empty range's threshold.
struct event_t {
  bool is_empty_range;
  key_range_t range;
  right_bound_t threshold;
  backfill_item_t item;

  // Where the reported part of the key space ends after this call.
  right_bound_t end() const { return is_empty_range ? threshold : range.right; }
  std::string text() const { return is_empty_range ? "empty to " + bound_text(threshold) : key_range_to_string(range); }
};

std::vector<std::string> texts(const std::vector<event_t> &events) {
  std::vector<std::string> out;
  for (const event_t &e : events) out.push_back(e.text());
  return out;
}

// Checks that the calls come in key order from `start` on and returns where they end.
right_bound_t check_in_order(const std::vector<event_t> &events, const right_bound_t &start) {
  right_bound_t pos = start;
  for (const event_t &e : events) {
    SCOPED_TRACE(e.text());
    if (e.is_empty_range) {
      EXPECT_LE(pos, e.threshold);
    } else {
      EXPECT_FALSE(e.range.is_empty());
      EXPECT_LE(pos, right_bound_t(e.range.left));
    }
    pos = e.end();
  }
  return pos;
}

class recording_pre_item_consumer_t : public btree_backfill_pre_item_consumer_t {
 public:
  continue_bool_t accept_pre_item(backfill_pre_item_t &&pre_item) override {
    events.push_back(event_t{false, pre_item.range, right_bound_t(), backfill_item_t()});
    return answer();
  }
  continue_bool_t accept_empty_range(const right_bound_t &threshold) override {
    events.push_back(event_t{true, key_range_t(), threshold, backfill_item_t()});
    return answer();
  }

  // ABORT for the call of this index (from 0), which is still recorded; -1: never.
  int abort_at = -1;
  std::vector<event_t> events;

 private:
  continue_bool_t answer() {
    return static_cast<int>(events.size()) - 1 == abort_at ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }
};

class recording_item_consumer_t : public btree_backfill_item_consumer_t {
 public:
  continue_bool_t accept_item(backfill_item_t &&item) override {
    events.push_back(event_t{false, item.range, right_bound_t(), std::move(item)});
    return answer();
  }
  continue_bool_t accept_empty_range(const right_bound_t &threshold) override {
    events.push_back(event_t{true, key_range_t(), threshold, backfill_item_t()});
    return answer();
  }
  void load_value(buf_parent_t leaf, const void *value_in_leaf, const signal_t *interruptor,
                  std::vector<char> *value_out) override {
    EXPECT_FALSE(leaf.empty());
    EXPECT_TRUE(value_out->empty());
    ++loads;
    // What the value says, read before any wait: the leaf must stay locked until the copy is done.
    const std::string value = test_value_sizer_t::read(value_in_leaf);
    if (on_load) {
      try {
        on_load(interruptor);
      } catch (const interrupted_exc_t &) {
        ++interrupted_loads;
        throw;
      }
    }
    EXPECT_EQ(value, test_value_sizer_t::read(value_in_leaf));
    value_out->assign(value.begin(), value.end());
  }
  int measure_value(buf_parent_t, const void *value_in_leaf) override {
    return test_value_sizer_t::read(value_in_leaf).size();
  }

  int abort_at = -1;
  // Runs inside every load, with the load's interruptor.
  std::function<void(const signal_t *)> on_load;
  std::vector<event_t> events;
  int loads = 0;
  int interrupted_loads = 0;

 private:
  continue_bool_t answer() {
    return static_cast<int>(events.size()) - 1 == abort_at ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }
};

// The backfillee's pre-items as they have arrived so far: those that start before `arrived`.
class vector_pre_item_producer_t : public btree_backfill_pre_item_producer_t {
 public:
  explicit vector_pre_item_producer_t(std::vector<backfill_pre_item_t> pre_items, const right_bound_t &start)
      : cursor(start), pre_items_(std::move(pre_items)) {}

  continue_bool_t take_pre_items(right_bound_t *cursor_inout, const right_bound_t &limit,
                                 const std::function<void(const backfill_pre_item_t &)> &callback) override {
    EXPECT_EQ(cursor, *cursor_inout) << "the scan's cursor left the producer's";
    EXPECT_LT(cursor, limit);
    right_bound_t new_cursor = std::min(limit, arrived);
    if (step_by_pre_item) {
      for (const backfill_pre_item_t &pre_item : pre_items_) {
        if (cursor < pre_item.range.right) {
          new_cursor = std::min(new_cursor, pre_item.range.right);
          break;
        }
      }
    }
    if (!(cursor < new_cursor)) {
      return continue_bool_t::ABORT;
    }
    key_range_t span;
    span.left = cursor.key();
    span.right = new_cursor;
    for (const backfill_pre_item_t &pre_item : pre_items_) {
      if (pre_item.range.overlaps(span))
        callback(pre_item);
    }
    cursor = new_cursor;
    *cursor_inout = cursor;
    return continue_bool_t::CONTINUE;
  }

  bool skip_empty_range(const key_range_t &range) override {
    if (cursor.unbounded || !(cursor.key() == range.left) || arrived < range.right) {
      return false;
    }
    for (const backfill_pre_item_t &pre_item : pre_items_) {
      if (pre_item.range.overlaps(range))
        return false;
    }
    cursor = range.right;
    return true;
  }

  // The producer's own position; a caller resuming a scan sets it.
  right_bound_t cursor;
  right_bound_t arrived;
  // Moves the cursor no further than the end of the next pre-item.
  bool step_by_pre_item = false;

 private:
  std::vector<backfill_pre_item_t> pre_items_;
};

continue_bool_t send_pre(tree_env_t *tree, const key_range_t &range, uint64_t reference,
                         btree_backfill_pre_item_consumer_t *consumer) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_reading(tree->conn(), false, &superblock, &txn);
  cond_t never;
  return btree_send_backfill_pre(superblock.get(), release_superblock_t::RELEASE, tree->sizer(), range,
                                 repli_timestamp_t{reference}, consumer, &never);
}

continue_bool_t produce(tree_env_t *tree, const key_range_t &range, uint64_t reference,
                        btree_backfill_pre_item_producer_t *producer, btree_backfill_item_consumer_t *consumer,
                        backfill_memory_budget_t *budget, signal_t *interruptor = nullptr) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_reading(tree->conn(), false, &superblock, &txn);
  cond_t never;
  return btree_produce_backfill_items(superblock.get(), release_superblock_t::RELEASE, tree->sizer(), range,
                                      repli_timestamp_t{reference}, producer, consumer, budget,
                                      interruptor != nullptr ? interruptor : &never);
}

void update_cutoffs(tree_env_t *tree, const backfill_item_t &item) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_writing(tree->conn(), nullptr, 1, write_durability_t::soft, &superblock, &txn);
  cond_t never;
  btree_update_deletion_cutoffs(superblock.get(), release_superblock_t::RELEASE, tree->sizer(), item, &never);
}

// An item scan with no pre-items and an unlimited budget.
std::vector<event_t> produce_all(tree_env_t *tree, const key_range_t &range, uint64_t reference,
                                 std::vector<backfill_pre_item_t> pre_items = {}) {
  vector_pre_item_producer_t producer(std::move(pre_items), right_bound_t(range.left));
  recording_item_consumer_t consumer;
  backfill_memory_budget_t budget(INT32_MAX);
  EXPECT_EQ(continue_bool_t::CONTINUE, produce(tree, range, reference, &producer, &consumer, &budget));
  return consumer.events;
}

std::vector<event_t> send_pre_all(tree_env_t *tree, const key_range_t &range, uint64_t reference) {
  recording_pre_item_consumer_t consumer;
  EXPECT_EQ(continue_bool_t::CONTINUE, send_pre(tree, range, reference, &consumer));
  return consumer.events;
}

std::string entry_text(const backfill_item_t::entry_t &e) {
  return e.key.as_string() + "@" + std::to_string(e.recency.value) + "=" +
         (e.value.has_value() ? std::string(e.value->begin(), e.value->end()) : std::string("<deleted>"));
}

std::vector<std::string> entry_texts(const backfill_item_t &item) {
  std::vector<std::string> out;
  for (const auto &e : item.pairs) out.push_back(entry_text(e));
  return out;
}

// Gives the backfillee's model the content of the item's range.
void apply_to_model(std::map<std::string, std::string> *model, const backfill_item_t &item) {
  for (auto it = model->begin(); it != model->end();) {
    it = item.range.contains_key(k(it->first)) ? model->erase(it) : std::next(it);
  }
  for (const auto &e : item.pairs) {
    if (e.value.has_value())
      (*model)[e.key.as_string()] = std::string(e.value->begin(), e.value->end());
  }
}

// Whether any of the ranges contains the key.
bool covered(const std::vector<key_range_t> &ranges, const std::string &key) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const key_range_t &r) { return r.contains_key(k(key)); });
}

// One entry of a leaf as visit_entries gives it.
struct leaf_entry_t {
  std::string key;
  uint64_t tstamp;
  bool deleted;
  bool operator==(const leaf_entry_t &) const = default;
};

struct leaf_info_t {
  // The keys the leaf is for.
  key_range_t range;
  repli_timestamp_t recency;
  repli_timestamp_t cutpoint;
  std::vector<leaf_entry_t> entries;
};

std::vector<leaf_info_t> leaves_of(tree_env_t *tree) {
  std::vector<leaf_info_t> leaves;
  const btree_test::tree_shape_t shape = tree->check_tree([&](const btree_test::leaf_visit_t &leaf) {
    leaf_info_t info;
    info.range = key_range_t(leaf.left_exclusive.has_value() ? key_range_t::open : key_range_t::none,
                             leaf.left_exclusive.value_or(store_key_t()),
                             leaf.right_inclusive.has_value() ? key_range_t::closed : key_range_t::none,
                             leaf.right_inclusive.value_or(store_key_t()));
    info.recency = leaf.recency;
    info.cutpoint = leaf::deletion_cutpoint_timestamp(tree->sizer(), leaf.node, leaf.recency);
    leaf::visit_entries(
        tree->sizer(), leaf.node, leaf.recency,
        [&](const btree_key_t *key, repli_timestamp_t tstamp, const void *value) {
          info.entries.push_back(leaf_entry_t{store_key_t(key).as_string(), tstamp.value, value == nullptr});
          return continue_bool_t::CONTINUE;
        });
    leaves.push_back(std::move(info));
  });
  EXPECT_EQ("", shape.problem);
  return leaves;
}

// Runs a scan over the range in rounds, each resuming where the one before had reported up to, until a round
// finishes the range or the reports reach its end. round(rest, pos, consumer) runs one round over the rest of the
// range, from pos on, and returns what the scan returned; it gives the consumer its abort_at and whatever else the
// round needs. Every round's calls must come in key order, end at the consumer's ABORT, and reach further unless the
// round finished. Appends the calls of all rounds but the empty ranges to *events.
template <class consumer_t>
void scan_in_rounds(
    const key_range_t &range,
    const std::function<continue_bool_t(const key_range_t &, const right_bound_t &, consumer_t *)> &round,
    std::vector<event_t> *events) {
  right_bound_t pos(range.left);
  for (int round_number = 0;; ++round_number) {
    ASSERT_LT(round_number, 100000);
    consumer_t consumer;
    const key_range_t rest(key_range_t::closed, pos.key(), key_range_t::none, store_key_t());
    const continue_bool_t res = round(rest.intersection(range), pos, &consumer);
    const right_bound_t end = check_in_order(consumer.events, pos);
    if (consumer.abort_at >= 0 && consumer.events.size() > static_cast<size_t>(consumer.abort_at)) {
      // Nothing after the consumer's ABORT.
      EXPECT_EQ(continue_bool_t::ABORT, res);
      EXPECT_EQ(static_cast<size_t>(consumer.abort_at) + 1, consumer.events.size());
    }
    for (event_t &e : consumer.events) {
      if (!e.is_empty_range)
        events->push_back(std::move(e));
    }
    if (res == continue_bool_t::CONTINUE) {
      ASSERT_EQ(range.right, end);
      return;
    }
    ASSERT_FALSE(consumer.events.empty());
    pos = end;
    if (pos == range.right)
      return;
  }
}

std::string random_key(std::mt19937 *rng) {
  std::string key = "k" + std::to_string(1000 + (*rng)() % 600);
  key.append((*rng)() % 4 == 0 ? (*rng)() % 60 : 0, 'p');
  return key;
}

// Keys and values small enough for several entries in every leaf of 1024 bytes.
std::string random_value(std::mt19937 *rng) {
  return std::string((*rng)() % 8 == 0 ? (*rng)() % 100 : (*rng)() % 16, static_cast<char>('a' + (*rng)() % 26));
}

// A random change; the key when it changed something.
std::optional<std::string> random_change(tree_env_t *tree, std::mt19937 *rng, uint64_t ts) {
  const std::string key = random_key(rng);
  if ((*rng)() % 3 == 0) {
    return tree->erase(key, repli_timestamp_t{ts}) ? std::optional<std::string>(key) : std::nullopt;
  }
  tree->set(key, random_value(rng), repli_timestamp_t{ts});
  return key;
}

TEST(BackfillTest, RightBoundAfterNodeBounds) {
  EXPECT_EQ(right_bound_t(store_key_t()), right_bound_after(nullptr));
  const btree_test::key_buf_t a("a");
  EXPECT_EQ(right_bound_t(k(std::string("a\0", 2))), right_bound_after(a.get()));
  const btree_test::key_buf_t max(store_key_t::max());
  EXPECT_TRUE(right_bound_after(max.get()).unbounded);
}

// Two replicas share a history up to the reference timestamp and then both change; the backfillee's pre-items and
// the backfiller's items, taken in chunks that stop at random (consumer aborts, small budgets, pre-items that have
// not arrived yet) and resumed from the last reported position, bring the backfillee to the backfiller's content.
struct random_backfill_case_t {
  uint32_t seed;
  int common_changes;
  int backfiller_changes;
  int backfillee_changes;
  bool whole_key_space;
};

void run_random_backfills(const std::vector<random_backfill_case_t> &cases) {
  for (const random_backfill_case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    serializer_test::run_with_disk([&c](serializer_test::disk_env_t *env) {
      tree_options_t options;
      options.sizer_block_size = 1024;
      options.cache.file_name = "backfiller";
      tree_env_t backfiller(env, options);
      options.cache.file_name = "backfillee";
      tree_env_t backfillee(env, options);
      std::mt19937 rng(c.seed);

      uint64_t ts = 1;
      for (int i = 0; i < c.common_changes; ++i, ++ts) {
        const std::string key = random_key(&rng);
        if (rng() % 3 == 0) {
          backfiller.erase(key, repli_timestamp_t{ts});
          backfillee.erase(key, repli_timestamp_t{ts});
        } else {
          const std::string value = random_value(&rng);
          backfiller.set(key, value, repli_timestamp_t{ts});
          backfillee.set(key, value, repli_timestamp_t{ts});
        }
      }
      const uint64_t reference = ts - 1;
      std::set<std::string> changed_on_backfiller, changed_on_backfillee;
      int left_b = c.backfiller_changes, left_e = c.backfillee_changes;
      for (; left_b + left_e > 0; ++ts) {
        const bool on_backfiller = left_e == 0 || (left_b > 0 && static_cast<int>(rng() % (left_b + left_e)) < left_b);
        (on_backfiller ? left_b : left_e) -= 1;
        tree_env_t *tree = on_backfiller ? &backfiller : &backfillee;
        const std::optional<std::string> key = random_change(tree, &rng, ts);
        if (key.has_value())
          (on_backfiller ? changed_on_backfiller : changed_on_backfillee).insert(*key);
      }
      ASSERT_TRUE(backfiller.check_against_model());
      ASSERT_TRUE(backfillee.check_against_model());

      const key_range_t range = c.whole_key_space ? key_range_t::universe() : make_range("k1100", std::string("k1500"));
      auto in_range = [&range](const std::set<std::string> &keys) {
        std::vector<std::string> out;
        for (const std::string &key : keys) {
          if (range.contains_key(k(key)))
            out.push_back(key);
        }
        return out;
      };

      // The pre-item scan of the backfillee, in rounds.
      std::vector<event_t> pre_item_events;
      ASSERT_NO_FATAL_FAILURE(scan_in_rounds<recording_pre_item_consumer_t>(
          range,
          [&](const key_range_t &rest, const right_bound_t &, recording_pre_item_consumer_t *consumer) {
            consumer->abort_at = rng() % 4 == 0 ? -1 : static_cast<int>(rng() % 30);
            return send_pre(&backfillee, rest, reference, consumer);
          },
          &pre_item_events));
      std::vector<backfill_pre_item_t> pre_items;
      for (const event_t &e : pre_item_events) pre_items.push_back(backfill_pre_item_t{e.range});
      const std::vector<leaf_info_t> backfillee_leaves = leaves_of(&backfillee);
      std::vector<key_range_t> pre_ranges;
      int single_key_pre_items = 0;
      for (const backfill_pre_item_t &p : pre_items) {
        pre_ranges.push_back(p.range);
        store_key_t next = p.range.left;
        next.increment();
        if (p.range.right == right_bound_t(next)) {
          // A single key: it really changed after the reference.
          ++single_key_pre_items;
          EXPECT_TRUE(changed_on_backfillee.count(p.range.left.as_string())) << p.range.left.to_quoted_string();
        } else {
          // Else the rest of a leaf that forgot deletions.
          EXPECT_TRUE(std::any_of(backfillee_leaves.begin(), backfillee_leaves.end(), [&](const leaf_info_t &leaf) {
            const key_range_t in_range = leaf.range.intersection(range);
            return in_range.contains_range(p.range) && in_range.right == p.range.right &&
                   leaf.cutpoint.value > reference + 1;
          })) << key_range_to_string(p.range);
        }
      }
      for (const std::string &key : in_range(changed_on_backfillee)) {
        EXPECT_TRUE(covered(pre_ranges, key)) << "the backfillee's change of " << key << " was not reported";
      }
      if (!changed_on_backfillee.empty()) {
        EXPECT_GT(single_key_pre_items, 0);
      }

      // The item scan of the backfiller, in rounds. The loads draw from a generator of their own, as they run in
      // whatever order the scheduler gives them.
      std::mt19937 load_rng(c.seed);
      vector_pre_item_producer_t producer(pre_items, right_bound_t(range.left));
      std::vector<event_t> item_events;
      ASSERT_NO_FATAL_FAILURE(scan_in_rounds<recording_item_consumer_t>(
          range,
          [&](const key_range_t &rest, const right_bound_t &pos, recording_item_consumer_t *consumer) {
            consumer->abort_at = rng() % 3 == 0 ? -1 : static_cast<int>(rng() % 20);
            // Loads finish in any order.
            consumer->on_load = [&load_rng](const signal_t *) {
              for (int n = load_rng() % 4; n > 0; --n) coro_t::yield();
            };
            const int32_t budgets[] = {1, 600, 3000, 20000, INT32_MAX};
            backfill_memory_budget_t budget(budgets[rng() % 5]);
            producer.cursor = pos;
            if (rng() % 3 == 0) {
              producer.arrived = right_bound_t();
            } else {
              store_key_t ahead(random_key(&rng));
              producer.arrived = std::max(right_bound_t(ahead), pos);
              producer.arrived.key().increment();
            }
            return produce(&backfiller, rest, reference, &producer, consumer, &budget);
          },
          &item_events));
      std::vector<backfill_item_t> items;
      for (event_t &e : item_events) items.push_back(std::move(e.item));

      // Each item tells the backfiller's truth about its range.
      std::vector<key_range_t> item_ranges;
      for (const backfill_item_t &item : items) {
        SCOPED_TRACE(key_range_to_string(item.range));
        item_ranges.push_back(item.range);
        EXPECT_TRUE(range.contains_range(item.range));
        std::set<std::string> live;
        for (size_t i = 0; i < item.pairs.size(); ++i) {
          const backfill_item_t::entry_t &e = item.pairs[i];
          EXPECT_TRUE(item.range.contains_key(e.key));
          if (i > 0) {
            EXPECT_LT(item.pairs[i - 1].key, e.key);
          }
          const auto it = backfiller.model.find(e.key.as_string());
          if (e.value.has_value()) {
            ASSERT_NE(backfiller.model.end(), it) << entry_text(e);
            EXPECT_EQ(it->second, std::string(e.value->begin(), e.value->end()));
            live.insert(e.key.as_string());
          } else {
            EXPECT_EQ(backfiller.model.end(), it) << entry_text(e);
          }
        }
        for (const auto &[key, value] : backfiller.model) {
          if (item.range.contains_key(k(key))) {
            EXPECT_TRUE(live.count(key)) << key << " is missing";
          }
        }
      }
      for (const std::string &key : in_range(changed_on_backfiller)) {
        EXPECT_TRUE(covered(item_ranges, key)) << "the backfiller's change of " << key << " was not sent";
      }

      // Applied, they make the backfillee's content the backfiller's, also in its tree.
      std::map<std::string, std::string> expected = backfillee.model;
      for (const auto &[key, value] : backfiller.model) {
        if (range.contains_key(k(key)))
          expected[key] = value;
      }
      for (auto it = expected.begin(); it != expected.end();) {
        it =
            range.contains_key(k(it->first)) && !backfiller.model.count(it->first) ? expected.erase(it) : std::next(it);
      }
      std::map<std::string, std::string> applied = backfillee.model;
      for (const backfill_item_t &item : items) apply_to_model(&applied, item);
      EXPECT_EQ(expected, applied);

      for (const backfill_item_t &item : items) {
        std::vector<std::string> gone;
        for (const auto &[key, value] : backfillee.model) {
          if (item.range.contains_key(k(key)))
            gone.push_back(key);
        }
        for (const std::string &key : gone) backfillee.erase(key, repli_timestamp_t{ts++});
        for (const auto &e : item.pairs) {
          if (e.value.has_value()) {
            backfillee.set(e.key.as_string(), std::string(e.value->begin(), e.value->end()), repli_timestamp_t{ts++});
          }
        }
        update_cutoffs(&backfillee, item);
      }
      EXPECT_EQ(expected, backfillee.model);
      EXPECT_TRUE(backfillee.check_against_model());
    });
  }
}

TEST(BackfillTest, BackfillSinceATimestampBringsTheBackfilleeUpToDate) {
  run_random_backfills({{1, 900, 60, 40, true}, {3, 1200, 5, 0, true}});
}

TEST(BackfillTest, BackfillOfAKeyRangeAfterManyChangesOnBothSides) {
  run_random_backfills({{2, 600, 300, 250, false}, {4, 300, 0, 150, false}});
}

TEST(BackfillTest, EmptyTree) {
  with_tree([](tree_env_t *tree) {
    const key_range_t range = make_range("b", std::string("x"));
    EXPECT_EQ(std::vector<std::string>{"empty to \"x\""}, texts(send_pre_all(tree, range, 0)));
    EXPECT_EQ(std::vector<std::string>{"empty to +inf"}, texts(send_pre_all(tree, key_range_t::universe(), 7)));

    // One item per pre-item, without entries, the last one cut at the range's end.
    const std::vector<backfill_pre_item_t> pre_items = {
        {single("c")}, {make_range("d", std::string("f"))}, {make_range("w", std::string("z"))}};
    const std::vector<event_t> events = produce_all(tree, range, 0, pre_items);
    EXPECT_EQ((std::vector<std::string>{key_range_to_string(single("c")), "[\"d\", \"f\")", "[\"w\", \"x\")",
                                        "empty to \"x\""}),
              texts(events));
    for (const event_t &e : events) {
      EXPECT_TRUE(e.item.pairs.empty());
      EXPECT_EQ(repli_timestamp_t{0}, e.item.deletion_cutoff);
    }

    // Pre-items that have not arrived stop the scan after what it could give.
    vector_pre_item_producer_t producer(pre_items, right_bound_t(range.left));
    producer.arrived = right_bound_t(k("e"));
    recording_item_consumer_t consumer;
    backfill_memory_budget_t budget(INT32_MAX);
    EXPECT_EQ(continue_bool_t::ABORT, produce(tree, range, 0, &producer, &consumer, &budget));
    EXPECT_EQ((std::vector<std::string>{key_range_to_string(single("c")), "[\"d\", \"e\")", "empty to \"e\""}),
              texts(consumer.events));
  });
}

// A root leaf holding a@5, b@6 and c@7 with all their timestamps: its cutoff is 6.
TEST(BackfillTest, LeafWhoseCutoffIsReferencePlusOne) {
  with_tree([](tree_env_t *tree) {
    tree->set("a", "va", repli_timestamp_t{5});
    tree->set("b", "vb", repli_timestamp_t{6});
    tree->set("c", "vc", repli_timestamp_t{7});
    const std::vector<leaf_info_t> leaves = leaves_of(tree);
    ASSERT_EQ(1u, leaves.size());
    ASSERT_EQ(repli_timestamp_t{6}, leaves[0].cutpoint);

    struct case_t {
      uint64_t reference;
      std::vector<std::string> pre_events;
      std::vector<std::string> item_events;
      std::vector<std::vector<std::string>> item_entries;
      std::vector<uint64_t> item_cutoffs;
    };
    const std::vector<case_t> cases = {
        // The pre-item scan still trusts the leaf; the item scan sends the whole leaf.
        {5,
         {key_range_to_string(single("b")), key_range_to_string(single("c")), "empty to +inf"},
         {key_range_to_string(key_range_t::universe())},
         {{"a@5=va", "b@6=vb", "c@7=vc"}},
         {6}},
        {6,
         {key_range_to_string(single("c")), "empty to +inf"},
         {key_range_to_string(single("c")), "empty to +inf"},
         {{"c@7=vc"}, {}},
         {0, 0}},
        {4,
         {key_range_to_string(key_range_t::universe())},
         {key_range_to_string(key_range_t::universe())},
         {{"a@5=va", "b@6=vb", "c@7=vc"}},
         {6}},
        {7, {"empty to +inf"}, {"empty to +inf"}, {{}}, {0}},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.reference);
      EXPECT_EQ(c.pre_events, texts(send_pre_all(tree, key_range_t::universe(), c.reference)));
      const std::vector<event_t> events = produce_all(tree, key_range_t::universe(), c.reference);
      EXPECT_EQ(c.item_events, texts(events));
      for (size_t i = 0; i < events.size() && i < c.item_entries.size(); ++i) {
        EXPECT_EQ(c.item_entries[i], entry_texts(events[i].item));
        EXPECT_EQ(repli_timestamp_t{c.item_cutoffs[i]}, events[i].item.deletion_cutoff);
      }
    }
  });
}

TEST(BackfillTest, KeysChangedOutsideEveryPreItemBecomeSingleKeyItems) {
  with_tree([](tree_env_t *tree) {
    uint64_t ts = 1;
    for (char key = 'a'; key <= 'j'; ++key) tree->set(std::string(1, key), std::string("v") + key, {ts++});
    const uint64_t reference = ts - 1;
    tree->set("c", "new", repli_timestamp_t{ts++});
    tree->erase("f", repli_timestamp_t{ts++});
    // The backfillee changed h and [i, +inf).
    const std::vector<event_t> events =
        produce_all(tree, key_range_t::universe(), reference, {{single("h")}, {make_range("i", std::nullopt)}});
    ASSERT_EQ((std::vector<std::string>{key_range_to_string(single("c")), key_range_to_string(single("f")),
                                        key_range_to_string(single("h")), "[\"i\", +inf)", "empty to +inf"}),
              texts(events));
    EXPECT_EQ(std::vector<std::string>{"c@11=new"}, entry_texts(events[0].item));
    EXPECT_EQ(std::vector<std::string>{"f@12=<deleted>"}, entry_texts(events[1].item));
    EXPECT_EQ(std::vector<std::string>{"h@8=vh"}, entry_texts(events[2].item));
    EXPECT_EQ((std::vector<std::string>{"i@9=vi", "j@10=vj"}), entry_texts(events[3].item));
    EXPECT_EQ(repli_timestamp_t{0}, events[0].item.deletion_cutoff);
    EXPECT_EQ(repli_timestamp_t{0}, events[1].item.deletion_cutoff);
    // Items of pre-items carry the leaf's cutoff, here that of a leaf that knows all of its history.
    EXPECT_EQ(repli_timestamp_t{2}, events[2].item.deletion_cutoff);
    EXPECT_EQ(repli_timestamp_t{2}, events[3].item.deletion_cutoff);
  });
}

TEST(BackfillTest, MemoryBudget) {
  with_tree([](tree_env_t *tree) {
    uint64_t ts = 1;
    for (char key = 'a'; key <= 'j'; ++key) tree->set(std::string(1, key), std::string("v") + key, {ts++});
    // Since 0 the leaf (cutoff 2) goes out as one item over everything; each entry costs 280 + 2.
    struct case_t {
      int32_t remaining;
      bool charged_any;
      std::vector<std::string> events;
      std::vector<std::string> entries;
      int32_t remaining_after;
    };
    const std::vector<case_t> cases = {
        // Already charged and exhausted: nothing goes out.
        {-1, true, {}, {}, -529},
        // The item keeps the keys below its first entry: nothing exists there.
        {600, true, {"[\"\", \"a\")"}, {}, 72 - 282},
        // A fresh budget smaller than one item still sends its first entry.
        {1, false, {"[\"\", \"b\")"}, {"a@1=va"}, 1 - 528 - 282 - 282},
        {528 + 282 * 2 - 1, false, {"[\"\", \"b\")"}, {"a@1=va"}, -1},
        {528 + 282 * 2, false, {"[\"\", \"c\")"}, {"a@1=va", "b@2=vb"}, -282},
        {528 + 282 * 10,
         false,
         {"[\"\", +inf)"},
         {"a@1=va", "b@2=vb", "c@3=vc", "d@4=vd", "e@5=ve", "f@6=vf", "g@7=vg", "h@8=vh", "i@9=vi", "j@10=vj"},
         0},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.remaining);
      vector_pre_item_producer_t producer({}, right_bound_t(store_key_t()));
      recording_item_consumer_t consumer;
      backfill_memory_budget_t budget(c.remaining);
      budget.charged_any = c.charged_any;
      const continue_bool_t res = produce(tree, key_range_t::universe(), 0, &producer, &consumer, &budget);
      EXPECT_EQ(c.remaining_after < 0 ? continue_bool_t::ABORT : continue_bool_t::CONTINUE, res);
      EXPECT_EQ(c.events, texts(consumer.events));
      if (!consumer.events.empty()) {
        EXPECT_EQ(c.entries, entry_texts(consumer.events[0].item));
      }
      EXPECT_EQ(c.remaining_after, budget.remaining_bytes);
      EXPECT_TRUE(budget.charged_any);
    }
  });
}

// Many leaves, each an item of its own since 0; with a producer that moves its cursor one pre-item at a time, every
// chunk up to a pre-item on every third key is an item of its own, and several load at once. Earlier loads take
// longer than later ones, yet the consumer sees everything in key order, and after its ABORT nothing more.
TEST(BackfillTest, ConsumerAbortStopsLaterItemsWhateverOrderTheLoadsFinishIn) {
  tree_options_t options;
  options.sizer_block_size = 512;
  with_tree(
      [](tree_env_t *tree) {
        std::vector<backfill_pre_item_t> pre_items;
        for (int i = 0; i < 300; ++i) {
          const std::string key = "key" + std::to_string(1000 + i);
          tree->set(key, "value" + std::to_string(i), {uint64_t(i + 1)});
          if (i % 3 == 2)
            pre_items.push_back({single(key)});
        }
        ASSERT_GT(leaves_of(tree).size(), 10u);
        for (bool step : {false, true}) {
          std::vector<std::string> all;
          for (int abort_at : {-1, 0, 3, 17}) {
            SCOPED_TRACE(testing::Message() << "step " << step << ", abort at " << abort_at);
            vector_pre_item_producer_t producer(step ? pre_items : std::vector<backfill_pre_item_t>(),
                                                right_bound_t(store_key_t()));
            producer.step_by_pre_item = step;
            recording_item_consumer_t consumer;
            consumer.abort_at = abort_at;
            int countdown = 64;
            consumer.on_load = [&countdown](const signal_t *) {
              for (int n = std::max(countdown--, 0); n > 0; --n) coro_t::yield();
            };
            backfill_memory_budget_t budget(INT32_MAX);
            const continue_bool_t res = produce(tree, key_range_t::universe(), 0, &producer, &consumer, &budget);
            check_in_order(consumer.events, right_bound_t(store_key_t()));
            size_t items = 0;
            for (const event_t &e : consumer.events) {
              items += !e.is_empty_range;
              for (const auto &entry : e.item.pairs) {
                ASSERT_TRUE(entry.value.has_value());
                EXPECT_EQ(tree->model.at(entry.key.as_string()), std::string(entry.value->begin(), entry.value->end()));
              }
            }
            if (abort_at < 0) {
              EXPECT_EQ(continue_bool_t::CONTINUE, res);
              EXPECT_TRUE(consumer.events.back().end().unbounded);
              EXPECT_GT(items, step ? 90u : 10u);
              all = texts(consumer.events);
            } else {
              EXPECT_EQ(continue_bool_t::ABORT, res);
              ASSERT_GT(all.size(), static_cast<size_t>(abort_at) + 1);
              EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + abort_at + 1), texts(consumer.events));
            }
          }
        }
      },
      options);
}

TEST(BackfillTest, InterruptionThrowsAndDeliversNothingMore) {
  with_tree([](tree_env_t *tree) {
    for (int i = 0; i < 20; ++i) tree->set("key" + std::to_string(i), "value", {uint64_t(i + 1)});
    cond_t interruptor;
    vector_pre_item_producer_t producer({}, right_bound_t(store_key_t()));
    recording_item_consumer_t consumer;
    consumer.on_load = [&interruptor](const signal_t *load_interruptor) {
      interruptor.pulse_if_not_already_pulsed();
      cond_t never;
      wait_interruptible(&never, load_interruptor);
    };
    backfill_memory_budget_t budget(INT32_MAX);
    EXPECT_THROW(produce(tree, key_range_t::universe(), 0, &producer, &consumer, &budget, &interruptor),
                 interrupted_exc_t);
    EXPECT_TRUE(consumer.events.empty());
    EXPECT_GT(consumer.loads, 0);
    EXPECT_EQ(consumer.loads, consumer.interrupted_loads);
  });
}

// Pages the cache holds after a scan of a tree reopened from disk, beyond those it held before.
TEST(BackfillTest, SubtreesOlderThanTheReferenceAreNotRead) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    tree_options_t options;
    options.sizer_block_size = 512;
    size_t nodes = 0, depth = 0;
    {
      tree_env_t tree(env, options);
      for (int i = 0; i < 600; ++i) tree.set("key" + std::to_string(1000 + i), "value", {uint64_t(i + 1)});
      tree.set("key1300", "changed", repli_timestamp_t{1000});
      const btree_test::tree_shape_t shape = tree.check_tree();
      ASSERT_GE(shape.depth, 3);
      depth = shape.depth;
      nodes = shape.internal_nodes + shape.leaves;
    }
    options.create = false;
    struct case_t {
      uint64_t reference;
      bool pre_item_scan;
      std::vector<backfill_pre_item_t> pre_items;
      size_t max_pages;
      size_t min_pages;
    };
    const std::vector<case_t> cases = {
        // The root and one path down to the changed leaf (and perhaps the superblock).
        {999, true, {}, depth + 1, depth},
        {999, false, {}, depth + 1, depth},
        // Nothing newer: at most the superblock.
        {1000, true, {}, 1, 0},
        {1000, false, {}, 1, 0},
        // A backfillee's pre-item makes the item scan read the path to its old leaf.
        {1000, false, {{single("key1100")}}, depth + 1, depth},
        // Since 0 everything is read.
        {0, true, {}, SIZE_MAX, nodes},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(testing::Message() << c.reference << (c.pre_item_scan ? " pre-items" : " items"));
      tree_env_t tree(env, options);
      alt::evicter_t &evicter = tree.cache()->page_cache()->evicter();
      const int64_t before = evicter.in_memory_size();
      std::vector<std::string> events;
      if (c.pre_item_scan) {
        events = texts(send_pre_all(&tree, key_range_t::universe(), c.reference));
      } else {
        events = texts(produce_all(&tree, key_range_t::universe(), c.reference, c.pre_items));
      }
      const size_t pages = (evicter.in_memory_size() - before) / cache_test::BLOCK_SER_SIZE;
      EXPECT_LE(pages, c.max_pages);
      EXPECT_GE(pages, c.min_pages);
      if (c.reference == 999) {
        EXPECT_TRUE(std::find(events.begin(), events.end(), key_range_to_string(single("key1300"))) != events.end());
      }
    }
  });
}

// Deletions at many timestamps, then the update of the cutoffs over a range between two keys.
TEST(BackfillTest, UpdateDeletionCutoffsRaisesRecenciesAndDropsOlderDeletions) {
  tree_options_t options;
  options.sizer_block_size = 512;
  with_tree(
      [](tree_env_t *tree) {
        uint64_t ts = 1;
        for (int i = 0; i < 400; ++i) tree->set("key" + std::to_string(1000 + i), "value", {ts++});
        for (int i = 0; i < 400; i += 3) tree->erase("key" + std::to_string(1000 + i), {ts++});
        for (int i = 1; i < 400; i += 7) tree->set("key" + std::to_string(1000 + i), "again", {ts++});
        const uint64_t cutoff = 480;
        backfill_item_t item;
        item.range = make_range("key1100", std::string("key1301"));
        item.deletion_cutoff = repli_timestamp_t{cutoff};
        const std::vector<leaf_info_t> before = leaves_of(tree);
        std::vector<size_t> touched;
        size_t old_deletions = 0;
        for (size_t i = 0; i < before.size(); ++i) {
          if (!before[i].range.overlaps(item.range))
            continue;
          touched.push_back(i);
          for (const leaf_entry_t &e : before[i].entries) old_deletions += e.deleted && e.tstamp + 1 < cutoff;
        }
        ASSERT_GT(touched.size(), 3u);
        ASSERT_LT(touched.size() + 3, before.size());
        ASSERT_GT(old_deletions, 0u);

        update_cutoffs(tree, item);

        const std::vector<leaf_info_t> after = leaves_of(tree);
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < after.size(); ++i) {
          SCOPED_TRACE(key_range_to_string(after[i].range));
          EXPECT_EQ(before[i].range, after[i].range);
          if (std::find(touched.begin(), touched.end(), i) == touched.end()) {
            EXPECT_EQ(before[i].entries, after[i].entries);
            EXPECT_EQ(before[i].recency, after[i].recency);
            continue;
          }
          EXPECT_LE(repli_timestamp_t{cutoff}, after[i].recency);
          EXPECT_LE(repli_timestamp_t{cutoff}, after[i].cutpoint);
          for (const leaf_entry_t &e : after[i].entries) {
            EXPECT_FALSE(e.deleted && e.tstamp + 1 < cutoff) << e.key << "@" << e.tstamp;
          }
          // Live entries stay, with or without their timestamps.
          std::vector<std::string> live_before, live_after;
          for (const leaf_entry_t &e : before[i].entries) {
            if (!e.deleted)
              live_before.push_back(e.key);
          }
          for (const leaf_entry_t &e : after[i].entries) {
            if (!e.deleted)
              live_after.push_back(e.key);
          }
          std::sort(live_before.begin(), live_before.end());
          std::sort(live_after.begin(), live_after.end());
          EXPECT_EQ(live_before, live_after);
        }
        EXPECT_TRUE(tree->check_against_model());

        // A cutoff later than every change: the nodes above the range, the root included, become that recent, and
        // the leaves keep no history at all.
        const uint64_t late_cutoff = 10000;
        item.deletion_cutoff = repli_timestamp_t{late_cutoff};
        update_cutoffs(tree, item);
        {
          std::unique_ptr<txn_t> txn;
          std::unique_ptr<real_superblock_t> superblock;
          acquire_superblock_for_reading(tree->conn(), false, &superblock, &txn);
          buf_lock_t root(superblock->expose_buf(), superblock->get_root_block_id(), access_t::read);
          EXPECT_EQ(repli_timestamp_t{late_cutoff}, root.get_recency());
        }
        const std::vector<leaf_info_t> late = leaves_of(tree);
        for (size_t i : touched) {
          EXPECT_EQ(repli_timestamp_t{late_cutoff}, late[i].recency);
          EXPECT_EQ(repli_timestamp_t{late_cutoff + 1}, late[i].cutpoint);
          for (const leaf_entry_t &e : late[i].entries) {
            EXPECT_FALSE(e.deleted) << e.key;
          }
        }
        EXPECT_TRUE(tree->check_against_model());
        // A backfill since before the cutoff now gets these leaves whole.
        const std::vector<event_t> pre = send_pre_all(tree, item.range, cutoff);
        size_t whole_leaves = 0;
        for (const event_t &e : pre) {
          if (e.is_empty_range)
            continue;
          store_key_t next = e.range.left;
          next.increment();
          EXPECT_NE(right_bound_t(next), e.range.right) << "a single-key pre-item " << e.text();
          ++whole_leaves;
        }
        EXPECT_EQ(touched.size(), whole_leaves);
      },
      options);
}

}  // namespace btree_backfill_test
}  // namespace
