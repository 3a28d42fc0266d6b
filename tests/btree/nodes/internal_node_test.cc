// Internal nodes: exact byte images after each operation, the search rule, the fullness thresholds, splitting,
// merging and levelling, random changes against a map model, and the refusal of corrupt nodes.

#include "btree/nodes/internal_node.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/expect_stop.hpp"

namespace {
namespace internal_node_test {

const block_size_t BS = block_size_t::make_from_ser(4096);
constexpr int V = 4088;

// A node buffer of V bytes, aligned as the cache's buffers are.
class node_buf_t {
 public:
  node_buf_t() : words_(V / 8 + 1, 0xDDDDDDDDDDDDDDDDull) {}
  internal_node_t *node() { return reinterpret_cast<internal_node_t *>(words_.data()); }
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words_.data()); }
  std::string image() const { return std::string(reinterpret_cast<const char *>(words_.data()), V); }
  void load(const std::string &image) { memcpy(bytes(), image.data(), V); }

 private:
  std::vector<uint64_t> words_;
};

// A node image written byte by byte, independently of the code under test.
class image_t {
 public:
  image_t(int npairs, int frontmost, const std::vector<int> &offsets) : bytes_(V, '\0') {
    memcpy(&bytes_[0], "inte", 4);
    u16(4, npairs);
    u16(6, frontmost);
    for (size_t i = 0; i < offsets.size(); ++i) {
      u16(8 + 2 * static_cast<int>(i), offsets[i]);
    }
  }
  image_t &pair(int offset, uint64_t child, const std::string &key) {
    for (int i = 0; i < 8; ++i) {
      bytes_[offset + i] = static_cast<char>(child >> (8 * i));
    }
    bytes_[offset + 8] = static_cast<char>(key.size());
    memcpy(&bytes_[offset + 9], key.data(), key.size());
    return *this;
  }
  const std::string &bytes() const { return bytes_; }

 private:
  void u16(int offset, int value) {
    bytes_[offset] = static_cast<char>(value & 0xFF);
    bytes_[offset + 1] = static_cast<char>(value >> 8);
  }
  std::string bytes_;
};

uint16_t read_u16(const std::string &image, int offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(image[offset]) | (static_cast<uint8_t>(image[offset + 1]) << 8));
}

// The bytes that make up a node's layout: header and offsets, then the pair area. Free space is not part of it.
std::string layout_of(const std::string &image) {
  const int npairs = read_u16(image, 4);
  const int front = read_u16(image, 6);
  if (8 + 2 * npairs > front || front > V) {
    return "bad header " + std::to_string(npairs) + " " + std::to_string(front);
  }
  return image.substr(0, 8 + 2 * npairs) + "|" + image.substr(front);
}

#define EXPECT_LAYOUT(buf, img) EXPECT_EQ(layout_of((img).bytes()), layout_of((buf).image()))

store_key_t key(const std::string &s) { return store_key_t(s); }

// The node's pairs as (key, child), in key order.
using pairs_t = std::vector<std::pair<std::string, block_id_t>>;
pairs_t pairs_of(const internal_node_t *node) {
  pairs_t out;
  for (int i = 0; i < node->npairs; ++i) {
    const internal_node_pair_t *p = internal_node::get_pair_by_index(BS, node, i);
    out.emplace_back(std::string(reinterpret_cast<const char *>(p->key.contents), p->key.size), p->child_id);
  }
  return out;
}

// A node with the given ascending separators; child ids first_child, first_child + 1, ... in order.
void make_node(internal_node_t *node, const std::vector<std::string> &keys, block_id_t first_child) {
  internal_node::init(BS, node);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(internal_node::insert(BS, node, key(keys[i]), first_child + i, first_child + i + 1));
  }
}

std::string big(char c, int n, char last) { return std::string(n - 1, c).append(1, last); }

// The layout after init and three inserts, used by several tests: (1,f) (3,m) (2,t) (4,+inf).
image_t four_pair_image() {
  return image_t(4, 4049, {4059, 4069, 4049, 4079})
      .pair(4049, 2, "t")
      .pair(4059, 1, "f")
      .pair(4069, 3, "m")
      .pair(4079, 4, "");
}

void build_four_pairs(node_buf_t *buf) {
  internal_node::init(BS, buf->node());
  ASSERT_TRUE(internal_node::insert(BS, buf->node(), key("m"), 1, 2));
  ASSERT_TRUE(internal_node::insert(BS, buf->node(), key("f"), 1, 3));
  ASSERT_TRUE(internal_node::insert(BS, buf->node(), key("t"), 2, 4));
}

TEST(InternalNodeLayout, InitAndInsertWriteTheExactImage) {
  node_buf_t buf;
  internal_node::init(BS, buf.node());
  EXPECT_LAYOUT(buf, image_t(0, 4088, {}));
  EXPECT_EQ(std::string("inte\x00\x00\xF8\x0F", 8), buf.image().substr(0, 8));

  // A new root: (left, median) and (right, +inf).
  ASSERT_TRUE(internal_node::insert(BS, buf.node(), key("m"), 1, 2));
  EXPECT_LAYOUT(buf, image_t(2, 4069, {4069, 4079}).pair(4069, 1, "m").pair(4079, 2, ""));
  ASSERT_TRUE(internal_node::insert(BS, buf.node(), key("f"), 1, 3));
  ASSERT_TRUE(internal_node::insert(BS, buf.node(), key("t"), 2, 4));
  EXPECT_LAYOUT(buf, four_pair_image());
  internal_node::validate(BS, buf.node());
}

TEST(InternalNodeLayout, RemoveAndUpdateKeyMovePairBytes) {
  node_buf_t buf;
  build_four_pairs(&buf);
  internal_node::remove(BS, buf.node(), key("m"));
  EXPECT_LAYOUT(buf, image_t(3, 4059, {4069, 4059, 4079}).pair(4059, 2, "t").pair(4069, 1, "f").pair(4079, 4, ""));
  // Removing the last pair makes the one before it the +inf pair.
  internal_node::remove(BS, buf.node(), key("u"));
  EXPECT_LAYOUT(buf, image_t(2, 4069, {4078, 4069}).pair(4069, 2, "").pair(4078, 1, "f"));
  internal_node::validate(BS, buf.node());

  node_buf_t upd;
  build_four_pairs(&upd);
  internal_node::update_key(BS, upd.node(), key("m"), key("k"));
  EXPECT_LAYOUT(upd, image_t(4, 4049, {4069, 4049, 4059, 4079})
                         .pair(4049, 3, "k")
                         .pair(4059, 2, "t")
                         .pair(4069, 1, "f")
                         .pair(4079, 4, ""));
  internal_node::validate(BS, upd.node());
}

TEST(InternalNodeSearch, KeysAreInclusiveUpperBounds) {
  node_buf_t buf;
  build_four_pairs(&buf);
  const std::vector<std::tuple<std::string, block_id_t, int>> cases = {
      {"", 1, 0},  {"a", 1, 0},  {"f", 1, 0}, {std::string("f\0", 2), 3, 1}, {"g", 3, 1}, {"m", 3, 1}, {"n", 2, 2},
      {"t", 2, 2}, {"ta", 4, 3}, {"u", 4, 3},
  };
  for (const auto &[k, child, index] : cases) {
    EXPECT_EQ(child, internal_node::lookup(BS, buf.node(), key(k))) << k;
    EXPECT_EQ(index, internal_node::get_offset_index(BS, buf.node(), key(k))) << k;
  }
  EXPECT_EQ(4u, internal_node::lookup(BS, buf.node(), store_key_t::max()));

  // A root of two pairs: the median itself goes left, anything above it right.
  node_buf_t root;
  make_node(root.node(), {"m"}, 7);
  EXPECT_EQ(7u, internal_node::lookup(BS, root.node(), key("m")));
  EXPECT_EQ(8u, internal_node::lookup(BS, root.node(), key(std::string("m\0", 2))));
  EXPECT_TRUE(internal_node::is_singleton(root.node()));
  EXPECT_FALSE(internal_node::is_singleton(buf.node()));
}

TEST(InternalNodeSearch, SiblingIsThePreviousChildExceptForTheFirst) {
  node_buf_t buf;
  build_four_pairs(&buf);
  const std::vector<std::tuple<std::string, block_id_t, std::string, int>> cases = {
      {"a", 3, "f", -1}, {"g", 1, "f", 1}, {"n", 3, "m", 1}, {"z", 2, "t", 1}};
  for (const auto &[k, sib, sep, dir] : cases) {
    block_id_t id = 0;
    store_key_t separator;
    EXPECT_EQ(dir, internal_node::sibling(BS, buf.node(), key(k), &id, &separator)) << k;
    EXPECT_EQ(sib, id) << k;
    EXPECT_EQ(sep, separator.as_string()) << k;
  }
}

TEST(InternalNodeThresholds, FullnessRulesOnTheHeader) {
  struct case_t {
    int npairs, frontmost;
    bool full, unsafe, underfull;
  };
  // used space = 8 + 2 npairs + (4088 - frontmost); underfull below 1530.
  const std::vector<case_t> cases = {
      {10, 289, true, false, false},  {10, 290, false, false, false},  {10, 278, true, true, false},
      {10, 279, true, false, false},  {0, 2567, false, false, true},   {0, 2566, false, false, false},
      {20, 2607, false, false, true}, {20, 2606, false, false, false},
  };
  for (const case_t &c : cases) {
    node_buf_t buf;
    internal_node::init(BS, buf.node());
    buf.node()->npairs = static_cast<uint16_t>(c.npairs);
    buf.node()->frontmost_offset = static_cast<uint16_t>(c.frontmost);
    EXPECT_EQ(c.full, internal_node::is_full(buf.node())) << c.npairs << " " << c.frontmost;
    EXPECT_EQ(c.unsafe, internal_node::change_unsafe(buf.node())) << c.npairs << " " << c.frontmost;
    EXPECT_EQ(c.underfull, internal_node::is_underfull(BS, buf.node())) << c.npairs << " " << c.frontmost;
  }
  EXPECT_EQ(9, impl::pair_size_with_key(key("")));
  EXPECT_EQ(259, impl::pair_size_with_key(store_key_t::max()));
}

TEST(InternalNodeThresholds, InsertRefusesAFullNodeAndChangesNothing) {
  node_buf_t buf;
  internal_node::init(BS, buf.node());
  int inserted = 0;
  for (;;) {
    const std::string before = buf.image();
    const bool full = internal_node::is_full(buf.node());
    const bool ok = internal_node::insert(BS, buf.node(), key(big('a', 250, static_cast<char>('A' + inserted))),
                                          100 + inserted, 101 + inserted);
    EXPECT_EQ(!full, ok);
    if (!ok) {
      EXPECT_EQ(before, buf.image());
      break;
    }
    internal_node::validate(BS, buf.node());
    ++inserted;
  }
  // 15 pairs of 259 bytes and the +inf pair leave 8 + 32 + 3894 used, 154 free.
  EXPECT_EQ(15, inserted);
  EXPECT_EQ(16, buf.node()->npairs);
  EXPECT_EQ(194, buf.node()->frontmost_offset);
}

TEST(InternalNodeSplit, ExactImagesAndMedian) {
  // Pairs in key order: (10,aaaa) at 4049, (11,bbbbbbbb) at 4071, (12,cc) at 4038, (13,+inf) at 4062.
  node_buf_t buf;
  buf.load(image_t(4, 4038, {4049, 4071, 4038, 4062})
               .pair(4038, 12, "cc")
               .pair(4049, 10, "aaaa")
               .pair(4062, 13, "")
               .pair(4071, 11, "bbbbbbbb")
               .bytes());
  internal_node::validate(BS, buf.node());
  node_buf_t right;
  store_key_t median;
  internal_node::split(BS, buf.node(), right.node(), &median);
  EXPECT_EQ("bbbbbbbb", median.as_string());
  EXPECT_LAYOUT(buf, image_t(2, 4066, {4075, 4066}).pair(4066, 11, "").pair(4075, 10, "aaaa"));
  EXPECT_LAYOUT(right, image_t(2, 4068, {4077, 4068}).pair(4068, 13, "").pair(4077, 12, "cc"));

  // Merging back gives the original pairs, in the right node.
  node_buf_t parent;
  make_node(parent.node(), {"bbbbbbbb"}, 100);
  internal_node::merge(BS, buf.node(), right.node(), parent.node());
  EXPECT_LAYOUT(right, image_t(4, 4038, {4055, 4038, 4077, 4068})
                           .pair(4038, 11, "bbbbbbbb")
                           .pair(4055, 10, "aaaa")
                           .pair(4068, 13, "")
                           .pair(4077, 12, "cc"));
  internal_node::validate(BS, right.node());
}

TEST(InternalNodeSplit, TakesPairsUntilHalfThePairBytesIsReached) {
  struct case_t {
    std::vector<std::string> keys;
    std::string median;
    int left_pairs;
  };
  const std::vector<case_t> cases = {
      // 11 + 11 reaches exactly half of 44.
      {{"aa", "bb", "cccc"}, "bb", 2},
      // The first pair alone reaches half: one pair, +inf, stays on the left.
      {{big('a', 250, 'a')}, big('a', 250, 'a'), 1},
      // 10 + 10 + 10 + 10 reaches half of 69 (34).
      {{"a", "b", "c", "d", "e", "f"}, "d", 4},
  };
  for (const case_t &c : cases) {
    node_buf_t buf;
    make_node(buf.node(), c.keys, 1);
    const pairs_t before = pairs_of(buf.node());
    node_buf_t right;
    store_key_t median;
    internal_node::split(BS, buf.node(), right.node(), &median);
    EXPECT_EQ(c.median, median.as_string());
    EXPECT_EQ(c.left_pairs, buf.node()->npairs);
    internal_node::validate(BS, buf.node());
    internal_node::validate(BS, right.node());
    pairs_t joined = pairs_of(buf.node());
    joined.back().first = median.as_string();
    for (const auto &p : pairs_of(right.node())) {
      joined.push_back(p);
    }
    EXPECT_EQ(before, joined);
  }
}

TEST(InternalNodeMerge, CanMergeThresholdAndRefusal) {
  // Thirteen 250-byte keys (n = 14, 3376 pair bytes) and a sibling with one key of y bytes (n = 2, 18 + y bytes),
  // separator of 1 byte: 8 + 32 + 3376 + 18 + y + 1 + 520 < 4088 holds up to y = 132.
  std::vector<std::string> left_keys;
  for (int i = 0; i < 13; ++i) {
    left_keys.push_back(big('a', 250, static_cast<char>('a' + i)));
  }
  for (int y : {132, 133}) {
    node_buf_t left, right, parent;
    make_node(left.node(), left_keys, 1);
    make_node(right.node(), {std::string(y, 'p')}, 50);
    make_node(parent.node(), {"k"}, 100);
    EXPECT_EQ(y == 132, internal_node::can_merge_with(BS, left.node(), right.node(), parent.node())) << y;
    EXPECT_EQ(y == 132, internal_node::can_merge_with(BS, right.node(), left.node(), parent.node())) << y;
  }

  EXPECT_TRUE(test_support::stops_with(
      [&] {
        std::vector<std::string> more = left_keys;
        more.push_back(big('a', 250, 'z'));
        node_buf_t left, right, parent;
        make_node(left.node(), more, 1);
        make_node(right.node(), {big('p', 250, 'a'), big('p', 250, 'b')}, 50);
        make_node(parent.node(), {"k"}, 100);
        internal_node::merge(BS, left.node(), right.node(), parent.node());
      },
      "internal nodes too full to merge"));
}

TEST(InternalNodeLevel, ExactImagesInBothDirections) {
  {
    // The node is on the left of its sibling.
    node_buf_t n, s, p;
    make_node(n.node(), {"b"}, 1);
    make_node(s.node(), {"d", "f"}, 3);
    make_node(p.node(), {"c"}, 10);
    std::vector<block_id_t> moved;
    store_key_t replacement;
    ASSERT_TRUE(internal_node::level(BS, n.node(), s.node(), &replacement, p.node(), &moved));
    EXPECT_EQ("d", replacement.as_string());
    EXPECT_EQ(std::vector<block_id_t>{3}, moved);
    EXPECT_LAYOUT(n, image_t(3, 4059, {4069, 4059, 4079}).pair(4059, 2, "c").pair(4069, 1, "b").pair(4079, 3, ""));
    EXPECT_LAYOUT(s, image_t(2, 4069, {4069, 4079}).pair(4069, 4, "f").pair(4079, 5, ""));
  }
  {
    // The node is on the right of its sibling.
    node_buf_t n, s, p;
    make_node(s.node(), {"b", "d"}, 1);
    make_node(n.node(), {"h"}, 4);
    make_node(p.node(), {"f"}, 10);
    std::vector<block_id_t> moved;
    store_key_t replacement;
    ASSERT_TRUE(internal_node::level(BS, n.node(), s.node(), &replacement, p.node(), &moved));
    EXPECT_EQ("d", replacement.as_string());
    EXPECT_EQ(std::vector<block_id_t>{3}, moved);
    EXPECT_LAYOUT(n, image_t(3, 4059, {4059, 4069, 4079}).pair(4059, 3, "f").pair(4069, 4, "h").pair(4079, 5, ""));
    EXPECT_LAYOUT(s, image_t(2, 4069, {4078, 4069}).pair(4069, 2, "").pair(4078, 1, "b"));
  }
}

TEST(InternalNodeLevel, MovesPairsWhileTheNodeStaysTheSmaller) {
  // Node: (1,a) (2,+inf), used 31. Sibling: ten 250-byte keys, used 2629. Each move of a 259-byte pair shifts 261
  // bytes (t); four moves pass the test (used + t < sibling's used - t), the fifth pair is the final one.
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) {
    keys.push_back(big('c', 250, static_cast<char>('a' + i)));
  }
  node_buf_t n, s, p;
  make_node(n.node(), {"a"}, 1);
  make_node(s.node(), keys, 20);
  make_node(p.node(), {"b"}, 100);
  const pairs_t before_s = pairs_of(s.node());
  std::vector<block_id_t> moved;
  store_key_t replacement;
  ASSERT_TRUE(internal_node::level(BS, n.node(), s.node(), &replacement, p.node(), &moved));
  EXPECT_EQ((std::vector<block_id_t>{20, 21, 22, 23, 24}), moved);
  EXPECT_EQ(keys[4], replacement.as_string());
  EXPECT_EQ(7, n.node()->npairs);
  EXPECT_EQ(6, s.node()->npairs);
  internal_node::validate(BS, n.node());
  internal_node::validate(BS, s.node());
  pairs_t expected_n = {{"a", 1}, {"b", 2}};
  for (int i = 0; i < 5; ++i) {
    expected_n.push_back(before_s[i]);
  }
  expected_n.back().first = "";
  EXPECT_EQ(expected_n, pairs_of(n.node()));
  EXPECT_EQ(pairs_t(before_s.begin() + 5, before_s.end()), pairs_of(s.node()));
}

TEST(InternalNodeLevel, RoomTestAndDangerouslyFullGuarantee) {
  // A node of 16 pairs with frontmost_offset 194: 2 x 16 + 19 + separator size >= 194 refuses from 143 bytes on.
  std::vector<std::string> keys;
  for (int i = 0; i < 15; ++i) {
    keys.push_back(big('a', 250, static_cast<char>('a' + i)));
  }
  auto build = [&](node_buf_t *n, node_buf_t *s, node_buf_t *p, int separator_size) {
    make_node(n->node(), keys, 1);
    make_node(s->node(), {"c1", "c2", "c3"}, 50);
    make_node(p->node(), {std::string(separator_size, 'b')}, 100);
  };
  {
    node_buf_t n, s, p;
    build(&n, &s, &p, 143);
    const std::string n_before = n.image();
    const std::string s_before = s.image();
    std::vector<block_id_t> moved;
    store_key_t replacement;
    EXPECT_FALSE(internal_node::level(BS, n.node(), s.node(), &replacement, p.node(), &moved));
    EXPECT_EQ(n_before, n.image());
    EXPECT_EQ(s_before, s.image());
    EXPECT_TRUE(moved.empty());
  }
  EXPECT_TRUE(test_support::stops_with(
      [&] {
        node_buf_t n, s, p;
        build(&n, &s, &p, 142);
        store_key_t replacement;
        internal_node::level(BS, n.node(), s.node(), &replacement, p.node(), nullptr);
      },
      "] level made internal node dangerously full"));
}

TEST(InternalNodeUpdateKey, RefusesAKeyThatDoesNotFit) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        // "a" and fifteen 250-byte keys leave 142 bytes free; with the 10 bytes of the pair for "a" given up, a pair
        // of 259 bytes does not fit.
        std::vector<std::string> keys = {"a"};
        for (int i = 0; i < 15; ++i) {
          keys.push_back(big('b', 250, static_cast<char>('a' + i)));
        }
        node_buf_t n;
        make_node(n.node(), keys, 1);
        internal_node::update_key(BS, n.node(), key("a"), key(big('a', 250, 'a')));
      },
      "] cannot fit updated key in internal node"));
}

// Random separators of lengths 0 to 250 over a small alphabet, so that prefixes and equal keys occur.
std::string random_key(std::mt19937 *rng) {
  std::uniform_int_distribution<int> kind(0, 9);
  const int k = kind(*rng);
  const int length = k < 7 ? std::uniform_int_distribution<int>(0, 4)(*rng)
                           : std::uniform_int_distribution<int>(0, MAX_KEY_SIZE)(*rng);
  std::string out;
  for (int i = 0; i < length; ++i) {
    out += static_cast<char>("ab\xFF"[std::uniform_int_distribution<int>(0, 2)(*rng)]);
  }
  return out;
}

// The model of a node: separator -> child, and the child above the last separator.
struct model_t {
  std::map<std::string, block_id_t> separators;
  block_id_t last_child;

  block_id_t lookup(const std::string &k) const {
    auto it = separators.lower_bound(k);
    return it == separators.end() ? last_child : it->second;
  }
  pairs_t pairs() const {
    pairs_t out(separators.begin(), separators.end());
    out.emplace_back("", last_child);
    return out;
  }
};

void check_against(const internal_node_t *node, const model_t &model, std::mt19937 *rng) {
  internal_node::validate(BS, node);
  ASSERT_EQ(model.pairs(), pairs_of(node));
  for (int i = 0; i < 20; ++i) {
    const std::string k = random_key(rng);
    ASSERT_EQ(model.lookup(k), internal_node::lookup(BS, node, key(k))) << k;
  }
  for (const auto &[k, child] : model.separators) {
    ASSERT_EQ(child, internal_node::lookup(BS, node, key(k)));
  }
}

// Splits a copy of the node, then merges and levels the halves, checking that the pairs are kept in each case.
void check_reshaping(node_buf_t *buf, const model_t &model) {
  const pairs_t all = model.pairs();
  node_buf_t left, right, parent;
  left.load(buf->image());
  store_key_t median;
  internal_node::split(BS, left.node(), right.node(), &median);
  internal_node::validate(BS, left.node());
  internal_node::validate(BS, right.node());
  pairs_t joined = pairs_of(left.node());
  joined.back().first = median.as_string();
  const size_t left_count = joined.size();
  for (const auto &p : pairs_of(right.node())) {
    joined.push_back(p);
  }
  ASSERT_EQ(all, joined);
  make_node(parent.node(), {median.as_string()}, 1000);

  // Level either half against the other: the pairs, split at the replacement separator, stay the same.
  // Levelling is only ever asked of siblings of two pairs or more.
  for (bool left_is_node : {true, false}) {
    if (left.node()->npairs < 2 || right.node()->npairs < 2) {
      break;
    }
    node_buf_t n, s;
    n.load(left_is_node ? left.image() : right.image());
    s.load(left_is_node ? right.image() : left.image());
    store_key_t replacement;
    std::vector<block_id_t> moved;
    if (!internal_node::level(BS, n.node(), s.node(), &replacement, parent.node(), &moved)) {
      continue;
    }
    internal_node::validate(BS, n.node());
    internal_node::validate(BS, s.node());
    pairs_t a = pairs_of(left_is_node ? n.node() : s.node());
    pairs_t b = pairs_of(left_is_node ? s.node() : n.node());
    a.back().first = replacement.as_string();
    ASSERT_EQ(left_is_node ? a.size() - left_count : left_count - a.size(), moved.size());
    a.insert(a.end(), b.begin(), b.end());
    ASSERT_EQ(all, a);
  }

  if (internal_node::can_merge_with(BS, left.node(), right.node(), parent.node())) {
    internal_node::merge(BS, left.node(), right.node(), parent.node());
    internal_node::validate(BS, right.node());
    ASSERT_EQ(all, pairs_of(right.node()));
  }
}

TEST(InternalNodeRandom, OperationsAgreeWithAMapModel) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    node_buf_t buf;
    model_t model;
    block_id_t next_id = 1;
    internal_node::init(BS, buf.node());
    const std::string first = random_key(&rng);
    ASSERT_TRUE(internal_node::insert(BS, buf.node(), key(first), next_id, next_id + 1));
    model.separators[first] = next_id;
    model.last_child = next_id + 1;
    next_id += 2;
    check_against(buf.node(), model, &rng);

    for (int step = 0; step < 1500; ++step) {
      const int op = std::uniform_int_distribution<int>(0, 9)(rng);
      const std::string k = random_key(&rng);
      if (op < 5) {
        // A child splits at k: its lower half keeps the child, the upper half is a new block.
        if (model.separators.count(k) != 0) {
          continue;
        }
        const std::string before = buf.image();
        const block_id_t child = internal_node::lookup(BS, buf.node(), key(k));
        const bool full = internal_node::is_full(buf.node());
        const bool ok = internal_node::insert(BS, buf.node(), key(k), child, next_id);
        ASSERT_EQ(!full, ok);
        if (!ok) {
          ASSERT_EQ(before, buf.image());
          continue;
        }
        auto it = model.separators.lower_bound(k);
        if (it == model.separators.end()) {
          model.last_child = next_id;
        } else {
          it->second = next_id;
        }
        model.separators[k] = child;
        ++next_id;
      } else if (op < 8) {
        if (model.separators.empty()) {
          continue;
        }
        auto it = model.separators.lower_bound(k);
        if (it == model.separators.end()) {
          // Removing the last pair: the previous separator's child becomes the last one.
          auto prev = std::prev(model.separators.end());
          model.last_child = prev->second;
          model.separators.erase(prev);
        } else {
          model.separators.erase(it);
        }
        internal_node::remove(BS, buf.node(), key(k));
      } else {
        // A separator gets a new key that keeps the order.
        auto it = model.separators.lower_bound(k);
        if (it == model.separators.end() || it->first == k) {
          continue;
        }
        if (it != model.separators.begin() && std::prev(it)->first >= k) {
          continue;
        }
        if (internal_node::change_unsafe(buf.node())) {
          continue;
        }
        const std::string old_key = it->first;
        const block_id_t child = it->second;
        internal_node::update_key(BS, buf.node(), key(old_key), key(k));
        model.separators.erase(it);
        model.separators[k] = child;
      }
      check_against(buf.node(), model, &rng);
      if (step % 25 == 0 && buf.node()->npairs >= 2) {
        check_reshaping(&buf, model);
      }
    }
  }
}

// Corruptions of a valid node, each refused by a named check before the bad value reaches memory.
TEST(InternalNodeCorrupt, BadCountsOffsetsAndKeySizesAreRefused) {
  struct case_t {
    const char *name;
    std::function<void(uint8_t *)> corrupt;
    std::string message;
  };
  auto set_u16 = [](uint8_t *b, int offset, int value) {
    b[offset] = static_cast<uint8_t>(value & 0xFF);
    b[offset + 1] = static_cast<uint8_t>(value >> 8);
  };
  const std::vector<case_t> cases = {
      {"npairs", [&](uint8_t *b) { set_u16(b, 4, 3000); }, "has its offsets run into the pairs"},
      {"frontmost", [&](uint8_t *b) { set_u16(b, 6, 5000); }, "is beyond the usable size"},
      {"offset below", [&](uint8_t *b) { set_u16(b, 8 + 2, 12); }, "is outside the pair area"},
      {"offset above", [&](uint8_t *b) { set_u16(b, 8 + 2, 65535); }, "is outside the pair area"},
      {"pair past end", [&](uint8_t *b) { set_u16(b, 8 + 2, 4070); }, "runs past the usable size"},
      {"key size", [&](uint8_t *b) { b[4069 + 8] = 251; }, "[pair->key.size <= MAX_KEY_SIZE] internal node key of 251"},
  };
  for (const case_t &c : cases) {
    for (bool through_validate : {false, true}) {
      EXPECT_TRUE(test_support::stops_with(
          [&] {
            node_buf_t buf;
            build_four_pairs(&buf);
            c.corrupt(buf.bytes());
            if (through_validate) {
              internal_node::validate(BS, buf.node());
            } else {
              // The search touches pair 1 first.
              internal_node::lookup(BS, buf.node(), key("h"));
            }
          },
          {"Guarantee failed: [", c.message}))
          << c.name;
    }
  }
}

TEST(InternalNodeCorrupt, ValidateRefusesBadStructure) {
  struct case_t {
    const char *name;
    std::function<void(node_buf_t *)> corrupt;
    std::string message;
  };
  const std::vector<case_t> cases = {
      {"magic", [](node_buf_t *b) { b->bytes()[0] = 'l'; }, "the block is not an internal node"},
      // Two entries for one pair: another pair is no longer reached.
      {"overlap", [](node_buf_t *b) { b->node()->pair_offsets[1] = b->node()->pair_offsets[0]; },
       "where the pair area has a pair at"},
      {"order", [](node_buf_t *b) { std::swap(b->node()->pair_offsets[0], b->node()->pair_offsets[1]); },
       "internal node keys out of order at pair 1"},
      {"last key",
       [](node_buf_t *b) {
         make_node(b->node(), {"m"}, 1);
         std::swap(b->node()->pair_offsets[0], b->node()->pair_offsets[1]);
       },
       "internal node's last pair has a key of 1 bytes"},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(
        [&] {
          node_buf_t buf;
          build_four_pairs(&buf);
          c.corrupt(&buf);
          internal_node::validate(BS, buf.node());
        },
        c.message))
        << c.name;
  }
}

}  // namespace internal_node_test
}  // namespace
