// Search, insertion, removal, splitting, merging and levelling of internal nodes, in place on the node buffer.

#include "btree/nodes/internal_node.hpp"

#include <string.h>

#include <algorithm>

#include "base/errors.hpp"

namespace {

constexpr int PAIR_HEADER_SIZE = static_cast<int>(sizeof(internal_node_pair_t));

int usable_size(block_size_t block_size) { return static_cast<int>(block_size.value()); }

uint8_t *bytes_of(internal_node_t *node) { return reinterpret_cast<uint8_t *>(node); }
const uint8_t *bytes_of(const internal_node_t *node) { return reinterpret_cast<const uint8_t *>(node); }

// Where the offset array ends and free space begins.
int offsets_end(const internal_node_t *node) { return static_cast<int>(sizeof(internal_node_t)) + 2 * node->npairs; }

int used_space(block_size_t block_size, const internal_node_t *node) {
  return offsets_end(node) + (usable_size(block_size) - node->frontmost_offset);
}

void check_header(block_size_t block_size, const internal_node_t *node) {
  guarantee(node->frontmost_offset <= usable_size(block_size),
            "internal node frontmost_offset %u is beyond the usable size %d", node->frontmost_offset,
            usable_size(block_size));
  guarantee(offsets_end(node) <= node->frontmost_offset,
            "internal node with %u pairs has its offsets run into the pairs at %u", node->npairs,
            node->frontmost_offset);
}

// The pair at a byte offset, after checking that it lies wholly inside the pair area with a key of at most
// MAX_KEY_SIZE bytes. The header must have been checked.
const internal_node_pair_t *pair_at(block_size_t block_size, const internal_node_t *node, int offset) {
  const int size = usable_size(block_size);
  guarantee(offset >= node->frontmost_offset && offset + PAIR_HEADER_SIZE <= size,
            "internal node pair offset %d is outside the pair area from %u to %d", offset, node->frontmost_offset,
            size);
  const internal_node_pair_t *pair = reinterpret_cast<const internal_node_pair_t *>(bytes_of(node) + offset);
  guarantee(pair->key.size <= MAX_KEY_SIZE, "internal node key of %d bytes at offset %d", pair->key.size, offset);
  guarantee(offset + PAIR_HEADER_SIZE + pair->key.size <= size,
            "internal node pair at offset %d with a key of %d bytes runs past the usable size %d", offset,
            pair->key.size, size);
  return pair;
}

internal_node_pair_t *pair_at(block_size_t block_size, internal_node_t *node, int offset) {
  return const_cast<internal_node_pair_t *>(pair_at(block_size, static_cast<const internal_node_t *>(node), offset));
}

const internal_node_pair_t *pair_by_index(block_size_t block_size, const internal_node_t *node, int index) {
  check_header(block_size, node);
  guarantee(index >= 0 && index < node->npairs, "internal node pair index %d out of range for %u pairs", index,
            node->npairs);
  return pair_at(block_size, node, node->pair_offsets[index]);
}

internal_node_pair_t *pair_by_index(block_size_t block_size, internal_node_t *node, int index) {
  return const_cast<internal_node_pair_t *>(
      pair_by_index(block_size, static_cast<const internal_node_t *>(node), index));
}

int pair_size(const internal_node_pair_t *pair) { return PAIR_HEADER_SIZE + pair->key.size; }

int compare_key(const store_key_t &key, const internal_node_pair_t *pair) {
  return compare_sized_bytes(key.contents(), key.size(), pair->key.contents, pair->key.size);
}

// Writes a pair just below frontmost_offset, which moves down to it, and returns its offset; the caller stores the
// offset. The key bytes may not lie in this node.
uint16_t place_pair(internal_node_t *node, block_id_t child_id, int key_size, const uint8_t *key_bytes) {
  const int size = PAIR_HEADER_SIZE + key_size;
  guarantee(node->frontmost_offset - size >= offsets_end(node),
            "no room for a pair of %d bytes in an internal node with %u pairs and frontmost_offset %u", size,
            node->npairs, node->frontmost_offset);
  node->frontmost_offset = static_cast<uint16_t>(node->frontmost_offset - size);
  internal_node_pair_t *pair = reinterpret_cast<internal_node_pair_t *>(bytes_of(node) + node->frontmost_offset);
  pair->child_id = child_id;
  pair->key.size = static_cast<uint8_t>(key_size);
  memcpy(pair->key.contents, key_bytes, key_size);
  return node->frontmost_offset;
}

uint16_t place_pair(internal_node_t *node, block_id_t child_id, const store_key_t &key) {
  return place_pair(node, child_id, key.size(), key.contents());
}

// A copy of a pair of another node.
uint16_t place_pair(internal_node_t *node, const internal_node_pair_t *source) {
  return place_pair(node, source->child_id, source->key.size, source->key.contents);
}

// Removes the bytes of the pair at offset: the pairs in front of it move up over it and the offsets that pointed
// at them follow. The removed pair's own entry is left for the caller.
void delete_pair_bytes(block_size_t block_size, internal_node_t *node, int offset) {
  const int size = pair_size(pair_at(block_size, node, offset));
  const int front = node->frontmost_offset;
  memmove(bytes_of(node) + front + size, bytes_of(node) + front, offset - front);
  node->frontmost_offset = static_cast<uint16_t>(front + size);
  for (int i = 0; i < node->npairs; ++i) {
    if (node->pair_offsets[i] < offset) {
      node->pair_offsets[i] = static_cast<uint16_t>(node->pair_offsets[i] + size);
    }
  }
}

// Stores offset at entry index, the later entries moving up by one.
void insert_offset(internal_node_t *node, int index, uint16_t offset) {
  guarantee(offsets_end(node) + 2 <= node->frontmost_offset,
            "no room for another offset in an internal node with %u pairs and frontmost_offset %u", node->npairs,
            node->frontmost_offset);
  memmove(node->pair_offsets + index + 1, node->pair_offsets + index, 2 * (node->npairs - index));
  node->pair_offsets[index] = offset;
  ++node->npairs;
}

void delete_offset(internal_node_t *node, int index) {
  memmove(node->pair_offsets + index, node->pair_offsets + index + 1, 2 * (node->npairs - index - 1));
  --node->npairs;
}

// Removes the pair at entry index, its bytes and its offset.
void remove_pair(block_size_t block_size, internal_node_t *node, int index) {
  pair_by_index(block_size, node, index);
  delete_pair_bytes(block_size, node, node->pair_offsets[index]);
  delete_offset(node, index);
}

// Replaces the pair at entry index by one with the same child and the given key.
void rewrite_pair_key(block_size_t block_size, internal_node_t *node, int index, const store_key_t &key) {
  const block_id_t child_id = pair_by_index(block_size, node, index)->child_id;
  delete_pair_bytes(block_size, node, node->pair_offsets[index]);
  node->pair_offsets[index] = place_pair(node, child_id, key);
}

store_key_t key_of(const internal_node_pair_t *pair) { return store_key_t(&pair->key); }

// The key in the parent that bounds the child whose first key is given from above.
store_key_t separator_in_parent(block_size_t block_size, const internal_node_t *parent, const store_key_t &first_key) {
  const int index = internal_node::get_offset_index(block_size, parent, first_key);
  return key_of(pair_by_index(block_size, parent, index));
}

}  // namespace

namespace impl {

int pair_size_with_key(const store_key_t &key) { return PAIR_HEADER_SIZE + key.size(); }

}  // namespace impl

namespace internal_node {

void init(block_size_t block_size, internal_node_t *node) {
  node->magic = internal_node_t::expected_magic;
  node->npairs = 0;
  node->frontmost_offset = static_cast<uint16_t>(usable_size(block_size));
}

void init_from_pairs(block_size_t block_size, internal_node_t *node, const internal_node_t *source,
                     const uint16_t *offsets, int count) {
  check_header(block_size, source);
  init(block_size, node);
  for (int i = 0; i < count; ++i) {
    const uint16_t offset = place_pair(node, pair_at(block_size, source, offsets[i]));
    insert_offset(node, i, offset);
  }
  if (count > 1) {
    const uint8_t *base = bytes_of(node);
    std::sort(node->pair_offsets, node->pair_offsets + count - 1, [base](uint16_t a, uint16_t b) {
      const btree_key_t *ka = &reinterpret_cast<const internal_node_pair_t *>(base + a)->key;
      const btree_key_t *kb = &reinterpret_cast<const internal_node_pair_t *>(base + b)->key;
      return compare_sized_bytes(ka->contents, ka->size, kb->contents, kb->size) < 0;
    });
  }
}

int get_offset_index(block_size_t block_size, const internal_node_t *node, const store_key_t &key) {
  check_header(block_size, node);
  guarantee(node->npairs > 0, "search in an internal node without pairs");
  // Lower bound over every pair but the last, whose key is never compared.
  int low = 0;
  int high = node->npairs - 1;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    // The header was checked above and middle is below npairs.
    if (compare_key(key, pair_at(block_size, node, node->pair_offsets[middle])) > 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

block_id_t lookup(block_size_t block_size, const internal_node_t *node, const store_key_t &key) {
  return pair_by_index(block_size, node, get_offset_index(block_size, node, key))->child_id;
}

const internal_node_pair_t *get_pair_by_index(block_size_t block_size, const internal_node_t *node, int index) {
  return pair_by_index(block_size, node, index);
}

bool insert(block_size_t block_size, internal_node_t *node, const store_key_t &key, block_id_t left_child,
            block_id_t right_child) {
  check_header(block_size, node);
  if (is_full(node)) {
    return false;
  }
  if (node->npairs == 0) {
    insert_offset(node, 0, place_pair(node, right_child, store_key_t()));
  }
  const int index = get_offset_index(block_size, node, key);
  insert_offset(node, index, place_pair(node, left_child, key));
  pair_by_index(block_size, node, index + 1)->child_id = right_child;
  return true;
}

void remove(block_size_t block_size, internal_node_t *node, const store_key_t &key) {
  const int index = get_offset_index(block_size, node, key);
  const bool was_last = index == node->npairs - 1;
  remove_pair(block_size, node, index);
  if (was_last && node->npairs > 0) {
    rewrite_pair_key(block_size, node, node->npairs - 1, store_key_t());
  }
}

void update_key(block_size_t block_size, internal_node_t *node, const store_key_t &old_key,
                const store_key_t &new_key) {
  const int index = get_offset_index(block_size, node, old_key);
  const block_id_t child_id = pair_by_index(block_size, node, index)->child_id;
  delete_pair_bytes(block_size, node, node->pair_offsets[index]);
  guarantee(offsets_end(node) + impl::pair_size_with_key(new_key) < node->frontmost_offset,
            "cannot fit updated key in internal node");
  node->pair_offsets[index] = place_pair(node, child_id, new_key);
}

void split(block_size_t block_size, internal_node_t *node, internal_node_t *right, store_key_t *median_out) {
  check_header(block_size, node);
  const uint16_t half = static_cast<uint16_t>((usable_size(block_size) - node->frontmost_offset) / 2);
  int taken = 0;
  int sum = 0;
  do {
    sum += pair_size(pair_by_index(block_size, node, taken));
    ++taken;
  } while (sum < half);

  *median_out = key_of(pair_by_index(block_size, node, taken - 1));
  init_from_pairs(block_size, right, node, node->pair_offsets + taken, node->npairs - taken);
  for (int i = taken; i < node->npairs; ++i) {
    delete_pair_bytes(block_size, node, node->pair_offsets[i]);
  }
  node->npairs = static_cast<uint16_t>(taken);
  rewrite_pair_key(block_size, node, taken - 1, store_key_t());
}

void merge(block_size_t block_size, const internal_node_t *node, internal_node_t *right,
           const internal_node_t *parent) {
  check_header(block_size, node);
  check_header(block_size, right);
  const store_key_t separator = separator_in_parent(block_size, parent, key_of(pair_by_index(block_size, node, 0)));
  const int size = usable_size(block_size);
  const int merged_size = static_cast<int>(sizeof(internal_node_t)) + 2 * (node->npairs + right->npairs) +
                          (size - node->frontmost_offset) + (size - right->frontmost_offset) + separator.size();
  guarantee(merged_size < size, "internal nodes too full to merge");

  const int count = node->npairs;
  memmove(right->pair_offsets + count, right->pair_offsets, 2 * right->npairs);
  right->npairs = static_cast<uint16_t>(right->npairs + count);
  for (int i = 0; i < count - 1; ++i) {
    right->pair_offsets[i] = place_pair(right, pair_by_index(block_size, node, i));
  }
  right->pair_offsets[count - 1] = place_pair(right, pair_by_index(block_size, node, count - 1)->child_id, separator);
}

bool level(block_size_t block_size, internal_node_t *node, internal_node_t *sibling, store_key_t *replacement_out,
           const internal_node_t *parent, std::vector<block_id_t> *moved_children) {
  check_header(block_size, node);
  check_header(block_size, sibling);
  if (moved_children != nullptr) {
    moved_children->reserve(moved_children->size() + sibling->npairs);
  }
  auto record_move = [moved_children](block_id_t child_id) {
    if (moved_children != nullptr) {
      moved_children->push_back(child_id);
    }
  };
  const store_key_t node_first = key_of(pair_by_index(block_size, node, 0));
  const store_key_t sibling_first = key_of(pair_by_index(block_size, sibling, 0));

  if (node_first < sibling_first) {
    // The node is on the left: the sibling's first pairs move to its end.
    const store_key_t separator = separator_in_parent(block_size, parent, node_first);
    if (2 * node->npairs + 19 + separator.size() >= node->frontmost_offset) {
      return false;
    }
    // The old +infinity pair stays allocated and takes the last pair that moves.
    const int last = node->npairs - 1;
    const uint16_t reserved_offset = node->pair_offsets[last];
    node->pair_offsets[last] = place_pair(node, pair_by_index(block_size, node, last)->child_id, separator);
    for (;;) {
      const internal_node_pair_t *first = pair_by_index(block_size, sibling, 0);
      const int t = 11 + first->key.size;
      if (!(used_space(block_size, node) + t < used_space(block_size, sibling) - t)) {
        break;
      }
      insert_offset(node, node->npairs, place_pair(node, first));
      record_move(first->child_id);
      remove_pair(block_size, sibling, 0);
    }
    const internal_node_pair_t *first = pair_by_index(block_size, sibling, 0);
    pair_at(block_size, node, reserved_offset)->child_id = first->child_id;
    insert_offset(node, node->npairs, reserved_offset);
    *replacement_out = key_of(first);
    record_move(first->child_id);
    remove_pair(block_size, sibling, 0);
  } else {
    // The node is on the right: the sibling's last pairs move to its front.
    const store_key_t separator = separator_in_parent(block_size, parent, sibling_first);
    if (2 * node->npairs + 19 + separator.size() >= node->frontmost_offset) {
      return false;
    }
    const internal_node_pair_t *last = pair_by_index(block_size, sibling, sibling->npairs - 1);
    insert_offset(node, 0, place_pair(node, last->child_id, separator));
    record_move(last->child_id);
    remove_pair(block_size, sibling, sibling->npairs - 1);
    for (;;) {
      last = pair_by_index(block_size, sibling, sibling->npairs - 1);
      const int t = 11 + last->key.size;
      if (!(used_space(block_size, node) + t < used_space(block_size, sibling) - t)) {
        break;
      }
      insert_offset(node, 0, place_pair(node, last));
      record_move(last->child_id);
      remove_pair(block_size, sibling, sibling->npairs - 1);
    }
    *replacement_out = key_of(pair_by_index(block_size, sibling, sibling->npairs - 1));
    rewrite_pair_key(block_size, sibling, sibling->npairs - 1, store_key_t());
  }
  guarantee(!change_unsafe(node), "level made internal node dangerously full");
  return true;
}

int sibling(block_size_t block_size, const internal_node_t *node, const store_key_t &key, block_id_t *sibling_id_out,
            store_key_t *separator_out) {
  const int index = get_offset_index(block_size, node, key);
  if (index > 0) {
    *sibling_id_out = pair_by_index(block_size, node, index - 1)->child_id;
    *separator_out = key_of(pair_by_index(block_size, node, index - 1));
    return 1;
  }
  *sibling_id_out = pair_by_index(block_size, node, 1)->child_id;
  *separator_out = key_of(pair_by_index(block_size, node, 0));
  return -1;
}

bool is_full(const internal_node_t *node) { return 2 * node->npairs + 269 >= node->frontmost_offset; }

bool change_unsafe(const internal_node_t *node) { return 2 * node->npairs + 258 >= node->frontmost_offset; }

bool is_underfull(block_size_t block_size, const internal_node_t *node) {
  return used_space(block_size, node) + 514 < usable_size(block_size) / 2;
}

bool can_merge_with(block_size_t block_size, const internal_node_t *node, const internal_node_t *sibling,
                    const internal_node_t *parent) {
  check_header(block_size, node);
  check_header(block_size, sibling);
  const store_key_t node_first = key_of(pair_by_index(block_size, node, 0));
  const store_key_t sibling_first = key_of(pair_by_index(block_size, sibling, 0));
  const store_key_t separator =
      separator_in_parent(block_size, parent, node_first < sibling_first ? node_first : sibling_first);
  const int size = usable_size(block_size);
  return static_cast<int>(sizeof(internal_node_t)) + 2 * (node->npairs + sibling->npairs) +
             (size - node->frontmost_offset) + (size - sibling->frontmost_offset) + separator.size() + 520 <
         size;
}

bool is_singleton(const internal_node_t *node) { return node->npairs == 2; }

void validate(block_size_t block_size, const internal_node_t *node) {
  guarantee(node->magic == internal_node_t::expected_magic, "the block is not an internal node");
  check_header(block_size, node);
  // Every pair checked on its own, then the pairs in place order must tile the pair area exactly.
  std::vector<uint16_t> placed(node->pair_offsets, node->pair_offsets + node->npairs);
  for (uint16_t offset : placed) {
    pair_at(block_size, node, offset);
  }
  std::sort(placed.begin(), placed.end());
  int position = node->frontmost_offset;
  for (uint16_t offset : placed) {
    guarantee(offset == position, "internal node pair at offset %u where the pair area has a pair at %d", offset,
              position);
    position += pair_size(pair_at(block_size, node, offset));
  }
  guarantee(position == usable_size(block_size), "internal node pairs end at %d short of the usable size %d", position,
            usable_size(block_size));
  for (int i = 1; i + 1 < node->npairs; ++i) {
    guarantee(compare_key(key_of(pair_by_index(block_size, node, i - 1)), pair_by_index(block_size, node, i)) < 0,
              "internal node keys out of order at pair %d", i);
  }
  if (node->npairs > 0) {
    guarantee(pair_by_index(block_size, node, node->npairs - 1)->key.size == 0,
              "internal node's last pair has a key of %d bytes",
              pair_by_index(block_size, node, node->npairs - 1)->key.size);
  }
}

}  // namespace internal_node
