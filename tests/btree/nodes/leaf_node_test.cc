// The leaf node: its byte layout built through the operations, lookups and changes, the kept history of timestamps
// and deletions, split, merge and level with their thresholds, validation under random changes against a model,
// and corrupt leaves.

#include "btree/nodes/leaf_node.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "btree/key_helpers.hpp"
#include "btree/test_value_sizer.hpp"
#include "support/child_process.hpp"

namespace {
namespace leaf_node_test {

using btree_test::key_string;

constexpr int V = 4088;

// A key in its node form.
struct key_t_ {
  explicit key_t_(const std::string &s) : bytes(std::string(1, static_cast<char>(s.size())) + s) {}
  const btree_key_t *get() const { return reinterpret_cast<const btree_key_t *>(bytes.data()); }
  std::string bytes;
};

struct leaf_buf_t {
  leaf_buf_t() : words(V / 2, 0) {}
  leaf_node_t *node() { return reinterpret_cast<leaf_node_t *>(words.data()); }
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words.data()); }
  std::vector<uint16_t> words;
};

class LeafNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { leaf::init(&sizer_, node()); }
  leaf_node_t *node() { return buf_.node(); }

  void insert(const std::string &k, const std::string &v, uint64_t t, uint64_t max = 0) {
    key_t_ key(k);
    std::string value = test_value_sizer_t::make(v);
    ASSERT_FALSE(leaf::is_full(&sizer_, node(), key.get(), value.data()));
    leaf::insert(&sizer_, node(), key.get(), value.data(), repli_timestamp_t{t}, repli_timestamp_t{max});
    expect_valid();
  }
  void remove(const std::string &k, uint64_t t, uint64_t max = 0) {
    leaf::remove(&sizer_, node(), key_t_(k).get(), repli_timestamp_t{t}, repli_timestamp_t{max});
    expect_valid();
  }
  std::optional<std::string> lookup(const std::string &k) {
    uint8_t value[256];
    if (!leaf::lookup(&sizer_, node(), key_t_(k).get(), value)) {
      return std::nullopt;
    }
    return test_value_sizer_t::read(value);
  }
  void expect_valid() {
    std::string msg;
    EXPECT_TRUE(leaf::validate(&sizer_, node(), nullptr, nullptr, nullptr, &msg)) << msg;
  }
  // (key or "-key" for a deletion, timestamp) of every entry, newest first.
  std::vector<std::pair<std::string, uint64_t>> entries(uint64_t recency = 0) {
    std::vector<std::pair<std::string, uint64_t>> out;
    leaf::visit_entries(&sizer_, node(), repli_timestamp_t{recency},
                        [&](const btree_key_t *key, repli_timestamp_t t, const void *value) {
                          out.emplace_back((value == nullptr ? "-" : "") + key_string(key), t.value);
                          return continue_bool_t::CONTINUE;
                        });
    return out;
  }

  test_value_sizer_t sizer_;
  leaf_buf_t buf_;
};

// An expected node image: header fields, offsets and bytes placed at offsets.
struct image_t {
  image_t(int num_pairs, int live_size, int frontmost, int cut, std::vector<uint16_t> offsets) {
    memcpy(b.bytes(), "tstl", 4);
    leaf_node_t *n = b.node();
    n->num_pairs = num_pairs;
    n->live_size = live_size;
    n->frontmost = frontmost;
    n->tstamp_cutpoint = cut;
    for (size_t i = 0; i < offsets.size(); ++i) {
      n->pair_offsets[i] = offsets[i];
    }
  }
  int put_tstamp(int offset, uint64_t t) {
    memcpy(b.bytes() + offset, &t, 8);
    return offset + 8;
  }
  int put_live(int offset, const std::string &k, const std::string &v) {
    std::string e = std::string(1, char(k.size())) + k + test_value_sizer_t::make(v);
    memcpy(b.bytes() + offset, e.data(), e.size());
    return offset + e.size();
  }
  int put_deletion(int offset, const std::string &k) {
    std::string e = std::string(1, '\xFF') + std::string(1, char(k.size())) + k;
    memcpy(b.bytes() + offset, e.data(), e.size());
    return offset + e.size();
  }
  int put_bytes(int offset, const std::string &e) {
    memcpy(b.bytes() + offset, e.data(), e.size());
    return offset + e.size();
  }
  leaf_buf_t b;
};

// Compares the used parts of two leaves: header, offsets and entry area.
void expect_same_image(leaf_buf_t &actual, image_t &expected) {
  leaf_node_t *a = actual.node();
  leaf_node_t *e = expected.b.node();
  ASSERT_EQ(0, memcmp(a, e, 12 + 2 * e->num_pairs)) << "header or offsets differ";
  EXPECT_EQ(0, memcmp(actual.bytes() + e->frontmost, expected.b.bytes() + e->frontmost, V - e->frontmost))
      << "entries differ";
}

TEST_F(LeafNodeTest, EmptyLeafAndFirstInsertionLayout) {
  image_t empty(0, 0, V, V, {});
  expect_same_image(buf_, empty);
  expect_valid();

  insert("a", "x", 10);
  // 8-byte timestamp, size byte, key, value length byte, value: 12 bytes directly below V.
  image_t one(1, 2 + 4, V - 12, V, {V - 12});
  one.put_live(one.put_tstamp(V - 12, 10), "a", "x");
  expect_same_image(buf_, one);
  EXPECT_EQ("x", lookup("a"));
  EXPECT_EQ(std::nullopt, lookup("b"));
}

TEST_F(LeafNodeTest, EntriesOrderedByTimestampNewestFirst) {
  insert("b", "1", 10);
  insert("a", "2", 20, 10);
  insert("c", "3", 30, 20);
  insert("d", "4", 15, 30);
  // From the front: c (30), a (20), d (15), b (10); each entry is 12 bytes with its timestamp.
  image_t img(4, 4 * 6, V - 48, V, {V - 36, V - 12, V - 48, V - 24});
  int o = V - 48;
  o = img.put_live(img.put_tstamp(o, 30), "c", "3");
  o = img.put_live(img.put_tstamp(o, 20), "a", "2");
  o = img.put_live(img.put_tstamp(o, 15), "d", "4");
  o = img.put_live(img.put_tstamp(o, 10), "b", "1");
  EXPECT_EQ(V, o);
  expect_same_image(buf_, img);
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{{"c", 30}, {"a", 20}, {"d", 15}, {"b", 10}}), entries());
}

TEST_F(LeafNodeTest, OverwriteClearsOldEntryAndRemoveWritesDeletion) {
  insert("a", "old", 10);
  insert("a", "new!", 20, 10);
  EXPECT_EQ("new!", lookup("a"));
  // The new entry is in front; the old one is a 6-byte skip entry behind its timestamp.
  image_t img(1, 2 + 7, V - 29, V, {V - 29});
  int o = img.put_live(img.put_tstamp(V - 29, 20), "a", "new!");
  o = img.put_bytes(img.put_tstamp(o, 10), std::string("\xFC\x03\x00\xFB\xFB\xFB", 6));
  EXPECT_EQ(V, o);
  expect_same_image(buf_, img);

  remove("a", 30, 20);
  EXPECT_EQ(std::nullopt, lookup("a"));
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{{"-a", 30}}), entries());
  EXPECT_EQ(0, node()->live_size);

  // A key without an entry still gets a deletion entry.
  remove("zz", 40, 30);
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{{"-zz", 40}, {"-a", 30}}), entries());
  int index;
  EXPECT_TRUE(leaf::find_key(node(), key_t_("zz").get(), &index));
  EXPECT_EQ(1, index);

  leaf::erase_entry(&sizer_, node(), key_t_("zz").get());
  expect_valid();
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{{"-a", 30}}), entries());
}

TEST_F(LeafNodeTest, DebugDumpShowsClearedEntries) {
  // An overwritten entry becomes a skip entry of its size behind its timestamp.
  insert("k", "", 1);  // 3-byte entry
  insert("k", "v", 2, 1);
  EXPECT_NE(std::string::npos, leaf::print_to_string(&sizer_, node()).find("[skip 3]"));
  EXPECT_EQ(
      "Leaf(magic='tstl', num_pairs=1, live_size=6, frontmost=4065, tstamp_cutpoint=4088)\n"
      "  Offsets: 4065\n  By Key: 4065:k:[entry size=4][value size=2]\n"
      "  By Offset: 4065:[t=2]k:[entry size=4][value size=2] 4077:[t=1][skip 3]\n",
      leaf::print_to_string(&sizer_, node()));
}

TEST_F(LeafNodeTest, UntimestampedHistoryRejectsOldDeletionsAndPlacesOldInsertsUnstamped) {
  insert("a", "1", 10);
  insert("b", "2", 20, 10);
  leaf::erase_deletions(&sizer_, node(), std::nullopt);
  expect_valid();
  EXPECT_EQ(node()->frontmost, node()->tstamp_cutpoint);
  // Every position lost its timestamp; the entries report the recency.
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{{"b", 20}, {"a", 20}}), entries(20));
  EXPECT_EQ(21u, leaf::deletion_cutpoint_timestamp(&sizer_, node(), repli_timestamp_t{20}).value);

  // Not newer than the leaf's maximum: the value goes but no deletion entry is written...
  remove("a", 15, 20);
  EXPECT_EQ(std::nullopt, lookup("a"));
  EXPECT_EQ(1, node()->num_pairs);
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{{"b", 20}}), entries(20));
  // ...and an insertion goes in without a timestamp.
  int cut_before = node()->tstamp_cutpoint;
  insert("c", "3", 15, 20);
  EXPECT_EQ(cut_before - 4, node()->tstamp_cutpoint);
  EXPECT_EQ(node()->frontmost, node()->tstamp_cutpoint);
  // A newer deletion is written with its timestamp.
  remove("b", 30, 20);
  EXPECT_EQ(std::nullopt, lookup("b"));
  EXPECT_EQ(30u, entries(30).front().second);
  EXPECT_EQ(31u, leaf::deletion_cutpoint_timestamp(&sizer_, node(), repli_timestamp_t{30}).value);
}

TEST_F(LeafNodeTest, EraseDeletionsWithMinimumKeepsNewerHistory) {
  insert("a", "1", 10);
  remove("b", 20, 10);
  insert("c", "3", 30, 20);
  remove("d", 40, 30);
  // Entries with timestamp + 1 < 31 lose their timestamps; deletions among them go.
  leaf::erase_deletions(&sizer_, node(), repli_timestamp_t{31});
  expect_valid();
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{{"-d", 40}, {"c", 30}, {"a", 30}}), entries(40));
  EXPECT_EQ(31u, leaf::deletion_cutpoint_timestamp(&sizer_, node(), repli_timestamp_t{40}).value);
  // Nothing older than 10 + 1: no change.
  std::string before = leaf::print_to_string(&sizer_, node());
  leaf::erase_deletions(&sizer_, node(), repli_timestamp_t{5});
  EXPECT_EQ(before, leaf::print_to_string(&sizer_, node()));
}

TEST_F(LeafNodeTest, CompactionKeepsFiveNewestTimestampsAndDropsOlderDeletions) {
  std::string big(200, 'v');
  uint64_t t = 0;
  int i = 0;
  remove("del-old", t + 1, t);
  ++t;
  // Fill until the next insertion needs a compaction.
  while (node()->frontmost >= 1 + 6 + 201 + 2 * (node()->num_pairs + 1) + 20) {
    insert(strprintf("k%03d", i++), big, t + 1, t);
    ++t;
  }
  int before_pairs = node()->num_pairs;
  insert(strprintf("k%03d", i++), big, t + 1, t);
  ++t;
  // The deletion entry (the oldest) is gone, and only the five newest keep timestamps.
  EXPECT_EQ(before_pairs, node()->num_pairs);
  std::vector<std::pair<std::string, uint64_t>> e = entries(t);
  int stamped = 0;
  for (int off = node()->frontmost; off < node()->tstamp_cutpoint; ++stamped) {
    off += 8 + 1 + 4 + 201;
  }
  EXPECT_EQ(5, stamped);
  EXPECT_EQ(t - 3, leaf::deletion_cutpoint_timestamp(&sizer_, node(), repli_timestamp_t{t}).value);
  for (const auto &p : e) {
    EXPECT_NE("-del-old", p.first);
  }
}

TEST_F(LeafNodeTest, IteratorsStepOverDeletions) {
  insert("a", "1", 1);
  remove("b", 2, 1);
  insert("c", "3", 3, 2);
  remove("d", 4, 3);
  std::vector<std::string> fwd;
  for (leaf::iterator it = leaf::begin(node()); !(it == leaf::end(node())); ++it) {
    fwd.push_back(key_string((*it).first));
  }
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), fwd);
  std::vector<std::string> rev;
  for (leaf::reverse_iterator it = leaf::rbegin(node()); !(it == leaf::rend(node())); ++it) {
    rev.push_back(key_string((*it).first));
  }
  EXPECT_EQ((std::vector<std::string>{"c", "a"}), rev);
  EXPECT_EQ("c", key_string((*leaf::lower_bound(key_t_("b").get(), node())).first));
  EXPECT_TRUE(leaf::lower_bound(key_t_("d").get(), node()) == leaf::end(node()));
  EXPECT_EQ("c", key_string((*leaf::reverse_lower_bound(key_t_("d").get(), node())).first));
  EXPECT_TRUE(leaf::reverse_lower_bound(key_t_("a").get(), node()) == leaf::rend(node()));

  auto r = test_support::run_in_child([&] {
    leaf::iterator it = leaf::end(node());
    ++it;
  });
  EXPECT_TRUE(r.crashed());
  EXPECT_NE(std::string::npos, r.err.find("Trying to increment past the end of an iterator.")) << r.err;
  r = test_support::run_in_child([&] {
    leaf::iterator it = leaf::begin(node());
    --it;
  });
  EXPECT_NE(std::string::npos, r.err.find("Trying to decrement past the beginning of an iterator.")) << r.err;
}

TEST_F(LeafNodeTest, FullAndUnderfullThresholds) {
  const int free_space = leaf::free_space(&sizer_);
  EXPECT_EQ(4076, free_space);
  EXPECT_EQ(261 + 256, leaf::leaf_epsilon(&sizer_));
  std::string v(100, 'x');
  uint64_t t = 0;
  for (int i = 0;; ++i) {
    key_t_ key(strprintf("key%04d", i));
    std::string value = test_value_sizer_t::make(v);
    int need = leaf::required_size(&sizer_, node(), 4) + key.get()->size + 101 + 11;
    EXPECT_EQ(need > free_space, leaf::is_full(&sizer_, node(), key.get(), value.data()));
    bool underfull = leaf::required_size(&sizer_, node(), 5) < free_space / 2 - 517;
    EXPECT_EQ(underfull, leaf::is_underfull(&sizer_, node()));
    if (need > free_space) {
      break;
    }
    leaf::insert(&sizer_, node(), key.get(), value.data(), repli_timestamp_t{++t}, repli_timestamp_t{t - 1});
    expect_valid();
  }
  // 1521 = 4076 / 2 - 517: a leaf is underfull below it.
  leaf_buf_t other;
  leaf::init(&sizer_, other.node());
  EXPECT_TRUE(leaf::is_underfull(&sizer_, other.node()));
  EXPECT_TRUE(leaf::can_merge_with(&sizer_, other.node(), other.node()));
  EXPECT_FALSE(leaf::can_merge_with(&sizer_, other.node(), node()));
}

TEST_F(LeafNodeTest, RequiredSizeDeletionBudget) {
  // Deletion entries are counted while the deletion bytes so far are below 407: with 250-byte keys (262 bytes
  // each with timestamp and offset) the third one stops the walk.
  remove(std::string(250, 'a'), 1);
  remove(std::string(250, 'b'), 2, 1);
  int cut;
  EXPECT_EQ(524, leaf::required_size(&sizer_, node(), 5, &cut));
  EXPECT_EQ(V, cut);
  remove(std::string(250, 'c'), 3, 2);
  EXPECT_EQ(524, leaf::required_size(&sizer_, node(), 5, &cut));
  EXPECT_EQ(node()->frontmost + 2 * 260, cut);
  EXPECT_EQ(262, leaf::required_size(&sizer_, node(), 1, &cut));
  EXPECT_EQ(node()->frontmost + 260, cut);
}

// Fills a leaf with keys "k000".. of equal cost, all older than everything else in the test.
void fill_equal(test_value_sizer_t *sizer, leaf_node_t *node, int count, const std::string &prefix, uint64_t t0) {
  for (int i = 0; i < count; ++i) {
    key_t_ key(strprintf("%s%03d", prefix.c_str(), i));
    std::string value = test_value_sizer_t::make(std::string(100, 'v'));
    leaf::insert(sizer, node, key.get(), value.data(), repli_timestamp_t{t0 + i}, repli_timestamp_t{t0 + i - 1});
  }
}

TEST_F(LeafNodeTest, SplitEqualCostEntries) {
  std::string v(100, 'v');
  uint64_t t = 0;
  int n = 0;
  key_t_ probe("k999");
  std::string pv = test_value_sizer_t::make(v);
  while (!leaf::is_full(&sizer_, node(), probe.get(), pv.data())) {
    insert(strprintf("k%03d", n++), v, t + 1, t);
    ++t;
  }
  remove("k000", t + 1, t);
  ++t;  // a deletion among the newest entries: the right leaf drops it
  int cut;
  int mandatory = leaf::required_size(&sizer_, node(), 5, &cut);
  leaf_buf_t right;
  store_key_t median;
  leaf::split(&sizer_, node(), right.node(), &median);
  std::string msg;
  ASSERT_TRUE(leaf::validate(&sizer_, node(), nullptr, key_t_(median.as_string()).get(), nullptr, &msg)) << msg;
  ASSERT_TRUE(leaf::validate(&sizer_, right.node(), key_t_(median.as_string()).get(), nullptr, nullptr, &msg)) << msg;
  // The median is the last key of the left leaf; the costs are about half each.
  int left_pairs = node()->num_pairs;
  EXPECT_EQ(strprintf("k%03d", left_pairs - 1), median.as_string());
  EXPECT_EQ(n, left_pairs + right.node()->num_pairs);
  int lcost = leaf::required_size(&sizer_, node(), 5);
  int rcost = leaf::required_size(&sizer_, right.node(), 5);
  EXPECT_LE(std::abs(lcost - rcost), 2 * (1 + 4 + 101 + 2 + 8));
  EXPECT_GE(lcost + rcost + 8 * 5, mandatory - 300);
  // The right leaf has no timestamps, and the space of the dropped ones is one skip entry at the end.
  EXPECT_EQ(right.node()->frontmost, right.node()->tstamp_cutpoint);
  int live_bytes = right.node()->live_size - 2 * right.node()->num_pairs;
  int gap = V - right.node()->frontmost - live_bytes;
  EXPECT_GT(gap, 0);
  EXPECT_EQ(0xFC, right.bytes()[V - gap]);
  EXPECT_EQ(gap - 3, right.bytes()[V - gap + 1] | (right.bytes()[V - gap + 2] << 8));
  uint8_t deleted[256];
  EXPECT_FALSE(leaf::lookup(&sizer_, node(), key_t_("k000").get(), deleted));
  for (int i = 1; i < n; ++i) {
    uint8_t value[256];
    leaf_node_t *holder = i < left_pairs ? node() : right.node();
    EXPECT_TRUE(leaf::lookup(&sizer_, holder, key_t_(strprintf("k%03d", i)).get(), value));
  }
}

TEST_F(LeafNodeTest, MergeOlderLeftIntoRight) {
  leaf_buf_t right;
  leaf::init(&sizer_, right.node());
  fill_equal(&sizer_, node(), 6, "a", 1);          // timestamps 1..6
  fill_equal(&sizer_, right.node(), 3, "b", 100);  // timestamps 100..102
  ASSERT_TRUE(leaf::can_merge_with(&sizer_, node(), right.node()));
  leaf::merge(&sizer_, node(), right.node());
  EXPECT_EQ(0, node()->num_pairs);
  std::string msg;
  ASSERT_TRUE(leaf::validate(&sizer_, right.node(), nullptr, nullptr, nullptr, &msg)) << msg;
  EXPECT_EQ(9, right.node()->num_pairs);
  // The right leaf's timestamped entries come first with their timestamps, then the moved ones without.
  std::vector<std::pair<std::string, uint64_t>> e;
  leaf::visit_entries(&sizer_, right.node(), repli_timestamp_t{102},
                      [&](const btree_key_t *key, repli_timestamp_t t, const void *) {
                        e.emplace_back(key_string(key), t.value);
                        return continue_bool_t::CONTINUE;
                      });
  ASSERT_EQ(9u, e.size());
  EXPECT_EQ((std::pair<std::string, uint64_t>{"b002", 102}), e[0]);
  EXPECT_EQ((std::pair<std::string, uint64_t>{"b000", 100}), e[2]);
  EXPECT_EQ("a005", e[3].first);
  EXPECT_EQ(100u, e[3].second);
  EXPECT_EQ(right.node()->tstamp_cutpoint, right.node()->frontmost + 3 * (8 + 1 + 4 + 101));
}

TEST_F(LeafNodeTest, LevelMovesNearestEntries) {
  for (int side : {-1, 1}) {
    leaf_buf_t n, s;
    leaf::init(&sizer_, n.node());
    leaf::init(&sizer_, s.node());
    // The node comes first: it holds "a..", the sibling "b.."; else the other way round.
    fill_equal(&sizer_, n.node(), 2, side < 0 ? "a" : "c", 1);
    fill_equal(&sizer_, s.node(), 20, "b", 10);
    store_key_t replacement;
    std::vector<const void *> moved;
    ASSERT_TRUE(leaf::level(&sizer_, side, n.node(), s.node(), &replacement, &moved));
    std::string msg;
    ASSERT_TRUE(leaf::validate(&sizer_, n.node(), nullptr, nullptr, nullptr, &msg)) << msg;
    ASSERT_TRUE(leaf::validate(&sizer_, s.node(), nullptr, nullptr, nullptr, &msg)) << msg;
    int moved_count = n.node()->num_pairs - 2;
    EXPECT_EQ(static_cast<size_t>(moved_count), moved.size());
    EXPECT_EQ(20, s.node()->num_pairs + moved_count);
    // Entries cost 108 bytes, 116 with a timestamp: the node weighs 232, the sibling 5 x 116 + 15 x 108 = 2200.
    // From the sibling's old end 10 entries of 108 make the node reach the sibling (1312 against 1120); from its
    // new end 5 of 116 and 4 of 108 (1244 against 1188). The entry crossing the balance moves too.
    EXPECT_EQ(side < 0 ? 10 : 9, moved_count);
    if (side < 0) {
      EXPECT_EQ(strprintf("b%03d", moved_count - 1), replacement.as_string());
      EXPECT_EQ(replacement.as_string(), key_string((*leaf::rbegin(n.node())).first));
    } else {
      EXPECT_EQ(strprintf("b%03d", 20 - moved_count - 1), replacement.as_string());
    }
    for (const void *v : moved) {
      EXPECT_EQ(std::string(100, 'v'), test_value_sizer_t::read(v));
    }
  }
}

// A deletion among the entries that move keeps its timestamp when it is newer than the node's entries: it moves as
// a deletion, and only the live entries' values are reported as moved (a deletion has no value: what would stand
// in its place is the bytes of other entries, which a detacher would take for a blob reference).
TEST_F(LeafNodeTest, LevelReportsOnlyTheValuesOfLiveEntriesThatMoved) {
  for (int side : {-1, 1}) {
    leaf_buf_t n, s;
    leaf::init(&sizer_, n.node());
    leaf::init(&sizer_, s.node());
    fill_equal(&sizer_, n.node(), 2, side < 0 ? "a" : "c", 1);
    fill_equal(&sizer_, s.node(), 20, "b", 10);
    // Deletions near both ends of the sibling, newer than every entry, so that whichever end gives up entries gives
    // up one of them with its timestamp.
    for (const char *deleted : {"b001x", "b018x"}) {
      leaf::remove(&sizer_, s.node(), key_t_(deleted).get(), repli_timestamp_t{50}, repli_timestamp_t{29});
    }
    ASSERT_EQ(22, s.node()->num_pairs);
    store_key_t replacement;
    std::vector<const void *> moved;
    ASSERT_TRUE(leaf::level(&sizer_, side, n.node(), s.node(), &replacement, &moved));
    std::string msg;
    ASSERT_TRUE(leaf::validate(&sizer_, n.node(), nullptr, nullptr, nullptr, &msg)) << msg;
    ASSERT_TRUE(leaf::validate(&sizer_, s.node(), nullptr, nullptr, nullptr, &msg)) << msg;
    // The deletion moved with its timestamp: the node holds it.
    bool holds_deletion = false;
    leaf::visit_entries(&sizer_, n.node(), repli_timestamp_t{50},
                        [&](const btree_key_t *, repli_timestamp_t, const void *v) {
                          holds_deletion = holds_deletion || v == nullptr;
                          return continue_bool_t::CONTINUE;
                        });
    EXPECT_TRUE(holds_deletion) << side;
    // Every reported value is the value of a live entry the node received, and each of them is reported.
    std::set<const void *> received;
    for (leaf::iterator it = leaf::begin(n.node()); !(it == leaf::end(n.node())); ++it) {
      const std::string key = key_string((*it).first);
      if (key[0] == 'b')
        received.insert((*it).second);
    }
    EXPECT_EQ(received, std::set<const void *>(moved.begin(), moved.end())) << side;
    EXPECT_EQ(received.size(), moved.size()) << side;
  }
}

// Against a sibling of two entries the entry that would cross the balance is the sibling's last: it stays, and one
// entry moves, on either side.
TEST_F(LeafNodeTest, LevelLeavesTheSiblingAnEntry) {
  for (int side : {-1, 1}) {
    leaf_buf_t n, s;
    leaf::init(&sizer_, n.node());
    leaf::init(&sizer_, s.node());
    fill_equal(&sizer_, s.node(), 2, "b", 10);
    store_key_t replacement;
    std::vector<const void *> moved;
    ASSERT_TRUE(leaf::level(&sizer_, side, n.node(), s.node(), &replacement, &moved));
    EXPECT_EQ(1, n.node()->num_pairs);
    EXPECT_EQ(1, s.node()->num_pairs);
    EXPECT_EQ(1u, moved.size());
    EXPECT_EQ("b000", replacement.as_string());
    std::string msg;
    ASSERT_TRUE(leaf::validate(&sizer_, n.node(), nullptr, nullptr, nullptr, &msg)) << msg;
    ASSERT_TRUE(leaf::validate(&sizer_, s.node(), nullptr, nullptr, nullptr, &msg)) << msg;
  }
}

// When the node comes first and all its timestamps are newer than what the sibling gives up, the moved entries lose
// theirs and a deletion among them is dropped. A backfill asks the leaf whose range holds a key either for the key's
// history or for the time from which its deletions are complete: the dropped deletion's key must therefore stay in
// the node's range (whose timestamps start after the deletion), not go to the sibling's (whose timestamps reach back
// before it, so that a backfill from between the two would report nothing for the key).
TEST_F(LeafNodeTest, LevelKeepsTheKeyOfADroppedDeletionInTheLeafThatForgotIt) {
  leaf_buf_t n, s;
  leaf::init(&sizer_, n.node());
  leaf::init(&sizer_, s.node());
  fill_equal(&sizer_, n.node(), 2, "a", 100);  // a000, a001 at 100, 101
  fill_equal(&sizer_, s.node(), 20, "b", 10);  // b000 .. b019 at 10 .. 29
  // A deletion between b007 and b008 at 50, with a key long enough that taking it crosses the balance: the node
  // weighs 232, the sibling 16 x 108 + 4 x 116 + 242 = 2434; from the sibling's front eight entries of 108 bring
  // the node to 1096 against 1570, the deletion's 242 to 1338 against 1328. It is the last entry given up.
  const std::string deleted = "b007" + std::string(226, 'z');
  leaf::remove(&sizer_, s.node(), key_t_(deleted).get(), repli_timestamp_t{50}, repli_timestamp_t{29});
  ASSERT_EQ(21, s.node()->num_pairs);

  store_key_t replacement;
  std::vector<const void *> moved;
  ASSERT_TRUE(leaf::level(&sizer_, -1, n.node(), s.node(), &replacement, &moved));
  EXPECT_EQ(8u, moved.size());
  EXPECT_EQ(10, n.node()->num_pairs);
  EXPECT_EQ(12, s.node()->num_pairs);
  EXPECT_EQ("b007", key_string((*leaf::rbegin(n.node())).first));
  EXPECT_EQ(deleted, replacement.as_string());
  std::string msg;
  const key_t_ separator(replacement.as_string());
  EXPECT_TRUE(leaf::validate(&sizer_, n.node(), nullptr, separator.get(), nullptr, &msg)) << msg;
  EXPECT_TRUE(leaf::validate(&sizer_, s.node(), separator.get(), nullptr, nullptr, &msg)) << msg;

  // Neither leaf holds the deletion now; the one whose range holds the key says it may have forgotten deletions
  // from 50, so a backfill from any earlier time treats its whole range as changed.
  const bool in_node = key_t_(deleted).bytes.substr(1) <= replacement.as_string();
  leaf_node_t *holder = in_node ? n.node() : s.node();
  const repli_timestamp_t holder_recency{in_node ? 101u : 50u};
  bool holds_deletion = false;
  leaf::visit_entries(&sizer_, holder, holder_recency, [&](const btree_key_t *key, repli_timestamp_t, const void *v) {
    holds_deletion = holds_deletion || (v == nullptr && key_string(key) == deleted);
    return continue_bool_t::CONTINUE;
  });
  EXPECT_FALSE(holds_deletion);
  EXPECT_GT(leaf::deletion_cutpoint_timestamp(&sizer_, holder, holder_recency).value, 50u);
}

// A row of leaves in key order with separators between them, reshaped as the tree does it: split before an
// insertion into a full leaf, merge or level an underfull leaf after a change. Checked against a model after every
// step.
class LeafRowTest : public ::testing::Test {
 protected:
  struct row_leaf_t {
    leaf_buf_t buf;
    uint64_t recency = 0;
  };

  LeafRowTest() {
    leaves_.push_back(std::make_unique<row_leaf_t>());
    leaf::init(&sizer_, leaves_[0]->buf.node());
  }

  // The leaf whose range (seps[i - 1], seps[i]] holds the key.
  size_t find(const std::string &k) {
    size_t i = 0;
    while (i < seps_.size() && seps_[i] < k) {
      ++i;
    }
    return i;
  }

  void put(const std::string &k, const std::string &v) {
    ++now_;
    key_t_ key(k);
    std::string value = test_value_sizer_t::make(v);
    size_t i = find(k);
    if (leaf::is_full(&sizer_, leaves_[i]->buf.node(), key.get(), value.data())) {
      auto right = std::make_unique<row_leaf_t>();
      store_key_t median;
      leaf::split(&sizer_, leaves_[i]->buf.node(), right->buf.node(), &median);
      right->recency = leaves_[i]->recency;
      leaves_.insert(leaves_.begin() + i + 1, std::move(right));
      seps_.insert(seps_.begin() + i, median.as_string());
      ++splits_;
      log_ += strprintf("%llu split %zu\n", (unsigned long long)now_, i);
      i = find(k);
    }
    row_leaf_t *l = leaves_[i].get();
    repli_timestamp_t prev{l->recency};
    l->recency = now_;
    leaf::insert(&sizer_, l->buf.node(), key.get(), value.data(), repli_timestamp_t{now_}, prev);
    model_[k] = v;
    changed_[k] = now_;
    rebalance(i);
  }

  void del(const std::string &k, bool erase) {
    ++now_;
    size_t i = find(k);
    row_leaf_t *l = leaves_[i].get();
    if (model_.count(k) == 0 && !erase) {
      return;  // a regular deletion of a key without a value changes nothing
    }
    if (erase) {
      leaf::erase_entry(&sizer_, l->buf.node(), key_t_(k).get());
      erased_[k] = now_;
    } else {
      repli_timestamp_t prev{l->recency};
      l->recency = now_;
      leaf::remove(&sizer_, l->buf.node(), key_t_(k).get(), repli_timestamp_t{now_}, prev);
      changed_[k] = now_;
    }
    model_.erase(k);
    log_ += strprintf("%llu del %s\n", (unsigned long long)now_, k.c_str());
    rebalance(i);
  }

  void rebalance(size_t i) {
    if (leaves_.size() == 1 || !leaf::is_underfull(&sizer_, leaves_[i]->buf.node())) {
      return;
    }
    size_t sib = i + 1 < leaves_.size() ? i + 1 : i - 1;
    leaf_node_t *node = leaves_[i]->buf.node();
    leaf_node_t *sibling = leaves_[sib]->buf.node();
    if (leaf::can_merge_with(&sizer_, node, sibling)) {
      size_t left = std::min(i, sib), right = std::max(i, sib);
      leaf::merge(&sizer_, leaves_[left]->buf.node(), leaves_[right]->buf.node());
      leaves_[right]->recency = std::max(leaves_[right]->recency, leaves_[left]->recency);
      log_ += strprintf("%llu merge %zu\n", (unsigned long long)now_, left);
      leaves_.erase(leaves_.begin() + left);
      seps_.erase(seps_.begin() + left);
      ++merges_;
    } else if (leaf::required_size(&sizer_, node, 5) < leaf::required_size(&sizer_, sibling, 5) &&
               sibling->num_pairs > 2) {
      store_key_t replacement;
      std::vector<const void *> moved;
      ASSERT_TRUE(leaf::level(&sizer_, i < sib ? -1 : 1, node, sibling, &replacement, &moved));
      // The moved values now live in the node's block.
      for (const void *v : moved) {
        const uint8_t *p = static_cast<const uint8_t *>(v);
        EXPECT_TRUE(p >= leaves_[i]->buf.bytes() && p < leaves_[i]->buf.bytes() + V);
      }
      leaves_[i]->recency = std::max(leaves_[i]->recency, leaves_[sib]->recency);
      seps_[std::min(i, sib)] = replacement.as_string();
      ++levels_;
      log_ += strprintf("%llu level %zu %zu\n", (unsigned long long)now_, i, sib);
    }
  }

  void check() {
    std::map<std::string, std::string> seen;
    for (size_t i = 0; i < leaves_.size(); ++i) {
      std::optional<key_t_> lo, hi;
      if (i > 0)
        lo.emplace(seps_[i - 1]);
      if (i < seps_.size())
        hi.emplace(seps_[i]);
      std::string msg;
      leaf_node_t *node = leaves_[i]->buf.node();
      ASSERT_TRUE(leaf::validate(
          &sizer_, node, lo ? lo->get() : nullptr, hi ? hi->get() : nullptr,
          [](const value_sizer_t *, const btree_key_t *, const void *v, std::string *err) {
            if (test_value_sizer_t::read(v).find_first_not_of("0123456789") != std::string::npos) {
              *err = "not digits";
              return false;
            }
            return true;
          },
          &msg))
          << msg << "\n"
          << leaf::print_to_string(&sizer_, node);
      for (leaf::iterator it = leaf::begin(node); !(it == leaf::end(node)); ++it) {
        seen[key_string((*it).first)] = test_value_sizer_t::read((*it).second);
      }
    }
    ASSERT_EQ(model_, seen);
  }

  // Backfill since t: every key changed at or after t (and not erased after) is reported with a timestamp >= t
  // and its current state; everything reported matches the current state.
  void check_history() {
    for (size_t i = 0; i < leaves_.size(); ++i) {
      leaf_node_t *node = leaves_[i]->buf.node();
      repli_timestamp_t recency{leaves_[i]->recency};
      uint64_t since = leaf::deletion_cutpoint_timestamp(&sizer_, node, recency).value;
      std::map<std::string, std::pair<uint64_t, std::optional<std::string>>> reported;
      leaf::visit_entries(&sizer_, node, recency, [&](const btree_key_t *key, repli_timestamp_t t, const void *v) {
        std::optional<std::string> value;
        if (v != nullptr)
          value = test_value_sizer_t::read(v);
        reported[key_string(key)] = {t.value, value};
        return continue_bool_t::CONTINUE;
      });
      for (const auto &[k, r] : reported) {
        auto m = model_.find(k);
        ASSERT_EQ(m == model_.end() ? std::nullopt : std::optional<std::string>(m->second), r.second) << k;
        ASSERT_GE(r.first, changed_[k]) << k;
      }
      for (const auto &[k, t] : changed_) {
        bool here = find(k) == i;
        if (!here || t < since || erased_[k] > t)
          continue;
        ASSERT_EQ(1u, reported.count(k)) << k << " changed at " << t << " since " << since << " recency "
                                         << recency.value << "\n"
                                         << leaf::print_to_string(&sizer_, node) << log_;
      }
    }
  }

  test_value_sizer_t sizer_;
  std::vector<std::unique_ptr<row_leaf_t>> leaves_;
  std::vector<std::string> seps_;
  std::map<std::string, std::string> model_;
  std::map<std::string, uint64_t> changed_;
  std::map<std::string, uint64_t> erased_;
  std::string log_;
  uint64_t now_ = 0;
  int splits_ = 0, merges_ = 0, levels_ = 0;
};

TEST_F(LeafRowTest, RandomChangesAgainstModel) {
  std::mt19937 rng(12345);
  for (int phase = 0; phase < 2; ++phase) {
    for (int step = 0; step < 6000; ++step) {
      std::string k = strprintf("key%05u", static_cast<unsigned>(rng() % 800));
      int op = rng() % 10;
      // First mostly insertions, then mostly deletions so that leaves merge and level.
      bool insert_op = phase == 0 ? op < 7 : op < 3;
      if (insert_op) {
        size_t len = (rng() % 4 == 0) ? 150 + rng() % 100 : rng() % 12;
        std::string v;
        for (size_t j = 0; j < len; ++j) v.push_back('0' + rng() % 10);
        put(k, v);
      } else {
        del(k, op == 9);
      }
      check();
      if (HasFatalFailure())
        return;
      if (step % 5 != 0)
        continue;
      check_history();
      if (HasFatalFailure())
        return;
    }
  }
  EXPECT_GT(splits_, 10);
  EXPECT_GT(merges_, 5);
  EXPECT_GT(levels_, 5);
}

// Corrupt leaves: the validator names the broken invariant, and operations stop at a guarantee instead of reading
// outside the block.
TEST_F(LeafNodeTest, CorruptLeaves) {
  insert("a", "1", 1);
  insert("b", "2", 2, 1);
  remove("c", 3, 2);
  struct case_t {
    std::function<void(leaf_node_t *, uint8_t *)> corrupt;
    std::string message;
  };
  std::vector<case_t> cases = {
      {[](leaf_node_t *n, uint8_t *) { n->magic.bytes[0] = 'x'; }, "bad leaf magic"},
      {[](leaf_node_t *n, uint8_t *) { n->num_pairs = 3000; }, "frontmost offset is before the end of pair_offsets"},
      {[](leaf_node_t *n, uint8_t *) { n->live_size = 60000; }, "live_size is impossibly large"},
      {[](leaf_node_t *n, uint8_t *) { n->tstamp_cutpoint = n->frontmost - 1; },
       "timestamp cut offset below frontmost offset"},
      {[](leaf_node_t *n, uint8_t *) {
         n->frontmost = V + 1;
         n->tstamp_cutpoint = V + 1;
       },
       "live_size is impossibly large"},
      {[](leaf_node_t *n, uint8_t *) { n->tstamp_cutpoint = V + 2; }, "timestamp cut offset larger than block size"},
      {[](leaf_node_t *n, uint8_t *) { n->pair_offsets[0] = 100; }, "smallest pair offset is before frontmost offset"},
      {[](leaf_node_t *n, uint8_t *) { n->pair_offsets[1] = V; }, "largest pair offset is larger than block size"},
      {[](leaf_node_t *n, uint8_t *) { n->tstamp_cutpoint = n->frontmost + 5; }, "misaligned tstamp_cutpoint"},
      {[](leaf_node_t *n, uint8_t *b) { b[n->frontmost + 11] = 4; }, "timestamps out of order (4 after 3)\n"},
      {[](leaf_node_t *n, uint8_t *b) { b[n->frontmost + 8 + 1] = 251; }, "deletion entry key does not fit"},
      {[](leaf_node_t *n, uint8_t *b) { b[n->frontmost + 8 + 1] = 40; }, "deletion entry key does not fit"},
      {[](leaf_node_t *n, uint8_t *) { n->pair_offsets[2] = n->pair_offsets[1]; },
       "missing deletion entries or entry offsets"},
      {[](leaf_node_t *n, uint8_t *) { n->num_pairs = 0; }, "missing entry offsets"},
      {[](leaf_node_t *n, uint8_t *) { n->num_pairs = 2; }, "missing deletion entries or entry offsets"},
      {[](leaf_node_t *n, uint8_t *) { n->live_size += 1; }, "incorrect live_size recorded"},
      {[](leaf_node_t *n, uint8_t *b) { b[n->pair_offsets[0] + 8 + 1] = 'z'; }, "keys out of order"},
      {[](leaf_node_t *, uint8_t *b) { b[V - 2] = 200; }, "problem with key a: value does not fit\n"},
      {[](leaf_node_t *, uint8_t *b) { b[V - 4] = 250; },
       "problem with key a\x01"
       "1: value does not fit\n"},
  };
  for (const case_t &c : cases) {
    leaf_buf_t copy = buf_;
    c.corrupt(copy.node(), copy.bytes());
    std::string msg;
    EXPECT_FALSE(leaf::validate(&sizer_, copy.node(), nullptr, nullptr, nullptr, &msg)) << c.message;
    EXPECT_EQ(c.message, msg);
  }
  // Key ranges.
  std::string msg;
  EXPECT_FALSE(leaf::validate(&sizer_, node(), key_t_("a").get(), nullptr, nullptr, &msg));
  EXPECT_EQ("keys out of order", msg);
  EXPECT_FALSE(leaf::validate(&sizer_, node(), nullptr, key_t_("bz").get(), nullptr, &msg));
  EXPECT_EQ("keys out of order (with right_inclusive key)", msg);
  EXPECT_TRUE(leaf::validate(&sizer_, node(), key_t_("").get(), key_t_("c").get(), nullptr, &msg)) << msg;

  // Operations on corrupt leaves.
  struct crash_case_t {
    std::function<void(leaf_node_t *, uint8_t *)> corrupt;
    std::string message;
  };
  std::vector<crash_case_t> crashes = {
      {[](leaf_node_t *n, uint8_t *) { n->num_pairs = 3000; }, "leaf num_pairs 3000 too large"},
      {[](leaf_node_t *n, uint8_t *) { n->pair_offsets[1] = 100; }, "leaf entry offset 100 out of range"},
      {[](leaf_node_t *n, uint8_t *b) { b[n->pair_offsets[2] + 8 + 1] = 251; }, "leaf key size 251"},
  };
  for (const crash_case_t &c : crashes) {
    leaf_buf_t copy = buf_;
    c.corrupt(copy.node(), copy.bytes());
    auto r = test_support::run_in_child([&] {
      uint8_t value[256];
      leaf::lookup(&sizer_, copy.node(), key_t_("c").get(), value);
      leaf::lookup(&sizer_, copy.node(), key_t_("b").get(), value);
    });
    EXPECT_TRUE(r.crashed()) << c.message;
    EXPECT_NE(std::string::npos, r.err.find("Guarantee failed: [")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

}  // namespace leaf_node_test
}  // namespace
