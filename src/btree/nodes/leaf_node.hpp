#pragma once
// The leaf node of a B-tree: key/value entries packed into one block together with the recent history of changes
// (timestamps of the newest entries and deletion entries) that backfills need. Everything works in place on the
// block's bytes; the value format comes from a value_sizer_t.
//
// Layout: a 12-byte header, then the 16-bit offsets of the entries in key order, free space, and the entry area
// from `frontmost` to the end of the buffer. Entries are ordered by time, newest at the front; entry positions
// before `tstamp_cutpoint` start with an 8-byte timestamp.

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/repli_timestamp.hpp"
#include "btree/nodes/continue_bool.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/nodes/value_sizer.hpp"
#include "serializer_types/types.hpp"

struct leaf_node_t {
  block_magic_t magic;
  uint16_t num_pairs;
  uint16_t live_size;
  uint16_t frontmost;
  uint16_t tstamp_cutpoint;
  uint16_t pair_offsets[];
};
static_assert(sizeof(leaf_node_t) == 12);

namespace leaf {

// The number of entries that keep their timestamps after a compaction.
constexpr int MANDATORY_TIMESTAMPS = 5;

// The space after the header.
int free_space(const value_sizer_t *sizer);
// The most that one entry can cost: a key of the largest size with its size byte, timestamp and offset, and the
// largest value.
int leaf_epsilon(const value_sizer_t *sizer);

void init(const value_sizer_t *sizer, leaf_node_t *node);

// The space the leaf needs after a compaction that keeps the timestamps of the newest `num_tstamps` live or deletion
// entries (and the deletion entries among them within their budget). *cut, when given, receives the offset from
// which entries lose their timestamps at that compaction.
int required_size(const value_sizer_t *sizer, const leaf_node_t *node, int num_tstamps, int *cut = nullptr);

bool is_full(const value_sizer_t *sizer, const leaf_node_t *node, const btree_key_t *key, const void *value);
bool is_underfull(const value_sizer_t *sizer, const leaf_node_t *node);
bool can_merge_with(const value_sizer_t *sizer, const leaf_node_t *node, const leaf_node_t *sibling);

// Binary search over the offsets, live and deletion entries alike: whether the key has an entry, and its index or
// the index where it would go.
bool find_key(const leaf_node_t *node, const btree_key_t *key, int *index_out);

// Whether the key has a live entry; if so its value (sizer->size of it bytes) is copied to value_out.
bool lookup(const value_sizer_t *sizer, const leaf_node_t *node, const btree_key_t *key, void *value_out);

// The caller has made sure that the leaf is not full for this key and value. maximum_existing_tstamp is the leaf's
// recency before this change.
void insert(const value_sizer_t *sizer, leaf_node_t *node, const btree_key_t *key, const void *value,
            repli_timestamp_t tstamp, repli_timestamp_t maximum_existing_tstamp);

// Records a deletion of the key, if the leaf can still tell it apart from older history.
void remove(const value_sizer_t *sizer, leaf_node_t *node, const btree_key_t *key, repli_timestamp_t tstamp,
            repli_timestamp_t maximum_existing_tstamp);

// Removes any entry of the key without recording a deletion.
void erase_entry(const value_sizer_t *sizer, leaf_node_t *node, const btree_key_t *key);

// Compacts the leaf in place, keeping the timestamps of the newest `num_tstamps` entries (fewer when extra_cut, an
// entry offset, comes earlier). *preserved_index, when given, follows the index of its entry.
void garbage_collect(const value_sizer_t *sizer, leaf_node_t *node, int num_tstamps, int *preserved_index,
                     std::optional<int> extra_cut = std::nullopt);

// Drops the timestamps and deletion entries of the entries older than min_del_timestamp (timestamp + 1 below it),
// or all of them without a minimum.
void erase_deletions(const value_sizer_t *sizer, leaf_node_t *node, std::optional<repli_timestamp_t> min_del_timestamp);

// The time from which every deletion of the leaf is still present in it.
repli_timestamp_t deletion_cutpoint_timestamp(const value_sizer_t *sizer, const leaf_node_t *node,
                                              repli_timestamp_t maximum_existing_timestamp);

// Called with the key, a timestamp and the value (null for a deletion entry).
typedef std::function<continue_bool_t(const btree_key_t *, repli_timestamp_t, const void *)> entry_visitor_t;
// Visits the entries newest first; ABORT from the visitor stops the walk and is returned.
continue_bool_t visit_entries(const value_sizer_t *sizer, const leaf_node_t *node,
                              repli_timestamp_t maximum_existing_timestamp, const entry_visitor_t &visitor);

// Moves the run [beg, end) of fro's entries into tow at index wpoint. fro_copysize is the number of bytes the run
// occupies, fro_cut fro's timestamp cut; moved_values, when given, receives the moved live values in key order.
void move_elements(const value_sizer_t *sizer, leaf_node_t *fro, int beg, int end, leaf_node_t *tow, int wpoint,
                   int fro_copysize, int fro_cut, std::vector<const void *> *moved_values);

// Moves the upper half of node's entries into the empty block rnode; *median_out receives node's last key.
void split(const value_sizer_t *sizer, leaf_node_t *node, leaf_node_t *rnode, store_key_t *median_out);

// Moves every entry of left to the front of its right neighbour right.
void merge(const value_sizer_t *sizer, leaf_node_t *left, leaf_node_t *right);

// Moves entries from the heavier sibling into node. nodecmp_node_with_sib is -1 when node comes first. Returns true
// with the new separator key of the two leaves.
bool level(const value_sizer_t *sizer, int nodecmp_node_with_sib, leaf_node_t *node, leaf_node_t *sibling,
           store_key_t *replacement_key_out, std::vector<const void *> *moved_values_out);

// A position among the live entries in key order.
class iterator {
 public:
  iterator(const leaf_node_t *node, int index) : node_(node), index_(index) {}

  std::pair<const btree_key_t *, const void *> operator*() const;
  iterator &operator++();
  iterator &operator--();
  bool operator==(const iterator &other) const;
  int index() const { return index_; }

 private:
  const leaf_node_t *node_;
  int index_;
};

// The same in reverse key order; its end is index -1.
class reverse_iterator {
 public:
  reverse_iterator(const leaf_node_t *node, int index) : node_(node), index_(index) {}

  std::pair<const btree_key_t *, const void *> operator*() const;
  reverse_iterator &operator++();
  reverse_iterator &operator--();
  bool operator==(const reverse_iterator &other) const;
  int index() const { return index_; }

 private:
  const leaf_node_t *node_;
  int index_;
};

iterator begin(const leaf_node_t *node);
iterator end(const leaf_node_t *node);
reverse_iterator rbegin(const leaf_node_t *node);
reverse_iterator rend(const leaf_node_t *node);
// The first live entry whose key is >= key.
iterator lower_bound(const btree_key_t *key, const leaf_node_t *node);
// The last live entry whose key is < key.
reverse_iterator reverse_lower_bound(const btree_key_t *key, const leaf_node_t *node);

// Checks a value of a live entry; false with a text in *error when it is bad.
typedef std::function<bool(const value_sizer_t *, const btree_key_t *, const void *, std::string *)> value_check_t;

// Whether the leaf keeps its invariants, with the keys above left_exclusive and at most right_inclusive (each when
// not null) and every value passing check (when given). False with the first broken invariant in *msg_out.
bool validate(const value_sizer_t *sizer, const leaf_node_t *node, const btree_key_t *left_exclusive,
              const btree_key_t *right_inclusive, const value_check_t &check, std::string *msg_out);

// The debug dump.
void print(FILE *fp, const value_sizer_t *sizer, const leaf_node_t *node);
std::string print_to_string(const value_sizer_t *sizer, const leaf_node_t *node);

}  // namespace leaf
