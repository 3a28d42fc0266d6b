// The parallel traversal over real trees: every chosen node is shown to the helper exactly once with the bounds its
// parent gives it, the number of nodes held per level stays within the limit, helpers that choose only some
// children, the empty and one-leaf trees, interruption, and the population change of write traversals.

#include "btree/parallel_traversal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "btree/key_helpers.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"

namespace {
namespace parallel_traversal_test {

using btree_test::key_name;
using btree_test::key_string_or_none;
using btree_test::tree_env_t;
using btree_test::tree_options_t;
using btree_test::tree_shape_t;

// A key bound as the helper stores it; no value means the range is open on that side, which is
// what the leftmost and rightmost nodes of a level get.
typedef std::optional<std::string> bound_t;

// left < key <= right, an absent bound being unbounded.
bool within(const std::string &key, const bound_t &left, const bound_t &right) {
  // The half-open form gives each key to exactly one of two siblings: "m" lies within ("a", "m"]
  // but not within ("m", "z"], so a key equal to the separator belongs to the left one.
  return (!left.has_value() || *left < key) && (!right.has_value() || key <= *right);
}

// Records everything the traversal shows it and checks it as it goes; the problems found are collected.
class recording_helper_t : public btree_traversal_helper_t {
 public:
  // What is known of one chosen node. The level and the bounds are filled in from the parent when
  // the node is chosen; seen and leaf are set when the node is shown. released is set only for
  // internal nodes, and keys only for leaves.
  struct node_t {
    int level = 0;
    bound_t left;
    bound_t right;
    bool seen = false;
    bool leaf = false;
    bool released = false;
    std::vector<std::string> keys;
  };

  // Whether child i (of `level`, with these bounds) is visited; every child when not set.
  std::function<bool(int level, const bound_t &left, const bound_t &right)> chooser;
  // Extra work in every visit_leaf, after the leaf has been checked.
  std::function<void(signal_t *interruptor, int *population_change)> on_leaf;
  // Returned for the superblock and the nodes alike. traverse() also picks the kind of transaction
  // by it, so it has to be set before the traversal starts.
  access_t access = access_t::read;

  // The plain counters are compared by the tests once the traversal has returned, or while it is
  // known to be blocked.
  int stat_block_calls = 0;
  bool stat_block_was_null = false;
  int superblock_choose_calls = 0;
  // Every child that was chosen, by block id.
  std::map<block_id_t, node_t> nodes;
  // Nodes held per level, as this helper sees them: an internal node from choose_children to after_internal_node,
  // a leaf during visit_leaf.
  std::vector<int> held;
  // High-water marks of held, under the same level index. Both vectors are grown together in
  // shown(); index 0 stays 0, because the superblock is not an entry of nodes.
  std::vector<int> max_held;
  int active_visits = 0;
  int max_active_visits = 0;
  // Nodes shown so far (choose_children of a node, visit_leaf).
  int nodes_shown = 0;
  // Findings are gathered here instead of failing on the spot, so the traversal runs on to its end
  // and expect_no_problems() reports the first one.
  std::vector<std::string> problems;

  // Has to come before anything else is offered or shown. A null block is accepted and only
  // remembered, as trees without a statistics block are tested too.
  void take_stat_block(buf_lock_t *stat_block) override {
    if (nodes_shown > 0 || superblock_choose_calls > 0) {
      problems.push_back("take_stat_block after the traversal began");
    }
    ++stat_block_calls;
    stat_block_was_null = stat_block == nullptr;
    if (stat_block != nullptr && stat_block->access() != access_t::read) {
      problems.push_back("statistics block not locked for read");
    }
  }

  // Level 0 is the superblock, whose one child is the root; at other levels the parent is a node
  // that was chosen earlier and now counts as held. Every offered child has its bounds checked,
  // but only those the chooser accepts are recorded and added.
  void choose_children(buf_parent_t parent, node_children_t *children, interesting_children_callback_t *cb) override {
    const int level = children->level();
    if (level == 0) {
      ++superblock_choose_calls;
      if (children->count() != 1) {
        problems.push_back("the superblock offers " + std::to_string(children->count()) + " children");
      }
    } else {
      // Null means that the node was not expected, which shown() has already reported. There are
      // then no recorded bounds to compare with, but its children are still gone through below.
      node_t *node = shown(parent.lock_or_null()->block_id(), level, false);
      if (node != nullptr) {
        block_id_t id;
        const btree_key_t *left;
        const btree_key_t *right;
        // Together with the sibling check below, the two outer bounds prove that the children
        // cover the node's range without gap or overlap: a node with (a, m] may have the children
        // (a, f] and (f, m], but not (b, f] and (f, m].
        children->child(0, &id, &left, &right);
        if (key_string_or_none(left) != node->left) {
          problems.push_back("the first child's left bound is not the node's");
        }
        children->child(children->count() - 1, &id, &left, &right);
        if (key_string_or_none(right) != node->right) {
          problems.push_back("the last child's right bound is not the node's");
        }
      }
    }
    bound_t previous_right;
    for (int i = 0; i < children->count(); ++i) {
      block_id_t id;
      const btree_key_t *left;
      const btree_key_t *right;
      children->child(i, &id, &left, &right);
      const bound_t l = key_string_or_none(left);
      const bound_t r = key_string_or_none(right);
      if (i > 0 && l != previous_right) {
        problems.push_back("siblings' bounds do not meet");
      }
      // Only a range closed on both sides can be empty; equal bounds count as empty too, since the
      // left one is exclusive.
      if (l.has_value() && r.has_value() && !(*l < *r)) {
        problems.push_back("a child's bounds are empty");
      }
      // Updated before the chooser can skip the child, so that the next sibling is compared with
      // its real neighbour even when that one is not visited.
      previous_right = r;
      if (chooser && !chooser(level + 1, l, r)) {
        continue;
      }
      // A block id reached a second time would overwrite the first record, so it is reported and
      // not added again.
      if (nodes.count(id) != 0) {
        problems.push_back("block " + std::to_string(id) + " chosen twice");
        continue;
      }
      // The record is made before add_child(), because shown() treats a block without an entry as
      // one that was not chosen.
      node_t &child = nodes[id];
      child.level = level + 1;
      child.left = l;
      child.right = r;
      cb->add_child(i);
    }
    // Called even when no child was added, which is how a chooser that refuses everything ends the
    // node.
    cb->children_done();
  }

  // Ends the holding that choose_children() began for this node. A second call, a call for a leaf
  // or one for a node not yet shown is reported and leaves the counts alone.
  void after_internal_node(buf_lock_t *lock) override {
    auto it = nodes.find(lock->block_id());
    if (it == nodes.end() || !it->second.seen || it->second.leaf || it->second.released) {
      problems.push_back("after_internal_node for a node not held");
      return;
    }
    {
      // The block is read again through the lock handed in, which shows that the lock still gives
      // access to an internal node at this point.
      buf_reader_t read(lock);
      if (static_cast<const internal_node_t *>(read.get_data_read())->magic != internal_node_t::expected_magic) {
        problems.push_back("after_internal_node on a leaf");
      }
    }
    it->second.released = true;
    // Matches the increment in shown(); the level is the one the node was chosen at.
    --held[it->second.level];
  }

  // Checks the leaf against its record, collects its keys and then runs on_leaf. A leaf that
  // shown() rejects is left at once, before any count is raised, so on_leaf does not run for it.
  void visit_leaf(buf_lock_t *leaf, const btree_key_t *left, const btree_key_t *right, signal_t *interruptor,
                  int *population_change) override {
    // No level is passed to visit_leaf, hence -1; the level recorded when the leaf was chosen is
    // used instead.
    node_t *node = shown(leaf->block_id(), -1, true);
    if (node == nullptr) {
      return;
    }
    if (*population_change != 0) {
      problems.push_back("population change does not start at 0");
    }
    if (key_string_or_none(left) != node->left || key_string_or_none(right) != node->right) {
      problems.push_back("leaf bounds differ from the ones its parent gave");
    }
    {
      // The inner scope ends the read access before on_leaf runs, which may yield or wait for
      // long.
      buf_reader_t read(leaf);
      const leaf_node_t *data = static_cast<const leaf_node_t *>(read.get_data_read());
      for (auto it = leaf::begin(data); !(it == leaf::end(data)); ++it) {
        node->keys.push_back(*key_string_or_none((*it).first));
        if (!within(node->keys.back(), node->left, node->right)) {
          problems.push_back("leaf key " + node->keys.back() + " outside the leaf's bounds");
        }
      }
    }
    ++active_visits;
    max_active_visits = std::max(max_active_visits, active_visits);
    const int level = node->level;
    // Undoes the two counts on every way out. on_leaf may leave by interrupted_exc_t, and without
    // the destructor the leaf would then stay counted as held and active.
    struct end_visit_t {
      recording_helper_t *self;
      int level;
      ~end_visit_t() {
        --self->active_visits;
        --self->held[level];
      }
    } end_visit{this, level};
    if (on_leaf) {
      on_leaf(interruptor, population_change);
    }
  }

  access_t superblock_access() override { return access; }
  access_t node_access() override { return access; }

  // How many chosen nodes were shown as leaves, and as internal nodes.
  int leaves_shown() const {
    // Nodes that were chosen but not shown, as an interruption can leave behind, are not counted.
    return static_cast<int>(
        std::count_if(nodes.begin(), nodes.end(), [](const auto &n) { return n.second.seen && n.second.leaf; }));
  }
  int internal_shown() const {
    return static_cast<int>(
        std::count_if(nodes.begin(), nodes.end(), [](const auto &n) { return n.second.seen && !n.second.leaf; }));
  }
  // Every internal node that was shown was released afterwards.
  bool all_internal_released() const {
    // Leaves are passed over, since after_internal_node() is not meant for them, and so are nodes
    // that were chosen but not shown.
    return std::all_of(nodes.begin(), nodes.end(),
                       [](const auto &n) { return !n.second.seen || n.second.leaf || n.second.released; });
  }
  // The keys of all visited leaves, sorted.
  std::vector<std::string> leaf_keys() const {
    std::vector<std::string> keys;
    for (const auto &n : nodes) {
      keys.insert(keys.end(), n.second.keys.begin(), n.second.keys.end());
    }
    // The map is ordered by block id, which says nothing about key order, so the collected keys
    // need sorting before they can be compared with the model.
    std::sort(keys.begin(), keys.end());
    return keys;
  }

 private:
  // Marks a chosen node shown (level -1: whatever it was chosen at) and counts it held.
  node_t *shown(block_id_t id, int level, bool leaf) {
    // Every node passes through here once, from choose_children() or visit_leaf(). A null result
    // means that the problem has been recorded and that nothing was counted.
    auto it = nodes.find(id);
    if (it == nodes.end()) {
      problems.push_back("block " + std::to_string(id) + " shown without being chosen");
      return nullptr;
    }
    node_t &node = it->second;
    if (node.seen) {
      problems.push_back("block " + std::to_string(id) + " shown twice");
      return nullptr;
    }
    // A wrong level is reported, but the node is still counted under the level it was chosen at,
    // so that the later decrement hits the same slot.
    if (level != -1 && level != node.level) {
      problems.push_back("block " + std::to_string(id) + " at the wrong level");
    }
    node.seen = true;
    node.leaf = leaf;
    ++nodes_shown;
    // Grown on demand, as the depth is not known beforehand: the first node at level 3 makes both
    // vectors four long, and the new slots start at 0.
    if (static_cast<int>(held.size()) <= node.level) {
      held.resize(node.level + 1, 0);
      max_held.resize(node.level + 1, 0);
    }
    ++held[node.level];
    max_held[node.level] = std::max(max_held[node.level], held[node.level]);
    return &node;
  }
};

// Initialised by position in the tests: {400, 40, 120, 0} is 400 keys of size 40, values of up to
// 120 bytes and no erasing. {300} keeps the defaults for the rest.
struct fill_t {
  int count;
  // Keys of this size, values of 0 to max_value_size bytes.
  int key_size = 7;
  int max_value_size = 30;
  // Erases every erase_every-th key afterwards (none for 0).
  int erase_every = 0;
};

// Sets the keys in shuffled order, so that inserts land all over the tree instead of at its right
// edge. The same seed gives the same order and value sizes on repeated runs.
void fill(tree_env_t *env, const fill_t &f, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> order(f.count);
  for (int i = 0; i < f.count; ++i) {
    order[i] = i;
  }
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    // The value size is taken modulo max_value_size + 1, so both 0 and the maximum occur; the byte
    // repeats every 26 keys, so key 27 gets a value made of 'b'.
    env->set(key_name(i, f.key_size), std::string(rng() % (f.max_value_size + 1), static_cast<char>('a' + i % 26)));
  }
  if (f.erase_every > 0) {
    // Starts at key 0: with 600 keys and erase_every 3 the keys 0, 3, ... 597 go, 200 in all, and
    // 400 remain.
    for (int i = 0; i < f.count; i += f.erase_every) {
      env->erase(key_name(i, f.key_size));
    }
  }
}

// Keeps the model's own order. The tests compare the result with the sorted leaf_keys(), so they
// rely on the model iterating in ascending key order.
std::vector<std::string> model_keys(const tree_env_t *env) {
  std::vector<std::string> keys;
  for (const auto &entry : env->model) {
    keys.push_back(entry.first);
  }
  return keys;
}

struct traversal_result_t {
  bool interrupted = false;
  // Whether the superblock was still held when the call returned.
  bool superblock_kept = false;
};

// Runs the traversal over the tree in a read transaction (a write one for write helpers).
traversal_result_t traverse(tree_env_t *env, btree_traversal_helper_t *helper, signal_t *interruptor,
                            release_superblock_t release = release_superblock_t::RELEASE) {
  // The superblock goes before its transaction.
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> sb;
  // The helper's node access decides the kind of transaction, as write locks on nodes need a write
  // transaction.
  if (helper->node_access() == access_t::write) {
    acquire_superblock_for_writing(env->conn(), nullptr, 1, write_durability_t::soft, &sb, &txn);
  } else {
    acquire_superblock_for_reading(env->conn(), false, &sb, &txn);
  }
  traversal_result_t result;
  try {
    // An interruption comes out as an exception and is turned into a flag, so that the state of
    // the superblock can be examined in both outcomes.
    btree_parallel_traversal(sb.get(), helper, interruptor, release);
  } catch (const interrupted_exc_t &) {
    result.interrupted = true;
  }
  // Read before sb goes out of scope; an empty lock means that the traversal has let the
  // superblock go.
  result.superblock_kept = !sb->get()->empty();
  return result;
}

void expect_no_problems(const recording_helper_t &helper) {
  // The message is only evaluated when the expectation fails, so problems[0] is not touched while
  // the vector is empty.
  EXPECT_TRUE(helper.problems.empty()) << helper.problems.size() << " problems, the first: " << helper.problems[0];
}

TEST(ParallelTraversalTest, VisitsEveryNodeOnceWithinBoundsAndLimits) {
  struct case_t {
    // Smaller blocks hold fewer entries, which gives deep trees with few keys.
    uint32_t sizer_block_size;
    fill_t fill;
    int min_depth;
    // Whether some internal level is wider than the limit.
    bool wide_level;
  };
  const case_t cases[] = {
      {512, {400, 40, 120, 0}, 5, true},
      {512, {600, 40, 120, 3}, 5, true},
      {1024, {1200, 7, 30, 0}, 3, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.sizer_block_size << ", " << c.fill.count << " keys");
    tree_options_t options;
    options.sizer_block_size = c.sizer_block_size;
    btree_test::with_tree(
        [&](tree_env_t *env) {
          fill(env, c.fill, c.fill.count);
          // The shape comes from the fixture's own check of the tree, not from the helper, so the
          // node counts below are compared with an independent source.
          const tree_shape_t shape = env->check_tree();
          ASSERT_EQ("", shape.problem);
          ASSERT_GE(shape.depth, c.min_depth);

          recording_helper_t helper;
          // A little work per leaf, so that the workers interleave.
          helper.on_leaf = [](signal_t *, int *) {
            for (int i = 0; i < 3; ++i) {
              coro_t::yield();
            }
          };
          // Not pulsed at any point, so the traversal has to run to its end.
          cond_t never;
          const traversal_result_t result = traverse(env, &helper, &never);
          EXPECT_FALSE(result.interrupted);
          EXPECT_FALSE(result.superblock_kept);
          expect_no_problems(helper);

          EXPECT_EQ(1, helper.stat_block_calls);
          EXPECT_FALSE(helper.stat_block_was_null);
          EXPECT_EQ(1, helper.superblock_choose_calls);
          EXPECT_EQ(static_cast<int>(shape.leaves), helper.leaves_shown());
          EXPECT_EQ(static_cast<int>(shape.internal_nodes), helper.internal_shown());
          // Equal sizes mean that every chosen node was also shown, since shown() counts a node
          // only once.
          EXPECT_EQ(static_cast<int>(helper.nodes.size()), helper.nodes_shown);
          EXPECT_TRUE(helper.all_internal_released());
          EXPECT_EQ(model_keys(env), helper.leaf_keys());

          // Per level: never more than the limit held, and the limit reached on the levels wide enough for it
          // (a level is filled before any of its nodes can let go, as its children cannot all be queued).
          std::map<int, int> nodes_per_level;
          for (const auto &n : helper.nodes) {
            ++nodes_per_level[n.second.level];
          }
          for (size_t level = 1; level < helper.max_held.size(); ++level) {
            EXPECT_LE(helper.max_held[level], MAX_IN_FLIGHT_PER_LEVEL) << "level " << level;
            EXPECT_EQ(0, helper.held[level]) << "level " << level;
          }
          bool some_level_full = false;
          // Stops before shape.depth, the level of the leaves. The helper counts a leaf only
          // during its visit, so the leaf level is not expected to reach the limit here.
          for (int level = 1; level < shape.depth; ++level) {
            if (nodes_per_level[level] > MAX_IN_FLIGHT_PER_LEVEL) {
              some_level_full = true;
              EXPECT_EQ(MAX_IN_FLIGHT_PER_LEVEL, helper.max_held[level]) << "level " << level;
            }
          }
          // Guards the case table itself: if the tree's shape changed so that no internal level
          // was wide enough, the check for a full level would silently test nothing.
          EXPECT_EQ(c.wide_level, some_level_full);
          // Leaves are visited by the workers only, several at once.
          EXPECT_LE(helper.max_active_visits, PARALLEL_TRAVERSAL_WORKERS);
          // Relies on the yields in on_leaf; a visit that ran through without yielding would give
          // the others no chance to overlap with it.
          EXPECT_GE(helper.max_active_visits, 2);
        },
        options);
  }
}

TEST(ParallelTraversalTest, HelperChoosingSomeChildren) {
  tree_options_t options;
  options.sizer_block_size = 512;
  btree_test::with_tree(
      [&](tree_env_t *env) {
        // Many leaves are needed, so that a range of 41 keys touches only a small part of them.
        fill(env, {400, 40, 120, 0}, 7);
        const tree_shape_t shape = env->check_tree();
        ASSERT_EQ("", shape.problem);
        ASSERT_GE(shape.depth, 3);

        // Only the subtrees that can hold keys of [lo, hi].
        const std::string lo = key_name(150, 40);
        const std::string hi = key_name(190, 40);
        recording_helper_t helper;
        helper.chooser = [&](int, const bound_t &left, const bound_t &right) {
          // The overlap of (left, right] with [lo, hi]. By key number, (140, 150] is chosen
          // because its right end is included, while (190, 200] is not, because its left end is
          // excluded.
          return (!right.has_value() || lo <= *right) && (!left.has_value() || *left < hi);
        };
        cond_t never;
        EXPECT_FALSE(traverse(env, &helper, &never).interrupted);
        expect_no_problems(helper);
        EXPECT_TRUE(helper.all_internal_released());
        EXPECT_LT(helper.leaves_shown(), static_cast<int>(shape.leaves) / 2);

        // Leaves at the edges of the range may also hold keys outside it, so the collected keys
        // are cut down to [lo, hi] before the comparison.
        std::vector<std::string> in_range;
        for (const std::string &key : helper.leaf_keys()) {
          if (lo <= key && key <= hi) {
            in_range.push_back(key);
          }
        }
        std::vector<std::string> expected;
        for (const auto &entry : env->model) {
          if (lo <= entry.first && entry.first <= hi) {
            expected.push_back(entry.first);
          }
        }
        EXPECT_EQ(expected, in_range);
        // Without an interruption, every child passed to add_child() has to be shown in the end.
        for (const auto &n : helper.nodes) {
          EXPECT_TRUE(n.second.seen) << "chosen block " << n.first << " never shown";
        }
      },
      options);
}

// The smallest inputs, each with its own combination of statistics block and superblock release.
// Whether the superblock is kept has to follow the release argument even when there is no node to
// visit.
TEST(ParallelTraversalTest, EmptyOneLeafAndRootNotChosen) {
  struct case_t {
    const char *name;
    int keys;
    bool with_stat_block;
    bool choose_root;
    release_superblock_t release;
  };
  const case_t cases[] = {
      {"empty tree, released", 0, true, true, release_superblock_t::RELEASE},
      {"empty tree without statistics block, kept", 0, false, true, release_superblock_t::KEEP},
      {"one leaf", 3, true, true, release_superblock_t::RELEASE},
      {"one leaf, kept", 3, true, true, release_superblock_t::KEEP},
      {"root not chosen", 300, true, false, release_superblock_t::RELEASE},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    tree_options_t options;
    options.with_stat_block = c.with_stat_block;
    btree_test::with_tree(
        [&](tree_env_t *env) {
          fill(env, {c.keys}, 1);
          const tree_shape_t shape = env->check_tree();
          ASSERT_EQ("", shape.problem);

          recording_helper_t helper;
          if (!c.choose_root) {
            ASSERT_GE(shape.depth, 2);
            // Refuses the root, so choose_children() adds nothing and just reports that it is
            // done; the traversal still has to finish and release the superblock.
            helper.chooser = [](int, const bound_t &, const bound_t &) { return false; };
          }
          cond_t never;
          const traversal_result_t result = traverse(env, &helper, &never, c.release);
          expect_no_problems(helper);
          EXPECT_FALSE(result.interrupted);
          EXPECT_EQ(c.release == release_superblock_t::KEEP, result.superblock_kept);
          EXPECT_EQ(1, helper.stat_block_calls);
          EXPECT_EQ(!c.with_stat_block, helper.stat_block_was_null);
          if (c.keys == 0) {
            // Only the statistics block is shown.
            EXPECT_EQ(0, helper.superblock_choose_calls);
            EXPECT_TRUE(helper.nodes.empty());
          } else if (!c.choose_root) {
            EXPECT_EQ(1, helper.superblock_choose_calls);
            EXPECT_EQ(0, helper.nodes_shown);
          } else {
            // The root is itself a leaf at level 1. It has no parent node to narrow its range, so
            // both bounds have to be absent.
            ASSERT_EQ(1, shape.depth);
            ASSERT_EQ(1u, helper.nodes.size());
            const recording_helper_t::node_t &leaf = helper.nodes.begin()->second;
            EXPECT_TRUE(leaf.seen && leaf.leaf);
            EXPECT_FALSE(leaf.left.has_value());
            EXPECT_FALSE(leaf.right.has_value());
            EXPECT_EQ(model_keys(env), helper.leaf_keys());
          }
        },
        options);
  }
}

// One visit ignores the interruption while the others obey it. The call may neither return while
// that visit is running nor start the rest of the tree, and it has to report the interruption
// afterwards.
TEST(ParallelTraversalTest, InterruptionStopsWaitingAcquisitionsAndWaitsForRunningOnes) {
  tree_options_t options;
  options.sizer_block_size = 512;
  btree_test::with_tree(
      [&](tree_env_t *env) {
        fill(env, {400, 40, 120, 0}, 3);
        const tree_shape_t shape = env->check_tree();
        ASSERT_EQ("", shape.problem);
        ASSERT_GE(shape.depth, 3);

        cond_t interruptor;
        cond_t gate;
        cond_t never;
        recording_helper_t helper;
        int visits = 0;
        int shown_at_pulse = -1;
        // The third visit pulses the interruptor and then keeps running until the gate opens; the visits that
        // still come afterwards wait interruptibly and so end at once with interrupted_exc_t.
        helper.on_leaf = [&](signal_t *traversal_interruptor, int *) {
          ++visits;
          if (visits < 3) {
            coro_t::yield();
          } else if (visits == 3) {
            // Taken just before the pulse, so that the difference at the end counts only the nodes
            // shown after it.
            shown_at_pulse = helper.nodes_shown;
            interruptor.pulse();
            // This wait takes no interruptor, so only the gate can end it and the visit outlasts
            // the interruption.
            gate.wait_lazily_unordered();
          } else {
            // As never is not pulsed, the traversal's interruptor is the only thing that can end
            // this wait. The exception leaves through visit_leaf(), where end_visit_t puts the
            // counts right.
            wait_interruptible(&never, traversal_interruptor);
          }
        };

        cond_t done;
        traversal_result_t result;
        int active_at_return = -1;
        // The traversal needs its own coroutine, because it blocks until the gate is opened from
        // here. Its references to locals stay valid, as done is waited for before they go out of
        // scope.
        coro_t::spawn_sometime([&] {
          result = traverse(env, &helper, &interruptor);
          // Recorded before done is pulsed, so it tells how many visits were still running at the
          // moment the call returned.
          active_at_return = helper.active_visits;
          done.pulse();
        });
        while (!interruptor.is_pulsed()) {
          coro_t::yield();
        }
        // Gives the remaining visits and acquisitions ample turns to end, so that only the third
        // visit is left when the state is checked.
        for (int i = 0; i < 200; ++i) {
          coro_t::yield();
        }
        // The visit that is still running holds the call back.
        EXPECT_FALSE(done.is_pulsed());
        EXPECT_EQ(1, helper.active_visits);
        gate.pulse();
        done.wait_lazily_unordered();

        expect_no_problems(helper);
        EXPECT_TRUE(result.interrupted);
        EXPECT_FALSE(result.superblock_kept);
        EXPECT_EQ(0, active_at_return);
        EXPECT_TRUE(helper.all_internal_released());
        // After the pulse only acquisitions already queued (at most the limit per level) were carried through.
        EXPECT_LE(helper.nodes_shown - shown_at_pulse, MAX_IN_FLIGHT_PER_LEVEL * shape.depth);
        EXPECT_LT(helper.leaves_shown(), static_cast<int>(shape.leaves) / 2);
        // Shows that the interruptible branch was really taken, with at least one visit beginning
        // after the pulse.
        EXPECT_GT(visits, 3);
        for (size_t level = 1; level < helper.held.size(); ++level) {
          EXPECT_EQ(0, helper.held[level]) << "level " << level;
        }
      },
      options);
}

// The statistics block and the choice at the superblock still take place; the root gets chosen,
// but must not be shown.
TEST(ParallelTraversalTest, InterruptedBeforeTheStartLocksNothing) {
  btree_test::with_tree([&](tree_env_t *env) {
    fill(env, {300}, 5);
    cond_t interruptor;
    interruptor.pulse();
    recording_helper_t helper;
    const traversal_result_t result = traverse(env, &helper, &interruptor);
    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.superblock_kept);
    expect_no_problems(helper);
    EXPECT_EQ(1, helper.stat_block_calls);
    EXPECT_EQ(1, helper.superblock_choose_calls);
    EXPECT_EQ(0, helper.nodes_shown);
    // The tree is still there and unlocked for the next reader.
    recording_helper_t again;
    cond_t never;
    EXPECT_FALSE(traverse(env, &again, &never).interrupted);
    EXPECT_EQ(model_keys(env), again.leaf_keys());
  });
}

// Each leaf reports the same change, so the total expected in the statistics block is that change
// times the number of leaves. It is applied only with write access and a statistics block present.
TEST(ParallelTraversalTest, PopulationChangeOfWriteTraversals) {
  struct case_t {
    const char *name;
    access_t access;
    bool with_stat_block;
    int change_per_leaf;
    bool applied;
  };
  const case_t cases[] = {
      {"write, added", access_t::write, true, 5, true},
      {"write, subtracted", access_t::write, true, -3, true},
      {"read access changes nothing", access_t::read, true, 5, false},
      {"write without statistics block", access_t::write, false, 5, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    tree_options_t options;
    options.with_stat_block = c.with_stat_block;
    options.sizer_block_size = 1024;
    btree_test::with_tree(
        [&](tree_env_t *env) {
          // Erasing every fourth of the 300 keys, from 0 to 296, removes 75 and leaves 225, the
          // population to start from.
          fill(env, {300, 40, 120, 4}, 9);
          const tree_shape_t shape = env->check_tree();
          ASSERT_EQ("", shape.problem);
          ASSERT_GE(shape.depth, 2);
          // The population is read only where there is a statistics block to hold it; 0 is a
          // filler for the other case.
          const int64_t before = c.with_stat_block ? env->population() : 0;
          if (c.with_stat_block) {
            EXPECT_EQ(static_cast<int64_t>(env->model.size()), before);
          }

          recording_helper_t helper;
          helper.access = c.access;
          // Yielding before the change is set lets the visits interleave, so the sum has to come
          // out right with several leaves in progress.
          helper.on_leaf = [&](signal_t *, int *population_change) {
            coro_t::yield();
            *population_change = c.change_per_leaf;
          };
          cond_t never;
          EXPECT_FALSE(traverse(env, &helper, &never).interrupted);
          expect_no_problems(helper);
          EXPECT_EQ(static_cast<int>(shape.leaves), helper.leaves_shown());
          if (c.with_stat_block) {
            // With 10 leaves and -3 per leaf, a population of 225 would end at 195. The cast keeps
            // the product in 64 bits.
            const int64_t expected =
                c.applied ? before + c.change_per_leaf * static_cast<int64_t>(shape.leaves) : before;
            EXPECT_EQ(expected, env->population());
          }
          // The changes are made up and no key is touched, so the tree must still pass the
          // fixture's check.
          EXPECT_EQ("", env->check_tree().problem);
        },
        options);
  }
}

}  // namespace parallel_traversal_test
}  // namespace
