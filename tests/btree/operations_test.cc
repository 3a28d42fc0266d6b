// The tree operations over a real cache: random changes against a std::map model with the nodes' own validation,
// the root's creation, split and removal, the delete modes, the statistics count, the detacher calls of splits,
// merges and levels, the deletion history that backfills rely on, the superblock hand-over and the profile events.

#include "btree/operations.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "btree/node.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "btree/superblock.hpp"
#include "datum/profile.hpp"
#include "runtime/threading.hpp"
#include "serializer/serializer.hpp"
#include "support/child_process.hpp"

namespace {
namespace operations_test {

using btree_test::key_buf_t;
using btree_test::tree_env_t;
using btree_test::tree_options_t;
using btree_test::tree_shape_t;
typedef tree_env_t::change_t change_t;

tree_options_t options_with_block_size(uint32_t sizer_block_size) {
  tree_options_t options;
  options.sizer_block_size = sizer_block_size;
  return options;
}

// The child ids of the root, or nothing when the root is a leaf or missing.
std::vector<block_id_t> root_children(tree_env_t *tree) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_reading(tree->conn(), false, &superblock, &txn);
  const block_id_t root_id = superblock->get_root_block_id();
  std::vector<block_id_t> children;
  if (root_id == NULL_BLOCK_ID) {
    return children;
  }
  buf_lock_t root(superblock->expose_buf(), root_id, access_t::read);
  buf_reader_t reader(&root);
  const void *data = reader.get_data_read();
  if (node::is_internal(data)) {
    const internal_node_t *internal = static_cast<const internal_node_t *>(data);
    for (int i = 0; i < internal->npairs; ++i) {
      children.push_back(internal_node::get_pair_by_index(tree->sizer()->block_size(), internal, i)->child_id);
    }
  }
  return children;
}

// Whether the block store's index still has the block.
bool store_has(tree_env_t *tree, block_id_t id) {
  on_thread_t thread_switcher(tree->cache_env()->store()->home_thread());
  return tree->cache_env()->serializer()->index_read(id).has();
}

// One entry of a leaf as visit_entries reports it.
struct entry_t {
  repli_timestamp_t timestamp;
  // Empty for a deletion entry.
  std::optional<std::string> value;
};

std::map<std::string, entry_t> entries_of(const value_sizer_t *sizer, const leaf_node_t *node,
                                          repli_timestamp_t recency) {
  std::map<std::string, entry_t> entries;
  auto record = [&](const btree_key_t *key, repli_timestamp_t timestamp, const void *value) {
    std::optional<std::string> v;
    if (value != nullptr) {
      v = test_value_sizer_t::read(value);
    }
    entries[store_key_t(key).as_string()] = entry_t{timestamp, v};
    return continue_bool_t::CONTINUE;
  };
  leaf::visit_entries(sizer, node, recency, record);
  return entries;
}

// The root leaf of a tree of one leaf: its bytes and recency.
struct leaf_image_t {
  std::string bytes;
  repli_timestamp_t recency;
  std::map<std::string, entry_t> entries;
};

leaf_image_t root_leaf_image(tree_env_t *tree) {
  leaf_image_t image;
  size_t leaves = 0;
  const tree_shape_t shape = tree->check_tree([&](const btree_test::leaf_visit_t &leaf) {
    ++leaves;
    image.bytes.assign(reinterpret_cast<const char *>(leaf.node), tree->sizer()->block_size().value());
    image.recency = leaf.recency;
    image.entries = entries_of(tree->sizer(), leaf.node, leaf.recency);
  });
  EXPECT_EQ("", shape.problem);
  EXPECT_EQ(1u, leaves);
  return image;
}

// A tree built by hand, for shapes that random changes reach only rarely or only with other block sizes: a leaf of
// entries, or an internal node of children with the keys between them (keys[i] the inclusive upper end of
// children[i]).
struct crafted_node_t {
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<crafted_node_t> children;
  std::vector<std::string> keys;
};

block_id_t build_node(tree_env_t *tree, buf_parent_t parent, const crafted_node_t &n) {
  buf_lock_t lock(parent, alt_create);
  const block_size_t block_size = tree->sizer()->block_size();
  if (n.children.empty()) {
    buf_writer_t writer(&lock);
    leaf_node_t *leaf_node = static_cast<leaf_node_t *>(writer.get_data_write());
    leaf::init(tree->sizer(), leaf_node);
    for (const auto &entry : n.entries) {
      const std::string stored = test_value_sizer_t::make(entry.second);
      leaf::insert(tree->sizer(), leaf_node, key_buf_t(entry.first).get(), stored.data(), repli_timestamp_t{0},
                   repli_timestamp_t{0});
      tree->model[entry.first] = entry.second;
    }
    return lock.block_id();
  }
  std::vector<block_id_t> ids;
  for (const crafted_node_t &child : n.children) ids.push_back(build_node(tree, buf_parent_t(&lock), child));
  buf_writer_t writer(&lock);
  internal_node_t *internal = static_cast<internal_node_t *>(writer.get_data_write());
  internal_node::init(block_size, internal);
  if (ids.size() == 1) {
    // Two pairs for the one child, then the first goes.
    internal_node::insert(block_size, internal, store_key_t(), ids[0], ids[0]);
    internal_node::remove(block_size, internal, store_key_t());
  }
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    internal_node::insert(block_size, internal, store_key_t(n.keys[i]), ids[i], ids[i + 1]);
  }
  return lock.block_id();
}

// Replaces the empty tree with the crafted one (the tree must have no statistics block).
void build_tree(tree_env_t *tree, const crafted_node_t &root) {
  txn_t txn(tree->conn(), write_durability_t::soft, 1);
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock(&txn, access_t::write, &superblock);
  ASSERT_EQ(NULL_BLOCK_ID, superblock->get_root_block_id());
  superblock->set_root_block_id(build_node(tree, superblock->expose_buf(), root));
}

crafted_node_t leaf_of(const std::vector<std::string> &keys, const std::string &value = "v") {
  crafted_node_t n;
  for (const std::string &key : keys) n.entries.emplace_back(key, value);
  return n;
}

crafted_node_t internal_of(const std::vector<crafted_node_t> &children, const std::vector<std::string> &keys) {
  crafted_node_t n;
  n.children = children;
  n.keys = keys;
  return n;
}

tree_options_t without_stat_block() {
  tree_options_t options;
  options.with_stat_block = false;
  return options;
}

// ---- Random changes against the model.

struct random_case_t {
  const char *name;
  uint32_t sizer_block_size;
  int min_key_size, max_key_size;
  int min_value_size, max_value_size;
  // Keys are drawn from this many; the first is the empty key and the second the greatest key.
  int key_space;
  // The depth the tree must reach.
  int min_depth;
  // Whether deleting every key brings the tree back to one leaf: not when leaves never count as underfull (1024-byte
  // blocks), nor when long keys in small blocks make internal nodes of one pair, which are not rebalanced.
  bool shrinks;
};

std::ostream &operator<<(std::ostream &os, const random_case_t &c) { return os << c.name; }

class key_maker_t {
 public:
  explicit key_maker_t(const random_case_t &c) : case_(c) {}

  std::string key(int index) const {
    if (index == 0) {
      return std::string();
    }
    if (index == 1) {
      return store_key_t::max().as_string();
    }
    // A prefix that spreads the keys over the key order, then filler up to a length that depends on the index.
    std::mt19937 rng(static_cast<uint32_t>(index));
    const int size = case_.min_key_size + static_cast<int>(rng() % (case_.max_key_size - case_.min_key_size + 1));
    std::string key = std::to_string(rng() % 1000000) + "/" + std::to_string(index) + "/";
    while (static_cast<int>(key.size()) < size) key.push_back(static_cast<char>('a' + rng() % 26));
    key.resize(size);
    // Keys cut short may collide: the index itself decides them.
    return key.size() < 8 ? std::string(1, static_cast<char>(index % 256)) + std::to_string(index) : key;
  }

  std::string value(std::mt19937 *rng) const {
    const int size =
        case_.min_value_size + static_cast<int>((*rng)() % (case_.max_value_size - case_.min_value_size + 1));
    std::string value(size, '\0');
    for (char &c : value) c = static_cast<char>((*rng)());
    return value;
  }

 private:
  random_case_t case_;
};

class BtreeRandomChangesTest : public testing::TestWithParam<random_case_t> {};

TEST_P(BtreeRandomChangesTest, AgreesWithTheModel) {
  const random_case_t c = GetParam();
  btree_test::with_tree(
      [&](tree_env_t *tree) {
        const key_maker_t maker(c);
        std::mt19937 rng(20261215 + c.sizer_block_size + c.max_key_size);
        uint64_t now = 1;
        int max_depth = 0;
        size_t single_pair_nodes = 0;
        auto check_everything = [&] {
          const tree_shape_t shape = tree->check_tree();
          max_depth = std::max(max_depth, shape.depth);
          single_pair_nodes = std::max(single_pair_nodes, shape.single_pair_internal_nodes);
          return tree->check_against_model();
        };
        // Phases: growing (mostly sets), churning (half and half), shrinking (mostly deletions).
        const int set_percent[] = {85, 50, 15};
        for (int phase = 0; phase < 3; ++phase) {
          const int batches = phase == 1 ? 40 : 80;
          for (int b = 0; b < batches; ++b) {
            std::vector<change_t> changes;
            const int count = 1 + static_cast<int>(rng() % (c.key_space / 25));
            for (int i = 0; i < count; ++i) {
              change_t change;
              change.key = maker.key(static_cast<int>(rng() % c.key_space));
              change.timestamp = repli_timestamp_t{now++};
              if (static_cast<int>(rng() % 100) < set_percent[phase]) {
                change.value = maker.value(&rng);
              } else {
                const delete_mode_t modes[] = {delete_mode_t::regular, delete_mode_t::erase,
                                               delete_mode_t::force_deletion_entry};
                change.mode = modes[rng() % 3];
              }
              changes.push_back(change);
            }
            // Whether each key had a value, as the model says at the moment of its change.
            std::map<std::string, std::string> before = tree->model;
            const std::vector<bool> had = tree->apply(changes);
            for (size_t i = 0; i < changes.size(); ++i) {
              ASSERT_EQ(before.count(changes[i].key) == 1, had[i]) << "change " << i << " of batch " << b;
              if (changes[i].value.has_value()) {
                before[changes[i].key] = *changes[i].value;
              } else {
                before.erase(changes[i].key);
              }
            }
            for (int probe = 0; probe < 8; ++probe) {
              const std::string key = maker.key(static_cast<int>(rng() % c.key_space));
              const auto it = tree->model.find(key);
              const std::optional<std::string> expected =
                  it == tree->model.end() ? std::nullopt : std::optional<std::string>(it->second);
              ASSERT_EQ(expected, tree->lookup(key)) << store_key_t(key).to_quoted_string();
            }
            if (b % 10 == 9) {
              ASSERT_TRUE(check_everything()) << "phase " << phase << ", batch " << b;
            }
          }
        }
        EXPECT_GE(max_depth, c.min_depth);

        // Deleting every key leaves an empty root leaf.
        std::vector<change_t> changes;
        for (const auto &entry : tree->model) {
          changes.push_back(change_t{entry.first, std::nullopt, repli_timestamp_t{now++}, delete_mode_t::regular});
        }
        tree->apply(changes);
        ASSERT_TRUE(check_everything());
        const tree_shape_t shape = tree->check_tree();
        if (c.shrinks) {
          EXPECT_EQ(1, shape.depth);
        }
        EXPECT_EQ(0u, shape.entries.size());
        EXPECT_EQ(0, tree->population());
        RecordProperty("max_depth", max_depth);
        RecordProperty("single_pair_internal_nodes", static_cast<int>(single_pair_nodes));
      },
      options_with_block_size(c.sizer_block_size));
}

// Small sizer blocks make small nodes: at 1024 bytes leaves never count as underfull, at 1536 and 2048 internal
// nodes do; large entries against small blocks make leaves of very few entries, which levelling must leave
// non-empty.
INSTANTIATE_TEST_SUITE_P(
    Trees, BtreeRandomChangesTest,
    testing::Values(random_case_t{"long_keys_small_values", 4096, 150, 250, 0, 10, 3000, 3, true},
                    random_case_t{"short_keys_largest_values", 4096, 8, 16, 200, 255, 1500, 2, true},
                    random_case_t{"mixed_sizes", 4096, 1, 250, 0, 255, 2500, 3, true},
                    random_case_t{"small_blocks_1024", 1024, 8, 100, 0, 100, 1500, 4, false},
                    random_case_t{"small_blocks_1536", 1536, 8, 120, 0, 120, 2000, 3, false},
                    random_case_t{"small_blocks_2048", 2048, 8, 60, 0, 50, 2000, 3, true}),
    [](const testing::TestParamInfo<random_case_t> &info) { return std::string(info.param.name); });

// ---- The root.

TEST(BtreeOperationsTest, RootIsCreatedSplitAndRemoved) {
  btree_test::with_tree([](tree_env_t *tree) {
    EXPECT_EQ(NULL_BLOCK_ID, tree->root_block_id());
    EXPECT_EQ(std::nullopt, tree->lookup("a"));
    EXPECT_EQ(0, tree->check_tree().depth);

    // The first key makes a root leaf that the superblock names.
    tree->set("key0000", "first");
    const block_id_t first_root = tree->root_block_id();
    ASSERT_NE(NULL_BLOCK_ID, first_root);
    EXPECT_TRUE(root_children(tree).empty());
    EXPECT_EQ(1, tree->check_tree().depth);
    EXPECT_EQ("first", tree->lookup("key0000"));

    // Filling the root leaf splits it: a new internal root with two children, the old root one of them.
    std::mt19937 rng(7);
    int n = 1;
    for (; tree->root_block_id() == first_root; ++n) {
      ASSERT_LT(n, 1000);
      tree->set("key" + std::to_string(1000 + rng() % 9000), std::string(40, 'x'));
    }
    const block_id_t new_root = tree->root_block_id();
    const std::vector<block_id_t> children = root_children(tree);
    ASSERT_EQ(2u, children.size());
    EXPECT_TRUE(children[0] == first_root || children[1] == first_root);
    EXPECT_EQ(2, tree->check_tree().depth);
    ASSERT_TRUE(tree->check_against_model());

    // Deleting keys until the root's two children merge removes the root: the merged child is the root, and the
    // old root block and the merged-away child leave the store.
    std::vector<std::string> keys;
    for (const auto &entry : tree->model) keys.push_back(entry.first);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (const std::string &key : keys) {
      ASSERT_EQ(new_root, tree->root_block_id());
      tree->erase(key, repli_timestamp_t{0}, delete_mode_t::regular, write_durability_t::hard);
      if (tree->root_block_id() != new_root) {
        break;
      }
    }
    const block_id_t merged_root = tree->root_block_id();
    EXPECT_EQ(children[1], merged_root);
    EXPECT_TRUE(root_children(tree).empty());
    EXPECT_FALSE(store_has(tree, new_root));
    EXPECT_FALSE(store_has(tree, children[0]));
    EXPECT_TRUE(store_has(tree, merged_root));
    EXPECT_EQ(1, tree->check_tree().depth);
    EXPECT_TRUE(tree->check_against_model());
  });
}

// Internal nodes of one pair come of splits and levels with small blocks. The internal merge and level place a node
// in its parent by its first key, which for such a node is the +infinity key; the tree leaves those nodes as they
// are, gives the child of a one-pair parent no sibling, and removes only a root that is left with one child (a
// parent further down keeps its one pair).
TEST(BtreeOperationsTest, SinglePairInternalNodesStaySound) {
  btree_test::with_tree(
      [](tree_env_t *tree) {
        // X and B have two children, A one: all three are underfull.
        build_tree(tree, internal_of({internal_of({leaf_of({"a", "b"}), leaf_of({"d", "e"})}, {"b"}),
                                      internal_of({leaf_of({"g", "h", "k"})}, {}),
                                      internal_of({leaf_of({"n", "o"}), leaf_of({"s", "t"})}, {"o"})},
                                     {"f", "m"}));
        const block_id_t root = tree->root_block_id();
        auto single_pair_nodes = [&] {
          const tree_shape_t shape = tree->check_tree();
          EXPECT_EQ("", shape.problem);
          EXPECT_EQ(3, shape.depth);
          return shape.single_pair_internal_nodes;
        };
        ASSERT_EQ(1u, single_pair_nodes());
        ASSERT_TRUE(tree->check_against_model());

        // A leaf below A: A comes after its sibling X, which its first key would not tell; the leaf has no sibling.
        tree->erase("h");
        EXPECT_EQ(1u, single_pair_nodes());
        // Through B, whose sibling is A; B's two leaves merge and B keeps one pair.
        tree->erase("n");
        EXPECT_EQ(2u, single_pair_nodes());
        // Through X, whose sibling is A; the same for X.
        tree->erase("a");
        EXPECT_EQ(3u, single_pair_nodes());
        EXPECT_EQ(root, tree->root_block_id());
        ASSERT_TRUE(tree->check_against_model());

        // Random changes over all of it: leaves below one-pair nodes split and the nodes grow again.
        std::mt19937 rng(5);
        for (int batch = 0; batch < 60; ++batch) {
          std::vector<change_t> changes;
          for (int i = 0; i < 10; ++i) {
            const std::string key = std::string(1, static_cast<char>('a' + rng() % 26)) + std::to_string(rng() % 40);
            if (rng() % 100 < (batch < 30 ? 80 : 20)) {
              changes.push_back(change_t{key, std::string(rng() % 200, 'w')});
            } else {
              changes.push_back(change_t{key, std::nullopt});
            }
          }
          tree->apply(changes);
          ASSERT_TRUE(tree->check_against_model()) << "batch " << batch;
        }
      },
      without_stat_block());
}

// A leaf left empty next to a sibling of three entries of the largest size (not underfull at 1551 bytes of
// mandatory cost) is levelled: two of the three move, one stays. The run stops once the leaf is the heavier one, so
// the sibling keeps one entry, and the tree must stay whole.
TEST(BtreeOperationsTest, LevelAgainstASiblingOfFewLargeEntries) {
  const test_support::child_result_t result = test_support::run_in_child([] {
    btree_test::with_tree(
        [](tree_env_t *tree) {
          const std::string large_value(255, 'L');
          crafted_node_t right;
          for (char c : {'1', '2', '3'}) right.entries.emplace_back(std::string(249, 'z') + c, large_value);
          build_tree(tree, internal_of({leaf_of({"a"}), right}, {"a"}));
          tree->erase("a", repli_timestamp_t{1}, delete_mode_t::erase);
          if (!tree->check_against_model()) {
            exit(2);
          }
        },
        without_stat_block());
  });
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.err;
}

// ---- Deletions, reads of absent keys and the statistics count.

TEST(BtreeOperationsTest, DeleteModes) {
  struct case_t {
    const char *name;
    bool key_present;
    delete_mode_t mode;
    // What the leaf holds for the key afterwards: nothing, or a deletion entry at the deletion's timestamp.
    bool deletion_entry;
    // Whether the leaf's recency becomes the deletion's timestamp.
    bool recency_raised;
  };
  const case_t cases[] = {
      {"regular of an absent key", false, delete_mode_t::regular, false, false},
      {"erase of an absent key", false, delete_mode_t::erase, false, false},
      {"forced entry of an absent key", false, delete_mode_t::force_deletion_entry, true, true},
      {"regular of a present key", true, delete_mode_t::regular, true, true},
      {"erase of a present key", true, delete_mode_t::erase, false, false},
      {"forced entry of a present key", true, delete_mode_t::force_deletion_entry, true, true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    btree_test::with_tree([&](tree_env_t *tree) {
      tree->set("a", "1", repli_timestamp_t{10});
      tree->set("c", "3", repli_timestamp_t{20});
      if (c.key_present) {
        tree->set("b", "2", repli_timestamp_t{30});
      }
      const leaf_image_t before = root_leaf_image(tree);
      const int64_t population_before = tree->population();

      EXPECT_EQ(c.key_present, tree->erase("b", repli_timestamp_t{100}, c.mode));

      const leaf_image_t after = root_leaf_image(tree);
      EXPECT_EQ(population_before - (c.key_present ? 1 : 0), tree->population());
      EXPECT_EQ(std::nullopt, tree->lookup("b"));
      EXPECT_EQ(c.recency_raised ? repli_timestamp_t{100} : before.recency, after.recency);
      if (c.deletion_entry) {
        ASSERT_EQ(1u, after.entries.count("b"));
        EXPECT_EQ(std::nullopt, after.entries.at("b").value);
        EXPECT_EQ(repli_timestamp_t{100}, after.entries.at("b").timestamp);
      } else {
        EXPECT_EQ(0u, after.entries.count("b"));
      }
      if (!c.key_present && !c.deletion_entry) {
        // Nothing at all changed in the leaf.
        EXPECT_EQ(before.bytes, after.bytes);
      }
      EXPECT_TRUE(tree->check_against_model());
    });
  }
}

TEST(BtreeOperationsTest, ReadOfAnAbsentKeyLeavesTheLocationEmpty) {
  btree_test::with_tree([](tree_env_t *tree) {
    auto read = [&](const std::string &key, leaf_location_t *location) {
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      acquire_superblock_for_reading(tree->conn(), false, &superblock, &txn);
      const key_buf_t key_buf(key);
      btree_find_leaf_for_read(tree->sizer(), superblock.get(), key_buf.get(), location, tree->stats(), nullptr);
      // The superblock is given up in every case.
      EXPECT_TRUE(superblock->get()->empty());
    };
    auto expect_empty = [](const leaf_location_t &location) {
      EXPECT_TRUE(location.leaf_lock.empty());
      EXPECT_TRUE(location.parent_lock.empty());
      EXPECT_FALSE(location.had_live_value);
      EXPECT_EQ(nullptr, location.value);
    };
    {
      SCOPED_TRACE("a tree without a root");
      leaf_location_t location;
      read("a", &location);
      expect_empty(location);
    }
    for (int i = 0; i < 400; ++i) tree->set("key" + std::to_string(i), std::string(60, 'v'));
    tree->erase("key7", repli_timestamp_t{5}, delete_mode_t::regular);
    tree->erase("key8", repli_timestamp_t{6}, delete_mode_t::force_deletion_entry);
    ASSERT_GE(tree->check_tree().depth, 2);
    for (const char *absent : {"", "a", "key7", "key8", "key", "zzz"}) {
      SCOPED_TRACE(absent);
      leaf_location_t location;
      read(absent, &location);
      expect_empty(location);
    }
    leaf_location_t location;
    read("key9", &location);
    EXPECT_FALSE(location.leaf_lock.empty());
    EXPECT_TRUE(location.had_live_value);
    ASSERT_NE(nullptr, location.value);
    EXPECT_EQ(std::string(60, 'v'), test_value_sizer_t::read(location.value.get()));
    // Every read is counted.
    EXPECT_EQ(8, tree->stats()->pm_total_keys_read.get());
  });
}

TEST(BtreeOperationsTest, StatisticsCountFollowsTheKeys) {
  struct step_t {
    const char *key;
    // Null for a deletion in the mode.
    const char *value;
    delete_mode_t mode;
    bool had_value;
    int64_t population;
  };
  const step_t steps[] = {
      {"a", "1", delete_mode_t::regular, false, 1},     {"a", "2", delete_mode_t::regular, true, 1},
      {"b", "1", delete_mode_t::regular, false, 2},     {"a", nullptr, delete_mode_t::regular, true, 1},
      {"a", nullptr, delete_mode_t::regular, false, 1}, {"c", nullptr, delete_mode_t::force_deletion_entry, false, 1},
      {"c", nullptr, delete_mode_t::erase, false, 1},   {"b", nullptr, delete_mode_t::erase, true, 0},
      {"b", "3", delete_mode_t::regular, false, 1},     {"b", nullptr, delete_mode_t::force_deletion_entry, true, 0},
  };
  btree_test::with_tree([&](tree_env_t *tree) {
    EXPECT_EQ(0, tree->population());
    uint64_t now = 1;
    for (const step_t &step : steps) {
      SCOPED_TRACE(testing::Message() << "step " << now);
      const bool had = step.value != nullptr ? tree->set(step.key, step.value, repli_timestamp_t{now})
                                             : tree->erase(step.key, repli_timestamp_t{now}, step.mode);
      ++now;
      EXPECT_EQ(step.had_value, had);
      EXPECT_EQ(step.population, tree->population());
    }
    EXPECT_TRUE(tree->check_against_model());
  });

  // A tree without a statistics block works the same.
  tree_options_t options;
  options.with_stat_block = false;
  btree_test::with_tree(
      [&](tree_env_t *tree) {
        EXPECT_EQ(NULL_BLOCK_ID, tree->stat_block_id());
        for (const step_t &step : steps) {
          if (step.value != nullptr) {
            tree->set(step.key, step.value);
          } else {
            tree->erase(step.key, repli_timestamp_t{0}, step.mode);
          }
        }
        EXPECT_TRUE(tree->check_against_model());
      },
      options);
}

// ---- The detacher.

// Every live value that changes leaf block in a change, other than the changed key's own, must have been detached
// once from the leaf it left; the changed key's old value may be detached too (when it moved before it was
// replaced).
TEST(BtreeOperationsTest, DetacherSeesEveryValueThatLeavesALeaf) {
  btree_test::with_tree([](tree_env_t *tree) {
    btree_test::recording_detacher_t detacher;
    tree->detacher = &detacher;
    auto placement = [&] {
      std::map<std::string, std::pair<block_id_t, std::string>> where;
      const tree_shape_t shape = tree->check_tree([&](const btree_test::leaf_visit_t &leaf) {
        for (leaf::iterator it = leaf::begin(leaf.node); !(it == leaf::end(leaf.node)); ++it) {
          where[store_key_t((*it).first).as_string()] =
              std::make_pair(leaf.lock->block_id(), test_value_sizer_t::read((*it).second));
        }
      });
      EXPECT_EQ("", shape.problem);
      return where;
    };

    std::mt19937 rng(99);
    uint64_t version = 0;
    size_t moved_total = 0, moved_from_deleted_blocks = 0, moved_from_kept_blocks = 0;
    auto before = placement();
    for (int step = 0; step < 1400; ++step) {
      // Grow, then shrink, so that splits, merges and levels all happen.
      const bool grow = step < 600 ? rng() % 100 < 80 : rng() % 100 < 10;
      const int n = static_cast<int>(rng() % 600);
      const std::string key = "k" + std::to_string(n) + std::string(20 + n * 37 % 100, 'p');
      detacher.calls.clear();
      if (grow) {
        tree->set(key, std::to_string(++version) + std::string(rng() % 50, 'v'));
      } else {
        tree->erase(key, repli_timestamp_t{0}, rng() % 2 == 0 ? delete_mode_t::regular : delete_mode_t::erase);
      }
      const auto after = placement();

      std::multiset<std::pair<block_id_t, std::string>> expected, optional, called;
      std::set<block_id_t> blocks_after;
      for (const auto &entry : after) blocks_after.insert(entry.second.first);
      for (const auto &entry : before) {
        const auto it = after.find(entry.first);
        if (entry.first == key) {
          optional.insert(entry.second);
        } else if (it != after.end() && it->second.first != entry.second.first) {
          expected.insert(entry.second);
          ++moved_total;
          ++(blocks_after.count(entry.second.first) == 0 ? moved_from_deleted_blocks : moved_from_kept_blocks);
        }
      }
      for (const auto &call : detacher.calls) called.insert(std::make_pair(call.parent_block, call.value));
      for (const auto &o : optional) {
        const auto it = called.find(o);
        if (it != called.end())
          called.erase(it);
      }
      ASSERT_EQ(expected, called) << "step " << step;
      before = after;
    }
    // Splits and levels move values out of leaves that stay, merges out of leaves that go.
    EXPECT_GT(moved_from_kept_blocks, 100u);
    EXPECT_GT(moved_from_deleted_blocks, 10u);
    EXPECT_EQ(moved_total, moved_from_kept_blocks + moved_from_deleted_blocks);
    EXPECT_TRUE(tree->check_against_model());
  });
}

// ---- Deletion history for backfills.

// After random changes with increasing timestamps, every leaf holds, for every key of its range whose last change
// is at or after the leaf's deletion cutpoint, an entry of that change (a live entry with the current value, or a
// deletion entry) with a timestamp at or after the change's; and its recency is at least every such change's. So a
// backfill since any T at or after the cutpoint finds every change made since T.
TEST(BtreeOperationsTest, LeavesKeepTheHistoryThatBackfillsNeed) {
  struct last_change_t {
    repli_timestamp_t timestamp;
    bool deleted;
  };
  struct case_t {
    uint32_t sizer_block_size;
    int key_space;
  };
  for (const case_t &c : {case_t{4096, 900}, case_t{1536, 500}}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << c.sizer_block_size);
    btree_test::with_tree(
        [&](tree_env_t *tree) {
          std::map<std::string, last_change_t> last_change;
          std::mt19937 rng(c.sizer_block_size);
          uint64_t now = 1;
          size_t keys_checked = 0;
          auto key_of = [&](int i) { return "key" + std::to_string(i) + std::string(i % 40, '-'); };

          auto check_history = [&] {
            const tree_shape_t shape = tree->check_tree([&](const btree_test::leaf_visit_t &leaf) {
              const repli_timestamp_t cut = leaf::deletion_cutpoint_timestamp(tree->sizer(), leaf.node, leaf.recency);
              const std::map<std::string, entry_t> entries = entries_of(tree->sizer(), leaf.node, leaf.recency);
              auto lo = leaf.left_exclusive.has_value() ? last_change.upper_bound(leaf.left_exclusive->as_string())
                                                        : last_change.begin();
              for (auto it = lo; it != last_change.end(); ++it) {
                const store_key_t key(it->first);
                if (leaf.right_inclusive.has_value() && *leaf.right_inclusive < key) {
                  break;
                }
                EXPECT_GE(leaf.recency, it->second.timestamp) << key.to_quoted_string();
                const auto entry = entries.find(it->first);
                if (entry != entries.end()) {
                  EXPECT_GE(entry->second.timestamp, it->second.timestamp) << key.to_quoted_string();
                  EXPECT_EQ(it->second.deleted, !entry->second.value.has_value()) << key.to_quoted_string();
                }
                for (const repli_timestamp_t since :
                     {cut, repli_timestamp_t{(cut.value + leaf.recency.value) / 2}, leaf.recency}) {
                  if (since < cut || it->second.timestamp < since) {
                    continue;
                  }
                  ++keys_checked;
                  ASSERT_NE(entries.end(), entry)
                      << key.to_quoted_string() << " changed at " << it->second.timestamp.value << ", since "
                      << since.value << ", cutpoint " << cut.value;
                  EXPECT_GE(entry->second.timestamp, since);
                }
              }
            });
            EXPECT_EQ("", shape.problem);
            return shape;
          };

          int max_depth = 0;
          for (int batch = 0; batch < 240; ++batch) {
            const bool growing = batch < 100;
            std::vector<change_t> changes;
            const int count = 1 + static_cast<int>(rng() % 30);
            for (int i = 0; i < count; ++i) {
              const std::string key = key_of(static_cast<int>(rng() % c.key_space));
              const repli_timestamp_t timestamp{now++};
              const int dice = static_cast<int>(rng() % 100);
              if (dice < (growing ? 75 : 35)) {
                changes.push_back(change_t{key, std::string(rng() % 80, 'v') + std::to_string(now), timestamp,
                                           delete_mode_t::regular});
                last_change[key] = last_change_t{timestamp, false};
              } else if (dice < 97) {
                // A regular deletion is a change only when the key has a value.
                changes.push_back(change_t{key, std::nullopt, timestamp, delete_mode_t::regular});
                if (last_change.count(key) != 0 && !last_change[key].deleted) {
                  last_change[key] = last_change_t{timestamp, true};
                }
              } else {
                changes.push_back(change_t{key, std::nullopt, timestamp, delete_mode_t::force_deletion_entry});
                last_change[key] = last_change_t{timestamp, true};
              }
            }
            tree->apply(changes);
            if (batch % 20 == 19) {
              max_depth = std::max(max_depth, check_history().depth);
              ASSERT_FALSE(HasFailure()) << "batch " << batch;
            }
          }
          EXPECT_GE(max_depth, 2);
          EXPECT_GT(keys_checked, 1000u);
          EXPECT_TRUE(tree->check_against_model());
        },
        options_with_block_size(c.sizer_block_size));
  }
}

// ---- The superblock and the profile.

TEST(BtreeOperationsTest, SuperblockIsHandedBackOnceBelowTheRootsChildren) {
  btree_test::with_tree([](tree_env_t *tree) {
    // Depth 1, 2, 3: the superblock stays with the location until it dies for a leaf that is the root or its
    // child, and is handed back during the descent below that.
    for (int depth = 1; depth <= 3; ++depth) {
      SCOPED_TRACE(depth);
      for (int i = 0; tree->check_tree().depth < depth; ++i) {
        tree->set(std::string(200, 'k') + std::to_string(i), "v");
      }
      txn_t txn(tree->conn(), write_durability_t::soft, 1);
      std::unique_ptr<real_superblock_t> superblock;
      acquire_superblock(&txn, access_t::write, &superblock);
      promise_t<superblock_t *> pass_back;
      {
        const key_buf_t key(std::string(200, 'k') + "0");
        leaf_location_t location;
        btree_find_leaf_for_write(tree->sizer(), superblock.get(), key.get(), repli_timestamp_t{0}, tree->detacher,
                                  &location, nullptr, &pass_back);
        EXPECT_EQ(depth > 2, pass_back.is_pulsed());
        EXPECT_EQ(depth > 2 ? nullptr : superblock.get(), location.superblock);
        EXPECT_EQ(depth == 1, location.parent_lock.empty());
        EXPECT_FALSE(location.leaf_lock.empty());
      }
      ASSERT_TRUE(pass_back.is_pulsed());
      EXPECT_EQ(superblock.get(), pass_back.assert_get_value());
      EXPECT_FALSE(superblock->get()->empty());
    }
  });
}

TEST(BtreeOperationsTest, DescentsRecordProfileEvents) {
  btree_test::with_tree([](tree_env_t *tree) {
    for (int i = 0; tree->check_tree().depth < 3; ++i) tree->set(std::string(200, 'k') + std::to_string(i), "v");
    auto count_starts = [](profile::trace_t *trace) {
      std::map<std::string, int> starts;
      for (const profile::event_t &event : *trace->get_event_log()) {
        if (const profile::start_t *start = std::get_if<profile::start_t>(&event))
          ++starts[start->description];
      }
      return starts;
    };
    const key_buf_t key(std::string(200, 'k') + "1");
    {
      profile::trace_t trace;
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      acquire_superblock_for_reading(tree->conn(), false, &superblock, &txn);
      leaf_location_t location;
      btree_find_leaf_for_read(tree->sizer(), superblock.get(), key.get(), &location, tree->stats(), &trace);
      EXPECT_EQ((std::map<std::string, int>{{"Acquire a block for read.", 3}}), count_starts(&trace));
    }
    {
      profile::trace_t trace;
      txn_t txn(tree->conn(), write_durability_t::soft, 1);
      std::unique_ptr<real_superblock_t> superblock;
      acquire_superblock(&txn, access_t::write, &superblock);
      leaf_location_t location;
      btree_find_leaf_for_write(tree->sizer(), superblock.get(), key.get(), repli_timestamp_t{0}, tree->detacher,
                                &location, &trace);
      EXPECT_EQ((std::map<std::string, int>{{"Acquiring block for write.", 1},
                                            {"Perhaps split node.", 2},
                                            {"Perhaps merge nodes.", 2},
                                            {"Acquire a block for write.", 2}}),
                count_starts(&trace));
    }
  });
}

}  // namespace operations_test
}  // namespace
