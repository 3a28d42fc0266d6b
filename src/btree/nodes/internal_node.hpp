#pragma once
// Internal nodes of a B-tree: one block that routes every key to one of its children. The operations work in place
// on the node buffer of V = B - 8 usable bytes that the cache hands out (B is the block size); all integers are
// little-endian. A node is the header, the array of pair offsets in key order, free space, and then the pairs
// packed without gaps up to V. Pair i routes the keys k with key(i - 1) < k <= key(i); the last pair's key is the
// empty key, stands for +infinity and is never compared.
//
// Every count, offset and key size read from a node is checked before it is used to reach memory, which is why
// every operation takes the block size.

#include <stdint.h>

#include <bit>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "serializer_types/types.hpp"

static_assert(std::endian::native == std::endian::little, "node images are little-endian");

// The node header. Its fields sit at offsets 0, 4, 6 and 8.
struct internal_node_t {
  block_magic_t magic;
  uint16_t npairs;
  // Offset of the lowest-placed pair; V when there are no pairs.
  uint16_t frontmost_offset;
  // Offset of each pair, in key order.
  uint16_t pair_offsets[];

  static constexpr block_magic_t expected_magic = {{'i', 'n', 't', 'e'}};
};
static_assert(sizeof(internal_node_t) == 8);

// One pair: the child's block id, then the key (its size byte and bytes). It may sit at any offset.
struct internal_node_pair_t {
  block_id_t child_id;
  btree_key_t key;
} __attribute__((__packed__));
static_assert(sizeof(internal_node_pair_t) == 9);

namespace impl {

// The bytes a pair with this key takes: 9 + key size.
int pair_size_with_key(const store_key_t &key);

}  // namespace impl

namespace internal_node {

// "inte", no pairs, frontmost_offset V.
void init(block_size_t block_size, internal_node_t *node);
// Makes node from copies of the count pairs of source whose offsets are given, in that order, each placed just below
// the previous one from V; the offsets of all but the last are then sorted by key.
void init_from_pairs(block_size_t block_size, internal_node_t *node, const internal_node_t *source,
                     const uint16_t *offsets, int count);

// The child that holds the key.
block_id_t lookup(block_size_t block_size, const internal_node_t *node, const store_key_t &key);
// The index of the pair that lookup uses: the first pair whose key is >= the key, else the last pair.
int get_offset_index(block_size_t block_size, const internal_node_t *node, const store_key_t &key);
// The pair at entry index of pair_offsets.
const internal_node_pair_t *get_pair_by_index(block_size_t block_size, const internal_node_t *node, int index);

// Adds the separator key with left_child below it and right_child above it: the pair that routed the key now routes
// the keys above it to right_child. On an empty node (a new root) the node gets (left, key) and (right, +infinity).
// False, with the node unchanged, when the node is full.
bool insert(block_size_t block_size, internal_node_t *node, const store_key_t &key, block_id_t left_child,
            block_id_t right_child);
// Removes the pair that lookup finds for the key; when that was the last pair, the new last one becomes +infinity.
void remove(block_size_t block_size, internal_node_t *node, const store_key_t &key);
// Gives the pair that lookup finds for old_key the key new_key.
void update_key(block_size_t block_size, internal_node_t *node, const store_key_t &old_key, const store_key_t &new_key);

// Moves the upper pairs of node into the empty node right and returns the median key, the new upper end of node.
void split(block_size_t block_size, internal_node_t *node, internal_node_t *right, store_key_t *median_out);
// Moves every pair of node into its right neighbour right; node is then discarded by the caller.
void merge(block_size_t block_size, const internal_node_t *node, internal_node_t *right, const internal_node_t *parent);
// Moves pairs from sibling into node until the two are about even. The child ids that moved are appended to
// moved_children when it is given. Returns false, with nothing moved, when node has no room; else true, with the
// separator that replaces the old one between them in the parent.
bool level(block_size_t block_size, internal_node_t *node, internal_node_t *sibling, store_key_t *replacement_out,
           const internal_node_t *parent, std::vector<block_id_t> *moved_children);

// The sibling of the child that holds the key and the key that separates the two: +1 when that child lies after
// its sibling, -1 when it lies before it.
int sibling(block_size_t block_size, const internal_node_t *node, const store_key_t &key, block_id_t *sibling_id_out,
            store_key_t *separator_out);

// At most 261 bytes free: another pair with a key of the greatest size would not surely fit.
bool is_full(const internal_node_t *node);
// At most 250 bytes free.
bool change_unsafe(const internal_node_t *node);
bool is_underfull(block_size_t block_size, const internal_node_t *node);
bool can_merge_with(block_size_t block_size, const internal_node_t *node, const internal_node_t *sibling,
                    const internal_node_t *parent);
// Two pairs: a root in this state goes away when its two children merge.
bool is_singleton(const internal_node_t *node);

// Checks the whole node: the magic, the header, every pair inside the pair area with a key of at most
// MAX_KEY_SIZE bytes, the pairs filling the pair area exactly, keys ascending and the last key empty. A broken node
// stops the process with a report naming the check that failed.
void validate(block_size_t block_size, const internal_node_t *node);

}  // namespace internal_node
