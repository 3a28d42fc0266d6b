// The key distribution over real trees: the key count from the statistics block and the keys of the top levels,
// checked against an independent walk of the tree and against the counts that a tree's shape implies.

#include "btree/get_distribution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "btree/key_helpers.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace get_distribution_test {

using btree_test::key_name;
using btree_test::key_string;
using btree_test::tree_env_t;
using btree_test::tree_options_t;
using btree_test::tree_shape_t;

// The outer index is the tree level with the root at 1, so a level's index equals the smallest
// depth limit that includes it.
typedef std::vector<std::vector<std::string>> keys_by_level_t;

// Collects into (*levels)[level] the separator keys of an internal node or all live keys of a leaf, then walks the
// children.
void walk(buf_parent_t parent, block_id_t block_id, int level, keys_by_level_t *levels) {
  buf_lock_t lock(parent, block_id, access_t::read);
  // Done before the node kind is known, so a level gets its slot even if no key is ever added to
  // it. The tests rely on the size being the tree's depth plus one.
  if (static_cast<int>(levels->size()) <= level) {
    levels->resize(level + 1);
  }
  // Child ids are copied out so that the buffer read ends before the descent, while the lock
  // itself stays held as the parent of the child locks.
  std::vector<block_id_t> children;
  {
    buf_reader_t read(&lock);
    const void *data = read.get_data_read();
    const internal_node_t *node = static_cast<const internal_node_t *>(data);
    // Anything without the internal node's magic is read as a leaf.
    if (node->magic == internal_node_t::expected_magic) {
      const block_size_t block_size = lock.cache()->max_block_size();
      for (int i = 0; i < node->npairs; ++i) {
        const internal_node_pair_t *pair = internal_node::get_pair_by_index(block_size, node, i);
        children.push_back(pair->child_id);
        // A node with n pairs has n children but only n - 1 separators, so the last pair's key is
        // skipped: 3 pairs give 3 children and 2 keys.
        if (i + 1 < node->npairs) {
          (*levels)[level].push_back(key_string(&pair->key));
        }
      }
    } else {
      const leaf_node_t *leaf = static_cast<const leaf_node_t *>(data);
      for (auto it = leaf::begin(leaf); !(it == leaf::end(leaf)); ++it) {
        (*levels)[level].push_back(key_string((*it).first));
      }
    }
  }
  // Children are visited left to right, so nodes under different parents still append to their
  // shared level in key order.
  for (block_id_t child : children) {
    walk(buf_parent_t(&lock), child, level + 1, levels);
  }
}

// The keys of every level of the tree (index 0, the superblock, stays empty), each level in key order.
keys_by_level_t keys_by_level(tree_env_t *env) {
  // The superblock goes before its transaction.
  std::unique_ptr<txn_t> txn;
  // Locals are destroyed in reverse order of declaration, so sb has to be declared after txn.
  std::unique_ptr<real_superblock_t> sb;
  acquire_superblock_for_reading(env->conn(), false, &sb, &txn);
  // Starts with the empty slot for index 0. For a tree without a root this is the whole result.
  keys_by_level_t levels(1);
  const block_id_t root = sb->get_root_block_id();
  if (root != NULL_BLOCK_ID) {
    walk(sb->expose_buf(), root, 1, &levels);
  }
  return levels;
}

struct distribution_t {
  // Starts at -1 so that a count never filled in can't pass for the 0 of an empty tree.
  int64_t key_count = -1;
  std::vector<store_key_t> keys;
  bool superblock_released = false;
};

distribution_t distribution(tree_env_t *env, int depth_limit) {
  // The superblock goes before its transaction.
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> sb;
  acquire_superblock_for_reading(env->conn(), false, &sb, &txn);
  distribution_t result;
  btree_key_distribution(sb.get(), depth_limit, &result.key_count, &result.keys);
  // Must be read while sb is still alive: it records whether the call itself gave up the
  // superblock's lock, before the destructor could do so.
  result.superblock_released = sb->get()->empty();
  return result;
}

// Sorting makes the comparison independent of the order in which levels are reported. Duplicates
// are kept, so a key that is both a separator and a leaf key still counts twice.
std::vector<std::string> sorted_texts(const std::vector<store_key_t> &keys) {
  std::vector<std::string> texts;
  for (const store_key_t &key : keys) {
    texts.push_back(key.as_string());
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Inserts in a shuffled order set by the seed, then erases indexes 0, erase_every, 2 * erase_every
// and so on. With count 600 and erase_every 3, 200 keys go and 400 stay.
void fill(tree_env_t *env, int count, int key_size, int value_size, int erase_every, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) {
    order[i] = i;
  }
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    env->set(key_name(i, key_size), std::string(value_size, 'v'));
  }
  // Zero means no erasing; as a step it would keep the loop below from ending.
  if (erase_every > 0) {
    for (int i = 0; i < count; i += erase_every) {
      env->erase(key_name(i, key_size));
    }
  }
}

TEST(GetDistributionTest, DepthRulesAndCountsThatAddUp) {
  struct case_t {
    uint32_t sizer_block_size;
    int keys;
    int key_size;
    int value_size;
    int erase_every;
  };
  const case_t cases[] = {
      {512, 400, 40, 100, 0},
      {512, 600, 40, 100, 3},
      {1024, 1200, 7, 30, 0},
      {4096, 400, 7, 12, 0},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.sizer_block_size << ", " << c.keys << " keys, erase every "
                                    << c.erase_every);
    tree_options_t options;
    options.sizer_block_size = c.sizer_block_size;
    btree_test::with_tree(
        [&](tree_env_t *env) {
          fill(env, c.keys, c.key_size, c.value_size, c.erase_every, c.keys);
          const tree_shape_t shape = env->check_tree();
          // A failed ASSERT returns only from this lambda, so the loop can still go on to the next
          // case.
          ASSERT_EQ("", shape.problem);
          ASSERT_GE(shape.depth, 2);
          const keys_by_level_t levels = keys_by_level(env);
          ASSERT_EQ(static_cast<size_t>(shape.depth) + 1, levels.size());

          // The leaves hold exactly the model's keys.
          std::vector<std::string> model_keys;
          for (const auto &entry : env->model) {
            model_keys.push_back(entry.first);
          }
          EXPECT_EQ(model_keys, levels[shape.depth]);

          // Lives outside the limit loop because it accumulates: limit 1 adds the root's keys,
          // limit 2 adds those of the level below, and so on.
          std::vector<std::string> expected;
          // Runs from 0, which expects no keys, to one past the depth, which expects the same keys
          // as the depth itself. A tree of depth 3 is tried with limits 0 to 4.
          for (int limit = 0; limit <= shape.depth + 1; ++limit) {
            SCOPED_TRACE(testing::Message() << "depth limit " << limit);
            if (limit >= 1 && limit <= shape.depth) {
              expected.insert(expected.end(), levels[limit].begin(), levels[limit].end());
              std::sort(expected.begin(), expected.end());
            }
            const distribution_t got = distribution(env, limit);
            EXPECT_TRUE(got.superblock_released);
            // The count must be the full one at every limit, even at 0 where no keys are returned.
            EXPECT_EQ(static_cast<int64_t>(env->model.size()), got.key_count);
            EXPECT_EQ(env->population(), got.key_count);
            EXPECT_EQ(expected, sorted_texts(got.keys));
            // A node with n children adds n - 1 separators, which sums to leaves - 1 over the
            // whole tree. A root with 2 children of 3 leaves each gives 1 + 2 + 2 = 5 for 6
            // leaves.
            if (limit >= shape.depth) {
              // Every key once, and one separator between each two neighbouring leaves.
              EXPECT_EQ(env->model.size() + shape.leaves - 1, got.keys.size());
            }
          }
        },
        options);
  }
}

TEST(GetDistributionTest, EdgeCases) {
  struct case_t {
    const char *name;
    std::vector<std::string> keys;
    int depth_limit;
    // Asserted before the distribution is taken, so a case whose tree comes out with another
    // number of levels fails instead of quietly testing something else.
    int expected_depth;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i) {
    many.push_back(key_name(i));
  }
  const case_t cases[] = {
      {"empty tree", {}, 3, 0},
      {"one leaf", {"b", "c", "a"}, 1, 1},
      {"one leaf, depth limit 0", {"b", "c", "a"}, 0, 1},
      {"two levels, depth limit 1", many, 1, 2},
      {"two levels, depth limit 0", many, 0, 2},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    btree_test::with_tree([&](tree_env_t *env) {
      for (const std::string &key : c.keys) {
        env->set(key, std::string(40, 'v'));
      }
      const tree_shape_t shape = env->check_tree();
      ASSERT_EQ("", shape.problem);
      ASSERT_EQ(c.expected_depth, shape.depth);

      const distribution_t got = distribution(env, c.depth_limit);
      EXPECT_TRUE(got.superblock_released);
      EXPECT_EQ(static_cast<int64_t>(c.keys.size()), got.key_count);
      // Left unsorted on purpose: these cases return keys from at most one level, so their order
      // can be checked too. The one-leaf cases insert b, c, a and expect a, b, c.
      std::vector<std::string> texts;
      for (const store_key_t &key : got.keys) {
        texts.push_back(key.as_string());
      }
      if (c.depth_limit == 0 || c.keys.empty()) {
        EXPECT_TRUE(texts.empty());
      } else if (shape.depth == 1) {
        EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), texts);
      } else {
        // Only the root's separators, one fewer than its pairs, in key order.
        const keys_by_level_t levels = keys_by_level(env);
        EXPECT_EQ(levels[1], texts);
        // With two levels every leaf is a child of the root, so the leaf count is also the root's
        // pair count.
        EXPECT_EQ(shape.leaves - 1, texts.size());
      }
    });
  }
}

TEST(GetDistributionTest, MissingOrMalformedStatisticsBlockStopsTheProcess) {
  struct case_t {
    const char *name;
    bool with_stat_block;
    // Read only when with_stat_block is true; the 0 in the first case has no effect.
    uint32_t stat_block_size;
    // Quotes the text of the failing condition, so renaming a variable in that condition means
    // changing this string as well.
    const char *message;
  };
  const case_t cases[] = {
      {"no statistics block", false, 0, "Guarantee failed: [stat_block != nullptr]"},
      {"statistics block of 4 bytes", true, 4, "Guarantee failed: [sb_size == BTREE_STATBLOCK_SIZE]"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test_support::stops_with(
        [&] {
          tree_options_t options;
          options.with_stat_block = c.with_stat_block;
          btree_test::with_tree(
              [&](tree_env_t *env) {
                env->set("a", "1");
                // The block's scope ends the write transaction before distribution opens its own
                // read transaction. Destruction runs from the writer through both locks to txn.
                if (c.with_stat_block) {
                  const block_id_t stat_block_id = env->stat_block_id();
                  // The superblock goes before its transaction.
                  std::unique_ptr<txn_t> txn;
                  std::unique_ptr<real_superblock_t> sb;
                  acquire_superblock_for_writing(env->conn(), nullptr, 1, write_durability_t::soft, &sb, &txn);
                  buf_lock_t stat_block(buf_parent_t(txn.get()), stat_block_id, access_t::write);
                  buf_writer_t write(&stat_block);
                  // Called for the size it gives the block; the returned pointer is not needed.
                  write.get_data_write(c.stat_block_size);
                }
                // The result is dropped because the process is expected to stop inside this call.
                distribution(env, 1);
              },
              options);
        },
        c.message));
  }
}

}  // namespace get_distribution_test
}  // namespace
