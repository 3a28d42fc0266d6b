// The depth-first traversal over real trees: ranges in both directions against a model after random changes to deep
// trees, the bounds handed to the visitor, pruning by key range and by recency, stopping, pairs kept past their
// visit, and the locks it takes and gives up (also when a wait for a block is interrupted).

#include "btree/depth_first_traversal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "btree/key_helpers.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/superblock.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "datum/profile.hpp"
#include "runtime/coroutines.hpp"

namespace {
namespace depth_first_traversal_test {

using btree_test::key_string;
using btree_test::key_string_or_none;
using btree_test::make_range;
using btree_test::tree_env_t;
using btree_test::tree_options_t;
using btree_test::with_tree;

// A bound handed to the visitor: nullopt for a null left bound.
typedef std::optional<std::string> bound_t;

struct bounds_t {
  bound_t left;
  std::string right;
  bool operator==(const bounds_t &) const = default;
};

bool in_bounds(const std::string &key, const bounds_t &bounds) {
  return (!bounds.left.has_value() || *bounds.left < key) && key <= bounds.right;
}

// The bounds the traversal of a range gives its root: the predecessor of the left key (null for the empty key) and
// the predecessor of the right key (the greatest key when unbounded).
bounds_t range_bounds(const key_range_t &range) {
  bounds_t bounds;
  store_key_t left = range.left;
  if (left.decrement()) {
    bounds.left = left.as_string();
  }
  store_key_t right = store_key_t::max();
  if (!range.right.unbounded) {
    right = range.right.key();
    EXPECT_TRUE(right.decrement());
  }
  bounds.right = right.as_string();
  return bounds;
}

typedef std::vector<std::pair<std::string, std::string>> pairs_t;

// The model's pairs inside the range, in the direction's order.
pairs_t model_slice(const std::map<std::string, std::string> &model, const key_range_t &range,
                    traversal_direction_t direction) {
  pairs_t out;
  for (auto it = model.lower_bound(range.left.as_string()); it != model.end(); ++it) {
    if (!range.right.unbounded && it->first >= range.right.key().as_string()) {
      break;
    }
    out.push_back(*it);
  }
  if (direction == traversal_direction_t::backward) {
    std::reverse(out.begin(), out.end());
  }
  return out;
}

// A visitor that records every call and can be told to skip, stop or keep pairs.
class recording_visitor_t : public depth_first_traversal_callback_t {
 public:
  struct pair_t {
    std::string key;
    std::string value;
    // The index in leaves of the leaf it came from.
    size_t leaf;
  };

  // Subtrees whose bounds this answers true for are skipped in filter_child_range.
  std::function<bool(const bounds_t &)> skip_child;
  // Nodes below this recency are skipped in filter_by_recency.
  std::optional<repli_timestamp_t> min_recency;
  // The call (by name, "child", "recency", "leaf", "internal", "pair" or "empty") and its 1-based number among the
  // calls of that name that answers ABORT.
  std::optional<std::pair<std::string, int>> abort_at;
  // Visited pairs are kept in kept instead of being dropped.
  bool keep_pairs = false;
  // Asks to be told of the pairs ahead, which go into ahead_events ("far p", "near p") beside the visits ("pair p"),
  // each pair named by its leaf's index in leaves and the address of its value there.
  bool wants_ahead = false;
  std::vector<std::string> ahead_events;

  std::vector<std::string> calls;
  std::vector<bounds_t> children_seen;
  std::vector<bounds_t> children_skipped;
  std::vector<bounds_t> recency_skipped;
  std::vector<bounds_t> leaves;
  std::vector<pair_t> pairs;
  std::vector<bounds_t> empty_trees;
  std::vector<scoped_key_value_t> kept;

  continue_bool_t filter_child_range(const btree_key_t *left, const btree_key_t *right, signal_t *,
                                     bool *skip) override {
    const bounds_t bounds{key_string_or_none(left), key_string(right)};
    children_seen.push_back(bounds);
    *skip = skip_child && skip_child(bounds);
    if (*skip) {
      children_skipped.push_back(bounds);
    }
    return record("child");
  }
  continue_bool_t filter_by_recency(const btree_key_t *left, const btree_key_t *right, repli_timestamp_t recency,
                                    signal_t *, bool *skip) override {
    *skip = min_recency.has_value() && recency < *min_recency;
    if (*skip) {
      recency_skipped.push_back(bounds_t{key_string_or_none(left), key_string(right)});
    }
    return record("recency");
  }
  continue_bool_t before_leaf(const counted_t<counted_buf_lock_and_read_t> &buf, const btree_key_t *left,
                              const btree_key_t *right, signal_t *, bool *skip) override {
    EXPECT_TRUE(buf.has() && buf->read.has_value());
    leaves.push_back(bounds_t{key_string_or_none(left), key_string(right)});
    *skip = false;
    return record("leaf");
  }
  continue_bool_t before_internal_node(const counted_t<counted_buf_lock_and_read_t> &buf, const btree_key_t *,
                                       const btree_key_t *, signal_t *) override {
    EXPECT_TRUE(buf.has() && buf->read.has_value());
    return record("internal");
  }
  bool wants_coming_pairs() override { return wants_ahead; }
  void coming_pair(const void *value, buf_parent_t leaf, bool near) override {
    EXPECT_FALSE(leaf.empty());
    ahead_events.push_back((near ? "near " : "far ") + pair_name(value));
  }
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *) override {
    EXPECT_FALSE(leaves.empty());
    if (wants_ahead)
      ahead_events.push_back("pair " + pair_name(keyvalue.value()));
    pairs.push_back(pair_t{key_string(keyvalue.key()), test_value_sizer_t::read(keyvalue.value()), leaves.size() - 1});
    if (keep_pairs) {
      kept.push_back(std::move(keyvalue));
    }
    return record("pair");
  }
  continue_bool_t visit_empty_tree(const btree_key_t *left, const btree_key_t *right, signal_t *) override {
    empty_trees.push_back(bounds_t{key_string_or_none(left), key_string(right)});
    return record("empty");
  }

  pairs_t pair_list() const {
    pairs_t out;
    for (const pair_t &p : pairs) {
      out.emplace_back(p.key, p.value);
    }
    return out;
  }

 private:
  std::string pair_name(const void *value) const {
    return std::to_string(leaves.size()) + "/" + std::to_string(reinterpret_cast<uintptr_t>(value));
  }

  continue_bool_t record(const std::string &call) {
    calls.push_back(call);
    const int count = static_cast<int>(std::count(calls.begin(), calls.end(), call));
    return abort_at.has_value() && abort_at->first == call && abort_at->second == count ? continue_bool_t::ABORT
                                                                                        : continue_bool_t::CONTINUE;
  }
};

// One traversal in a read transaction of its own.
continue_bool_t traverse(tree_env_t *tree, const key_range_t &range, depth_first_traversal_callback_t *cb,
                         traversal_direction_t direction, release_superblock_t release = release_superblock_t::RELEASE,
                         bool *superblock_held_after = nullptr) {
  std::unique_ptr<real_superblock_t> sb;
  std::unique_ptr<txn_t> txn;
  acquire_superblock_for_reading(tree->conn(), false, &sb, &txn);
  cond_t non_interruptor;
  const continue_bool_t res =
      btree_depth_first_traversal(sb.get(), range, cb, access_t::read, direction, release, &non_interruptor);
  if (superblock_held_after != nullptr) {
    *superblock_held_after = !sb->get()->empty();
  }
  return res;
}

// The leaves met in a traversal of the whole range without pruning cover it without gaps or overlaps, in the
// direction's order, and every pair lies inside its leaf's bounds.
void expect_leaves_tile(const recording_visitor_t &v, const key_range_t &range, traversal_direction_t direction) {
  ASSERT_FALSE(v.leaves.empty());
  const bounds_t whole = range_bounds(range);
  const bool fwd = direction == traversal_direction_t::forward;
  EXPECT_EQ(fwd ? v.leaves.front().left : v.leaves.back().left, whole.left);
  EXPECT_EQ(fwd ? v.leaves.back().right : v.leaves.front().right, whole.right);
  for (size_t i = 0; i + 1 < v.leaves.size(); ++i) {
    const bounds_t &lower = fwd ? v.leaves[i] : v.leaves[i + 1];
    const bounds_t &upper = fwd ? v.leaves[i + 1] : v.leaves[i];
    ASSERT_TRUE(upper.left.has_value()) << i;
    EXPECT_EQ(*upper.left, lower.right) << i;
  }
  for (const recording_visitor_t::pair_t &p : v.pairs) {
    EXPECT_TRUE(in_bounds(p.key, v.leaves[p.leaf])) << p.key;
  }
}

// The leaves of the tree, left to right: block id, keys and bounds as the fixture's walk finds them.
struct leaf_info_t {
  block_id_t id;
  std::vector<std::string> keys;
  bounds_t bounds;
};

std::vector<leaf_info_t> leaves_of(tree_env_t *tree) {
  std::vector<leaf_info_t> leaves;
  const btree_test::tree_shape_t shape = tree->check_tree([&leaves](const btree_test::leaf_visit_t &visit) {
    leaf_info_t info;
    info.id = visit.lock->block_id();
    for (leaf::iterator it = leaf::begin(visit.node); !(it == leaf::end(visit.node)); ++it) {
      info.keys.push_back(key_string((*it).first));
    }
    if (visit.left_exclusive.has_value()) {
      info.bounds.left = visit.left_exclusive->as_string();
    }
    info.bounds.right = visit.right_inclusive.value_or(store_key_t::max()).as_string();
    leaves.push_back(info);
  });
  EXPECT_EQ(shape.problem, "");
  return leaves;
}

std::string random_key(std::mt19937 *rng) {
  // Long keys with a shared prefix make internal nodes of few pairs, so a few hundred keys give a deep tree.
  std::string key = "k" + std::to_string((*rng)() % 700);
  key.append((*rng)() % 90, 'p');
  return key;
}

// Sets 300 keys of 47 bytes in key order, which fill several leaves, and returns the leaves.
std::vector<leaf_info_t> fill_in_order(tree_env_t *tree) {
  for (int i = 0; i < 300; ++i) {
    tree->set("key" + std::to_string(1000 + i) + std::string(40, 'x'), "value" + std::to_string(i));
  }
  return leaves_of(tree);
}

tree_options_t deep_tree_options() {
  tree_options_t options;
  options.sizer_block_size = 1024;
  return options;
}

// Random inserts, overwrites and erases with rising timestamps; returns the timestamp of the last change.
uint64_t fill_randomly(tree_env_t *tree, std::mt19937 *rng, int changes, uint64_t first_timestamp) {
  uint64_t ts = first_timestamp;
  for (int i = 0; i < changes; ++i, ++ts) {
    const std::string key = random_key(rng);
    if ((*rng)() % 4 == 0) {
      tree->erase(key, repli_timestamp_t{ts});
    } else {
      tree->set(key, std::string((*rng)() % 12, static_cast<char>('a' + (*rng)() % 26)), repli_timestamp_t{ts});
    }
  }
  return ts;
}

// Ends are random keys, often keys of the tree, so that ranges start and end on keys as well as between them.
key_range_t random_range(std::mt19937 *rng, const std::map<std::string, std::string> &model) {
  const auto random_end = [rng, &model]() {
    if (model.empty() || (*rng)() % 2 == 0) {
      return random_key(rng);
    }
    auto it = model.begin();
    std::advance(it, (*rng)() % model.size());
    return it->first;
  };
  std::string left = (*rng)() % 5 == 0 ? std::string() : random_end();
  std::optional<std::string> right;
  if ((*rng)() % 4 != 0) {
    right = random_end();
    if (*right < left) {
      std::swap(left, *right);
    }
  }
  return make_range(left, right);
}

TEST(DepthFirstTraversalTest, RangesInBothDirectionsAgreeWithTheModelOnDeepTrees) {
  with_tree(
      [](tree_env_t *tree) {
        std::mt19937 rng(9122);
        fill_randomly(tree, &rng, 1500, 1);
        const btree_test::tree_shape_t shape = tree->check_tree();
        ASSERT_EQ(shape.problem, "");
        ASSERT_GE(shape.depth, 3);
        ASSERT_TRUE(tree->check_against_model());

        for (int round = 0; round < 60; ++round) {
          const key_range_t range = round == 0 ? key_range_t::universe() : random_range(&rng, tree->model);
          for (traversal_direction_t direction : {traversal_direction_t::forward, traversal_direction_t::backward}) {
            SCOPED_TRACE(key_range_to_string(range) + (direction == traversal_direction_t::forward ? " fwd" : " bwd"));
            recording_visitor_t v;
            EXPECT_EQ(traverse(tree, range, &v, direction), continue_bool_t::CONTINUE);
            EXPECT_EQ(v.pair_list(), model_slice(tree->model, range, direction));
            if (range.is_empty()) {
              EXPECT_TRUE(v.calls.empty());
            } else {
              expect_leaves_tile(v, range, direction);
            }
            if (round == 0) {
              // The whole tree: the same leaves with the same bounds as the fixture's own walk finds.
              std::vector<bounds_t> expected_leaves;
              for (const leaf_info_t &leaf : leaves_of(tree)) {
                expected_leaves.push_back(leaf.bounds);
              }
              if (direction == traversal_direction_t::backward) {
                std::reverse(expected_leaves.begin(), expected_leaves.end());
              }
              EXPECT_EQ(v.leaves, expected_leaves);
              EXPECT_EQ(v.leaves.size(), shape.leaves);
            }
          }
        }
      },
      deep_tree_options());
}

// A visitor that asks is told of every pair of a leaf ahead of its visit, once far and then at most once near, and
// of no pair of another leaf; the pairs are visited as without it.
TEST(DepthFirstTraversalTest, AVisitorThatAsksIsToldOfEachPairAheadOfItsVisit) {
  with_tree(
      [](tree_env_t *tree) {
        std::mt19937 rng(5171);
        fill_randomly(tree, &rng, 1500, 1);
        for (int round = 0; round < 30; ++round) {
          const key_range_t range = round == 0 ? key_range_t::universe() : random_range(&rng, tree->model);
          for (traversal_direction_t direction : {traversal_direction_t::forward, traversal_direction_t::backward}) {
            SCOPED_TRACE(key_range_to_string(range) + (direction == traversal_direction_t::forward ? " fwd" : " bwd"));
            recording_visitor_t v;
            v.wants_ahead = true;
            EXPECT_EQ(traverse(tree, range, &v, direction), continue_bool_t::CONTINUE);
            EXPECT_EQ(v.pair_list(), model_slice(tree->model, range, direction));
            // Per pair, the events in order: "far", at most one "near", then (for a visited pair) "pair".
            std::map<std::string, std::string> seen;
            for (const std::string &event : v.ahead_events) {
              const size_t space = event.find(' ');
              const std::string kind = event.substr(0, space);
              std::string &so_far = seen[event.substr(space + 1)];
              if (kind == "far") {
                EXPECT_EQ("", so_far) << event;
              } else if (kind == "near") {
                EXPECT_EQ("f", so_far) << event;
              } else {
                EXPECT_TRUE(so_far == "f" || so_far == "fn") << event << " after " << so_far;
              }
              so_far += kind[0];
            }
            size_t visited = 0;
            for (const auto &[value, events] : seen) visited += events.back() == 'p';
            EXPECT_EQ(v.pairs.size(), visited);
          }
        }
      },
      deep_tree_options());
}

TEST(DepthFirstTraversalTest, PruningByKeyRangeAndByRecencyAgreesWithTheModel) {
  with_tree(
      [](tree_env_t *tree) {
        std::mt19937 rng(6122);
        const uint64_t last = fill_randomly(tree, &rng, 1200, 1);
        // Changes after `since` touch only a few leaves; their keys must all be seen by a recency-pruned walk.
        const uint64_t since = last + 1;
        std::map<std::string, bool> changed_since;
        for (int i = 0; i < 15; ++i) {
          const std::string key = random_key(&rng);
          if (i % 5 == 0) {
            tree->erase(key, repli_timestamp_t{since + i});
            changed_since[key] = false;
          } else {
            tree->set(key, "new" + std::to_string(i), repli_timestamp_t{since + i});
            changed_since[key] = true;
          }
        }
        ASSERT_GE(tree->check_tree().depth, 3);

        for (int round = 0; round < 20; ++round) {
          const key_range_t range = round == 0 ? key_range_t::universe() : random_range(&rng, tree->model);
          const key_range_t wanted = random_range(&rng, tree->model);
          for (traversal_direction_t direction : {traversal_direction_t::forward, traversal_direction_t::backward}) {
            SCOPED_TRACE(key_range_to_string(range) + " wanted " + key_range_to_string(wanted) +
                         (direction == traversal_direction_t::forward ? " fwd" : " bwd"));
            const pairs_t expected = model_slice(tree->model, range, direction);

            // Subtrees wholly outside `wanted` are skipped before they are locked: every wanted pair is still
            // seen, everything seen is the model's, and nothing below a skipped child is reached.
            recording_visitor_t by_key;
            by_key.skip_child = [&wanted](const bounds_t &b) {
              return b.right < wanted.left.as_string() ||
                     (!wanted.right.unbounded && b.left.has_value() && *b.left >= wanted.right.key().as_string());
            };
            EXPECT_EQ(traverse(tree, range, &by_key, direction), continue_bool_t::CONTINUE);
            pairs_t seen_wanted;
            for (const recording_visitor_t::pair_t &p : by_key.pairs) {
              EXPECT_EQ(tree->model.at(p.key), p.value);
              EXPECT_TRUE(range.contains_key(store_key_t(p.key)));
              for (const bounds_t &skipped : by_key.children_skipped) {
                EXPECT_FALSE(in_bounds(p.key, skipped)) << p.key;
              }
              if (wanted.contains_key(store_key_t(p.key))) {
                seen_wanted.emplace_back(p.key, p.value);
              }
            }
            pairs_t expected_wanted;
            for (const auto &p : expected) {
              if (wanted.contains_key(store_key_t(p.first))) {
                expected_wanted.push_back(p);
              }
            }
            EXPECT_EQ(seen_wanted, expected_wanted);
            pairs_t seen = by_key.pair_list();
            pairs_t expected_outside_skipped;
            for (const auto &p : expected) {
              if (std::none_of(by_key.children_skipped.begin(), by_key.children_skipped.end(),
                               [&p](const bounds_t &b) { return in_bounds(p.first, b); })) {
                expected_outside_skipped.push_back(p);
              }
            }
            EXPECT_EQ(seen, expected_outside_skipped);

            // Nodes older than `since` are skipped before they are read: every key changed since is seen with its
            // new value and every key erased since is absent; the rest is exactly what lies outside the skipped
            // subtrees.
            recording_visitor_t by_recency;
            by_recency.min_recency = repli_timestamp_t{since};
            EXPECT_EQ(traverse(tree, range, &by_recency, direction), continue_bool_t::CONTINUE);
            std::map<std::string, std::string> seen_by_recency;
            for (const recording_visitor_t::pair_t &p : by_recency.pairs) {
              seen_by_recency[p.key] = p.value;
            }
            for (const auto &[key, live] : changed_since) {
              if (!range.contains_key(store_key_t(key))) {
                continue;
              }
              EXPECT_EQ(seen_by_recency.count(key), live ? 1u : 0u) << key;
              if (live) {
                EXPECT_EQ(seen_by_recency[key], tree->model.at(key)) << key;
              }
            }
            pairs_t expected_recent;
            for (const auto &p : expected) {
              if (std::none_of(by_recency.recency_skipped.begin(), by_recency.recency_skipped.end(),
                               [&p](const bounds_t &b) { return in_bounds(p.first, b); })) {
                expected_recent.push_back(p);
              }
            }
            EXPECT_EQ(by_recency.pair_list(), expected_recent);
            if (round == 0) {
              EXPECT_FALSE(by_recency.recency_skipped.empty());
              EXPECT_LT(by_recency.pairs.size(), expected.size());
            }
          }
        }
      },
      deep_tree_options());
}

// Keys a..e in one leaf.
void fill_a_to_e(tree_env_t *tree) {
  for (const char *key : {"a", "b", "c", "d", "e"}) {
    tree->set(key, std::string("v") + key);
  }
}

TEST(DepthFirstTraversalTest, RangesOverAFewKeys) {
  struct case_t {
    std::string left;
    std::optional<std::string> right;
    traversal_direction_t direction;
    std::vector<std::string> expected;
  };
  const traversal_direction_t fwd = traversal_direction_t::forward;
  const traversal_direction_t bwd = traversal_direction_t::backward;
  const std::vector<case_t> cases = {
      {"b", "d", fwd, {"b", "c"}},
      {"b", "d", bwd, {"c", "b"}},
      {"", std::nullopt, fwd, {"a", "b", "c", "d", "e"}},
      {"", std::nullopt, bwd, {"e", "d", "c", "b", "a"}},
      {"c", std::nullopt, bwd, {"e", "d", "c"}},
      {"", "c", bwd, {"b", "a"}},
      {"bb", "dd", fwd, {"c", "d"}},
      {"f", std::nullopt, fwd, {}},
      {"", "a", bwd, {}},
  };
  with_tree([&cases](tree_env_t *tree) {
    fill_a_to_e(tree);
    for (const case_t &c : cases) {
      const key_range_t range = make_range(c.left, c.right);
      SCOPED_TRACE(key_range_to_string(range) + (c.direction == fwd ? " fwd" : " bwd"));
      recording_visitor_t v;
      EXPECT_EQ(traverse(tree, range, &v, c.direction), continue_bool_t::CONTINUE);
      std::vector<std::string> keys;
      for (const recording_visitor_t::pair_t &p : v.pairs) {
        keys.push_back(p.key);
        EXPECT_EQ(p.value, "v" + p.key);
      }
      EXPECT_EQ(keys, c.expected);
      EXPECT_EQ(v.leaves, std::vector<bounds_t>{range_bounds(range)});
    }
  });
}

TEST(DepthFirstTraversalTest, EmptyRangeCallsNothingAndKeepsTheSuperblock) {
  with_tree([](tree_env_t *tree) {
    fill_a_to_e(tree);
    for (const key_range_t &range : {make_range("c", std::string("c")), key_range_t()}) {
      recording_visitor_t v;
      bool held = false;
      EXPECT_EQ(traverse(tree, range, &v, traversal_direction_t::forward, release_superblock_t::RELEASE, &held),
                continue_bool_t::CONTINUE);
      EXPECT_TRUE(v.calls.empty());
      EXPECT_TRUE(held);
    }
  });
}

TEST(DepthFirstTraversalTest, EmptyTreeOnlyCallsVisitEmptyTreeWithTheRangesBounds) {
  with_tree([](tree_env_t *tree) {
    ASSERT_EQ(tree->root_block_id(), NULL_BLOCK_ID);
    for (const key_range_t &range : {key_range_t::universe(), make_range("b", std::string("d"))}) {
      for (release_superblock_t release : {release_superblock_t::RELEASE, release_superblock_t::KEEP}) {
        SCOPED_TRACE(key_range_to_string(range));
        recording_visitor_t v;
        bool held = false;
        EXPECT_EQ(traverse(tree, range, &v, traversal_direction_t::backward, release, &held),
                  continue_bool_t::CONTINUE);
        EXPECT_EQ(v.calls, std::vector<std::string>{"empty"});
        EXPECT_EQ(v.empty_trees, std::vector<bounds_t>{range_bounds(range)});
        EXPECT_EQ(held, release == release_superblock_t::KEEP);
      }
    }
    // The universe's bounds: no left bound, and the greatest key on the right.
    EXPECT_EQ(range_bounds(key_range_t::universe()), (bounds_t{std::nullopt, std::string(MAX_KEY_SIZE, '\xff')}));
  });
}

TEST(DepthFirstTraversalTest, AbortFromAnyVisitorCallStopsAtOnce) {
  const std::vector<std::pair<std::string, int>> aborts = {
      {"pair", 2},    {"pair", 40}, {"child", 1}, {"child", 5},    {"recency", 1},
      {"recency", 3}, {"leaf", 1},  {"leaf", 3},  {"internal", 1}, {"internal", 2},
  };
  with_tree(
      [&aborts](tree_env_t *tree) {
        std::mt19937 rng(1);
        fill_randomly(tree, &rng, 600, 1);
        ASSERT_GE(tree->check_tree().depth, 3);
        for (const auto &abort_at : aborts) {
          for (traversal_direction_t direction : {traversal_direction_t::forward, traversal_direction_t::backward}) {
            SCOPED_TRACE(abort_at.first + " " + std::to_string(abort_at.second));
            recording_visitor_t v;
            v.abort_at = abort_at;
            EXPECT_EQ(traverse(tree, key_range_t::universe(), &v, direction), continue_bool_t::ABORT);
            ASSERT_FALSE(v.calls.empty());
            EXPECT_EQ(v.calls.back(), abort_at.first);
            EXPECT_EQ(std::count(v.calls.begin(), v.calls.end(), abort_at.first), abort_at.second);
            if (abort_at.first == "pair") {
              const pairs_t all = model_slice(tree->model, key_range_t::universe(), direction);
              EXPECT_EQ(v.pair_list(), pairs_t(all.begin(), all.begin() + abort_at.second));
            }
          }
        }
      },
      deep_tree_options());
}

// A recording visitor that names a query profile.
class profiled_visitor_t : public recording_visitor_t {
 public:
  profile::trace_t trace;
  profile::trace_t *profile_trace() override { return &trace; }
};

TEST(DepthFirstTraversalTest, BlockWaitsGoToTheProfileAndWriteAccessAndKeepWork) {
  with_tree(
      [](tree_env_t *tree) {
        std::mt19937 rng(3);
        fill_randomly(tree, &rng, 500, 1);
        const pairs_t all = model_slice(tree->model, key_range_t::universe(), traversal_direction_t::forward);

        // One task per node acquired, each closed.
        profiled_visitor_t v;
        EXPECT_EQ(traverse(tree, key_range_t::universe(), &v, traversal_direction_t::forward),
                  continue_bool_t::CONTINUE);
        const profile::event_log_t log = v.trace.extract_event_log();
        size_t starts = 0;
        size_t stops = 0;
        for (const profile::event_t &event : log) {
          if (const profile::start_t *start = std::get_if<profile::start_t>(&event)) {
            EXPECT_EQ(start->description, "Acquire block for read.");
            ++starts;
          } else if (std::get_if<profile::stop_t>(&event) != nullptr) {
            ++stops;
          }
        }
        EXPECT_EQ(starts, static_cast<size_t>(std::count(v.calls.begin(), v.calls.end(), "recency")));
        EXPECT_EQ(stops, starts);
        EXPECT_EQ(v.pair_list(), all);

        // Under KEEP the caller still holds the superblock afterwards; under RELEASE it is gone.
        for (release_superblock_t release : {release_superblock_t::KEEP, release_superblock_t::RELEASE}) {
          recording_visitor_t kept;
          bool held = false;
          EXPECT_EQ(traverse(tree, key_range_t::universe(), &kept, traversal_direction_t::backward, release, &held),
                    continue_bool_t::CONTINUE);
          EXPECT_EQ(held, release == release_superblock_t::KEEP);
          EXPECT_EQ(kept.pairs.size(), all.size());
        }

        // Write locks, in a write transaction, for visitors that change the leaves they visit.
        std::unique_ptr<real_superblock_t> sb;
        std::unique_ptr<txn_t> txn;
        acquire_superblock_for_writing(tree->conn(), nullptr, 1, write_durability_t::soft, &sb, &txn);
        recording_visitor_t writer;
        cond_t non_interruptor;
        EXPECT_EQ(btree_depth_first_traversal(sb.get(), key_range_t::universe(), &writer, access_t::write,
                                              traversal_direction_t::forward, release_superblock_t::RELEASE,
                                              &non_interruptor),
                  continue_bool_t::CONTINUE);
        EXPECT_EQ(writer.pair_list(), all);
      },
      deep_tree_options());
}

// Waits up to a few seconds for the signal; whether it came.
bool wait_a_while(const signal_t *signal, int64_t ms = 5000) {
  signal_timer_t timer(ms);
  wait_any_t waiter(signal, &timer);
  waiter.wait_lazily_unordered();
  return signal->is_pulsed();
}

TEST(DepthFirstTraversalTest, KeptPairStaysReadableAndKeepsOnlyItsLeafLocked) {
  with_tree(
      [](tree_env_t *tree) {
        const auto leaves = fill_in_order(tree);
        ASSERT_GE(leaves.size(), 3u);
        const std::string first_key = leaves.front().keys.front();
        const std::string other_key = leaves.back().keys.front();

        std::unique_ptr<real_superblock_t> sb;
        std::unique_ptr<txn_t> txn;
        acquire_superblock_for_reading(tree->conn(), false, &sb, &txn);
        recording_visitor_t v;
        v.keep_pairs = true;
        v.abort_at = std::make_pair(std::string("pair"), 2);
        cond_t non_interruptor;
        EXPECT_EQ(btree_depth_first_traversal(sb.get(), key_range_t::universe(), &v, access_t::read,
                                              traversal_direction_t::forward, release_superblock_t::RELEASE,
                                              &non_interruptor),
                  continue_bool_t::ABORT);
        ASSERT_EQ(v.kept.size(), 2u);
        EXPECT_EQ(key_string(v.kept[0].key()), first_key);
        EXPECT_EQ(test_value_sizer_t::read(v.kept[0].value()), tree->model.at(first_key));
        EXPECT_EQ(v.kept[0].expose_buf().lock_or_null()->block_id(), leaves.front().id);

        // A writer on another leaf gets through: the traversal left the root and the superblock.
        cond_t other_done;
        coro_t::spawn_sometime([&]() {
          tree->set(other_key, "changed");
          other_done.pulse();
        });
        EXPECT_TRUE(wait_a_while(&other_done));

        // A writer on the kept pairs' leaf waits for them.
        cond_t first_done;
        coro_t::spawn_sometime([&]() {
          tree->set(first_key, "changed");
          first_done.pulse();
        });
        EXPECT_FALSE(wait_a_while(&first_done, 200));
        EXPECT_EQ(key_string(v.kept[1].key()), leaves.front().keys[1]);
        v.kept[0].reset();
        EXPECT_FALSE(wait_a_while(&first_done, 100));
        scoped_key_value_t moved = std::move(v.kept[1]);
        v.kept.clear();
        EXPECT_EQ(test_value_sizer_t::read(moved.value()), tree->model.at(leaves.front().keys[1]));
        EXPECT_FALSE(wait_a_while(&first_done, 100));
        moved.reset();
        EXPECT_TRUE(wait_a_while(&first_done));
        EXPECT_EQ(tree->lookup(first_key), std::optional<std::string>("changed"));
      },
      deep_tree_options());
}

TEST(DepthFirstTraversalTest, SkippedChildIsNeverLockedAndAnInterruptedWaitLeaksNoLock) {
  with_tree(
      [](tree_env_t *tree) {
        const auto leaves = fill_in_order(tree);
        ASSERT_GE(leaves.size(), 3u);
        const auto &locked_leaf = leaves[1];
        const std::string locked_key = locked_leaf.keys.front();

        // Another transaction holds the second leaf for write, and nothing above it.
        const block_id_t root_id = tree->root_block_id();
        auto wtxn = std::make_unique<txn_t>(tree->conn(), write_durability_t::soft, 1);
        buf_lock_t sb_lock(buf_parent_t(wtxn.get()), SUPERBLOCK_ID, access_t::write);
        std::deque<buf_lock_t> path;
        path.emplace_back(&sb_lock, root_id, access_t::write);
        // Down to the leaf through the nodes that route its first key.
        for (;;) {
          buf_lock_t *node = &path.back();
          if (node->block_id() == locked_leaf.id) {
            break;
          }
          block_id_t child;
          {
            buf_reader_t reader(node);
            const internal_node_t *inode = static_cast<const internal_node_t *>(reader.get_data_read());
            ASSERT_EQ(inode->magic, internal_node_t::expected_magic);
            child = internal_node::lookup(tree->cache()->max_block_size(), inode, store_key_t(locked_key));
          }
          path.emplace_back(node, child, access_t::write);
        }
        buf_lock_t leaf_lock = std::move(path.back());
        path.pop_back();
        ASSERT_TRUE(wait_a_while(leaf_lock.write_acq_signal()));
        path.clear();
        sb_lock.reset_buf_lock();

        const auto skip_locked = [&locked_leaf](const bounds_t &b) { return b == locked_leaf.bounds; };
        for (traversal_direction_t direction : {traversal_direction_t::forward, traversal_direction_t::backward}) {
          recording_visitor_t v;
          v.skip_child = skip_locked;
          EXPECT_EQ(traverse(tree, key_range_t::universe(), &v, direction), continue_bool_t::CONTINUE);
          size_t expected_pairs = 0;
          for (const auto &leaf : leaves) {
            expected_pairs += leaf.id == locked_leaf.id ? 0 : leaf.keys.size();
          }
          EXPECT_EQ(v.pairs.size(), expected_pairs);
          EXPECT_EQ(v.children_skipped, std::vector<bounds_t>{locked_leaf.bounds});
        }

        // Without skipping, the traversal waits for the locked leaf until the interruptor goes off.
        cond_t interruptor;
        cond_t finished;
        bool interrupted = false;
        std::vector<std::string> seen;
        bool root_free_after = false;
        coro_t::spawn_sometime([&]() {
          std::unique_ptr<real_superblock_t> sb;
          std::unique_ptr<txn_t> txn;
          acquire_superblock_for_reading(tree->conn(), false, &sb, &txn);
          recording_visitor_t v;
          try {
            btree_depth_first_traversal(sb.get(), key_range_t::universe(), &v, access_t::read,
                                        traversal_direction_t::forward, release_superblock_t::RELEASE, &interruptor);
          } catch (const interrupted_exc_t &) {
            interrupted = true;
          }
          for (const recording_visitor_t::pair_t &p : v.pairs) {
            seen.push_back(p.key);
          }
          // With this read transaction still open, the root can be had for write: no lock of it was left.
          txn_t other(tree->conn(), write_durability_t::soft, 1);
          buf_lock_t other_sb(buf_parent_t(&other), SUPERBLOCK_ID, access_t::write);
          buf_lock_t other_root(&other_sb, root_id, access_t::write);
          root_free_after = wait_a_while(other_root.write_acq_signal());
          finished.pulse();
        });
        EXPECT_FALSE(wait_a_while(&finished, 200));
        interruptor.pulse();
        ASSERT_TRUE(wait_a_while(&finished));
        EXPECT_TRUE(interrupted);
        EXPECT_TRUE(root_free_after);
        EXPECT_EQ(seen, leaves.front().keys);

        leaf_lock.reset_buf_lock();
        wtxn.reset();
        tree->set(locked_key, "after");
        EXPECT_TRUE(tree->check_against_model());
      },
      deep_tree_options());
}

}  // namespace depth_first_traversal_test
}  // namespace
