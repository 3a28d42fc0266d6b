// The tree operations: the read and write descents, splitting full and rebalancing underfull nodes on the way, the
// change at the leaf and the statistics block.

#include "btree/operations.hpp"

#include <string.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "btree/node.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "btree/stats.hpp"
#include "datum/profile.hpp"

leaf_location_t::leaf_location_t() {}

// The body runs before the members are destroyed, so the superblock is given up while the leaf and
// parent locks are still held.
leaf_location_t::~leaf_location_t() {
  // hand_over_superblock nulls the pointer, so after a descent that already gave the superblock up
  // nothing happens here and the promise is not pulsed twice.
  if (superblock != nullptr) {
    if (pass_back_superblock != nullptr) {
      pass_back_superblock->pulse(superblock);
    } else {
      superblock->release();
    }
  }
}

namespace {

// The profile events of the descents. The scopes take strings, and these are too long to be built without an
// allocation at every step of every descent, traced or not.
const std::string ACQUIRE_FOR_READ_EVENT = "Acquire a block for read.";
const std::string ACQUIRE_FOR_WRITE_EVENT = "Acquire a block for write.";
const std::string WRITE_DESCENT_EVENT = "Acquiring block for write.";
const std::string SPLIT_EVENT = "Perhaps split node.";
const std::string MERGE_EVENT = "Perhaps merge nodes.";

// Gives up the location's superblock: hands it back through the promise when there is one, else releases it.
void hand_over_superblock(leaf_location_t *location) {
  if (location->pass_back_superblock != nullptr) {
    location->pass_back_superblock->pulse(location->superblock);
  } else {
    location->superblock->release();
  }
  // Null marks the superblock as given up: the destructor then skips it, and
  // merge_node_if_underfull, which gets this pointer, leaves the root in place.
  location->superblock = nullptr;
}

// Waits until the lock's access is granted.
void wait_for_access(buf_lock_t *lock) {
  if (lock->access() == access_t::write) {
    lock->write_acq_signal()->wait_lazily_unordered();
  } else {
    lock->read_acq_signal()->wait_lazily_unordered();
  }
}

bool lock_holds_internal_node(buf_lock_t *lock) {
  buf_reader_t reader(lock);
  return node::is_internal(reader.get_data_read());
}

// The child of the internal node that the key belongs to.
block_id_t child_for_key(const value_sizer_t *sizer, buf_lock_t *lock, const btree_key_t *key) {
  // The id is returned by value, so it stays usable once this reader is gone and the caller takes
  // writers on the same lock.
  buf_reader_t reader(lock);
  return internal_node::lookup(sizer->block_size(), static_cast<const internal_node_t *>(reader.get_data_read()),
                               store_key_t(key));
}

// Recency only rises: with a timestamp of 60 a recency of 40 becomes 60, with a timestamp of 25 it
// stays 40.
void raise_recency(buf_lock_t *lock, repli_timestamp_t timestamp) {
  lock->set_recency(repli_timestamp_max(lock->get_recency(), timestamp));
}

}  // namespace

void btree_find_leaf_for_read(const value_sizer_t *sizer, superblock_t *superblock, const btree_key_t *key,
                              leaf_location_t *location_out, btree_stats_t *stats, profile::trace_t *trace) {
  // Counted before the root is looked at, so reads of an empty tree and of absent keys count too.
  stats->record_key_read();

  const block_id_t root_id = superblock->get_root_block_id();
  if (root_id == NULL_BLOCK_ID) {
    superblock->release();
    return;
  }

  buf_lock_t node;
  {
    profile::task_scope_t scope(ACQUIRE_FOR_READ_EVENT, trace);
    node = buf_lock_t(superblock->expose_buf(), root_id, access_t::read);
    // The root's lock is already requested, so its place in line is kept; releasing before the
    // wait means a busy root does not keep the superblock held.
    superblock->release();
    wait_for_access(&node);
  }

  // One reader per node: it tells an internal node from a leaf and finds the child or the value.
  std::unique_ptr<char[]> value;
  bool found = false;
  for (;;) {
    // Declared outside the reader's scope because the reader must be gone before node is replaced
    // below, while the id is still needed.
    block_id_t child_id;
    {
      buf_reader_t reader(&node);
      const void *data = reader.get_data_read();
      if (!node::is_internal(data)) {
        // The value's length is not known before the lookup, so the buffer takes the largest size.
        // It is allocated only at the leaf, once per read.
        value.reset(new char[sizer->max_possible_size()]);
        found = leaf::lookup(sizer, static_cast<const leaf_node_t *>(data), key, value.get());
        break;
      }
      child_id = internal_node::lookup(sizer->block_size(), static_cast<const internal_node_t *>(data),
                                       store_key_t(key));
    }
    profile::task_scope_t scope(ACQUIRE_FOR_READ_EVENT, trace);
    // Requested while the parent is still locked, so no writer can change the path between the two
    // nodes.
    buf_lock_t child(&node, child_id, access_t::read);
    wait_for_access(&child);
    // The parent's lock is dropped here, after access to the child was granted; the read descent
    // thus holds two nodes at most.
    node = std::move(child);
  }

  // On a miss the leaf's lock ends with this function and the location is left as it came, so
  // callers must test had_live_value before using the lock or the value.
  if (found) {
    location_out->leaf_lock = std::move(node);
    location_out->had_live_value = true;
    location_out->value = std::move(value);
  }
}

// Each internal node passes the split test before its child is locked, so it has room for the one
// pair that a split of that child adds. The guarantee in split_node_if_full rests on this order.
void btree_find_leaf_for_write(const value_sizer_t *sizer, superblock_t *superblock, const btree_key_t *key,
                               repli_timestamp_t timestamp, const value_deleter_t *detacher,
                               leaf_location_t *location_out, profile::trace_t *trace,
                               promise_t<superblock_t *> *pass_back_superblock) {
  // From here on the location is responsible for the superblock: however this function ends, the
  // destructor gives it up if the descent has not.
  location_out->superblock = superblock;
  location_out->pass_back_superblock = pass_back_superblock;
  // Read now because the superblock may be gone by the time btree_apply_change_at_leaf needs the
  // id.
  location_out->stat_block = superblock->get_stat_block_id();

  profile::task_scope_t descent_scope(WRITE_DESCENT_EVENT, trace);
  // An empty parent means that node is the root; the split and merge functions use the same test.
  buf_lock_t parent;
  buf_lock_t node = get_root(sizer, superblock);

  while (lock_holds_internal_node(&node)) {
    {
      profile::task_scope_t scope(SPLIT_EVENT, trace);
      split_node_if_full(sizer, &node, &parent, location_out->superblock, key, nullptr, detacher);
    }
    {
      profile::task_scope_t scope(MERGE_EVENT, trace);
      // Works on whichever half the split left in node. If the merge removes the root, parent
      // comes back empty, node is the new root and the superblock is kept for another round.
      merge_node_if_underfull(sizer, &node, &parent, location_out->superblock, key, detacher);
    }
    // Below the root, the root can no longer change.
    if (!parent.empty() && location_out->superblock != nullptr) {
      // With a root, one internal level and leaves, and no root split, the first pass has no
      // parent and keeps the superblock; the second gives it up before the leaf is locked. With
      // leaves directly below the root the loop runs once and the location still holds the
      // superblock, which a merge of leaves may need to replace the root.
      hand_over_superblock(location_out);
    }
    parent.reset_buf_lock();
    // Only internal nodes are raised on the way down. The leaf keeps its old recency, which
    // btree_apply_change_at_leaf has to read before raising it.
    raise_recency(&node, timestamp);

    // Looked up only after the split and the merge, as both can put another block in node or move
    // its pairs.
    const block_id_t child_id = child_for_key(sizer, &node, key);
    buf_lock_t child;
    {
      profile::task_scope_t scope(ACQUIRE_FOR_WRITE_EVENT, trace);
      child = buf_lock_t(&node, child_id, access_t::write);
      wait_for_access(&child);
    }
    parent = std::move(node);
    node = std::move(child);
  }

  std::unique_ptr<char[]> value(new char[sizer->max_possible_size()]);
  {
    buf_reader_t reader(&node);
    // On a miss the buffer is dropped and the location's value stays null.
    if (leaf::lookup(sizer, static_cast<const leaf_node_t *>(reader.get_data_read()), key, value.get())) {
      location_out->had_live_value = true;
      location_out->value = std::move(value);
    }
  }
  location_out->parent_lock = std::move(parent);
  location_out->leaf_lock = std::move(node);
}

void btree_apply_change_at_leaf(const value_sizer_t *sizer, leaf_location_t *location, const btree_key_t *key,
                                repli_timestamp_t timestamp, const value_deleter_t *detacher,
                                key_modification_callback_t *km_callback, delete_mode_t delete_mode) {
  // Whatever the callback leaves in location->value decides what follows: a buffer is stored, null
  // means a deletion. Later steps must therefore not rely on the value the descent found.
  km_callback->value_modification(location, key);

  int64_t population_change = 0;
  if (location->value != nullptr) {
    // This can put the right half in leaf_lock and a new root in parent_lock, so the recency and
    // the writer are taken only afterwards.
    split_node_if_full(sizer, &location->leaf_lock, &location->parent_lock, location->superblock, key,
                       location->value.get(), detacher);
    // A new key adds 1 to the count; overwriting a live value leaves it at 0.
    if (!location->had_live_value) {
      population_change = 1;
    }
    // The insertion gets the recency from before this change along with the new timestamp, so it
    // must be read before set_recency overwrites it.
    const repli_timestamp_t previous_recency = location->leaf_lock.get_recency();
    location->leaf_lock.set_recency(repli_timestamp_max(previous_recency, timestamp));
    buf_writer_t writer(&location->leaf_lock);
    leaf::insert(sizer, static_cast<leaf_node_t *>(writer.get_data_write()), key, location->value.get(), timestamp,
                 previous_recency);
  } else if (location->had_live_value || delete_mode != delete_mode_t::regular) {
    const repli_timestamp_t previous_recency = location->leaf_lock.get_recency();
    if (delete_mode != delete_mode_t::erase) {
      location->leaf_lock.set_recency(repli_timestamp_max(previous_recency, timestamp));
    }
    buf_writer_t writer(&location->leaf_lock);
    leaf_node_t *leaf_node = static_cast<leaf_node_t *>(writer.get_data_write());
    switch (delete_mode) {
      case delete_mode_t::regular:
      case delete_mode_t::force_deletion_entry:
        // The two modes differ only in the condition above: a regular deletion gets here only for
        // a live value, a forced one in either case.
        leaf::remove(sizer, leaf_node, key, timestamp, previous_recency);
        break;
      case delete_mode_t::erase:
        leaf::erase_entry(sizer, leaf_node, key);
        break;
      default:
        unreachable();
    }
    // Erasing or force-deleting a key without a live value changes the leaf but not the count.
    if (location->had_live_value) {
      population_change = -1;
    }
  }

  // Runs after insertions too, since a smaller value may have replaced a larger one. The writers
  // above are out of scope by now.
  merge_node_if_underfull(sizer, &location->leaf_lock, &location->parent_lock, location->superblock, key, detacher);

  if (location->stat_block != NULL_BLOCK_ID) {
    // The block hangs off the transaction, not off a tree node. The transaction comes from
    // leaf_lock, which still holds a node because the merge leaves the surviving one there.
    buf_lock_t stat_lock(buf_parent_t(location->leaf_lock.txn()), location->stat_block, access_t::write);
    buf_writer_t writer(&stat_lock);
    btree_statblock_t *stat = static_cast<btree_statblock_t *>(writer.get_data_write(BTREE_STATBLOCK_SIZE));
    stat->population += population_change;
  }
}

void split_node_if_full(const value_sizer_t *sizer, buf_lock_t *node_lock, buf_lock_t *parent_lock,
                        superblock_t *superblock, const btree_key_t *key, const void *new_value,
                        const value_deleter_t *detacher) {
  {
    buf_reader_t reader(node_lock);
    const void *data = reader.get_data_read();
    const bool full = node::is_internal(data)
                          ? internal_node::is_full(static_cast<const internal_node_t *>(data))
                          : leaf::is_full(sizer, static_cast<const leaf_node_t *>(data), key, new_value);
    if (!full) {
      return;
    }
  }

  // A caller that passes an empty parent must still hold the superblock, which is used below
  // without a null test.
  const bool splitting_root = parent_lock->empty();
  if (splitting_root) {
    buf_lock_t *superblock_lock = superblock->expose_buf().lock_or_null();
    if (superblock_lock != nullptr) {
      // The old root is about to become a child of the new root, so it stops being the
      // superblock's child first.
      superblock_lock->detach_child(node_lock->block_id());
    }
  }

  buf_lock_t right(splitting_root ? superblock->expose_buf() : buf_parent_t(parent_lock), alt_create);
  store_key_t median;
  {
    buf_writer_t node_writer(node_lock);
    buf_writer_t right_writer(&right);
    void *right_data = right_writer.get_data_write();
    node::split(sizer, node_writer.get_data_write(), right_data, &median);
    // The children or values that went to the right half no longer belong to the old node, so they
    // are detached from it.
    node::detach_children(sizer, right_data, node_lock, detacher);
  }
  // The moved entries may be as recent as anything in the old node, so the new half must not look
  // older.
  right.set_recency(node_lock->get_recency());

  if (splitting_root) {
    buf_lock_t new_root(superblock->expose_buf(), alt_create);
    {
      buf_writer_t writer(&new_root);
      internal_node::init(sizer->block_size(), static_cast<internal_node_t *>(writer.get_data_write()));
    }
    new_root.set_recency(node_lock->get_recency());
    // Stored only once the new root is initialised. It has no pairs yet; the insertion below gives
    // it both halves.
    superblock->set_root_block_id(new_root.block_id());
    *parent_lock = std::move(new_root);
  }

  {
    buf_writer_t parent_writer(parent_lock);
    const bool inserted =
        internal_node::insert(sizer->block_size(), static_cast<internal_node_t *>(parent_writer.get_data_write()),
                              median, node_lock->block_id(), right.block_id());
    guarantee(inserted, "parent of a split node is full");
  }

  // The median itself belongs to the left half: with median "m", key "m" stays in the left node
  // and key "n" goes on in the right one.
  if (store_key_t(key) > median) {
    // After the swap, right holds the left half and releases it on return.
    node_lock->swap(right);
  }
}

void merge_node_if_underfull(const value_sizer_t *sizer, buf_lock_t *node_lock, buf_lock_t *parent_lock,
                             superblock_t *superblock, const btree_key_t *key, const value_deleter_t *detacher) {
  if (parent_lock->empty()) {
    return;
  }
  const block_size_t block_size = sizer->block_size();
  // The internal merge and level find a node's place in the parent by its first key, and the first key of a node of
  // one pair is the +infinity key, which does not tell it. Such nodes (splits and levels of small blocks make them)
  // stay as they are, and so do their siblings.
  auto single_pair_internal = [](buf_lock_t *lock) {
    buf_reader_t reader(lock);
    const void *data = reader.get_data_read();
    return node::is_internal(data) && static_cast<const internal_node_t *>(data)->npairs < 2;
  };
  {
    buf_reader_t reader(node_lock);
    if (!node::is_underfull(sizer, reader.get_data_read())) {
      return;
    }
  }
  if (single_pair_internal(node_lock)) {
    return;
  }

  block_id_t sibling_id;
  store_key_t separator;
  int nodecmp_node_with_sib;
  {
    buf_reader_t reader(parent_lock);
    const internal_node_t *parent = static_cast<const internal_node_t *>(reader.get_data_read());
    // A parent of one pair (possible with small blocks) gives its child no sibling.
    if (parent->npairs < 2) {
      return;
    }
    nodecmp_node_with_sib = internal_node::sibling(block_size, parent, store_key_t(key), &sibling_id, &separator);
  }

  // Taken while the parent is write-locked, so the pair of neighbours cannot change before they
  // are merged or levelled.
  buf_lock_t sibling(parent_lock, sibling_id, access_t::write);
  if (single_pair_internal(&sibling)) {
    return;
  }
  // The left one of the two goes into the right one, which stays.
  const bool node_is_left = nodecmp_node_with_sib < 0;
  buf_lock_t *left_lock = node_is_left ? node_lock : &sibling;
  buf_lock_t *right_lock = node_is_left ? &sibling : node_lock;
  bool merged = false;
  bool removing_root = false;
  {
    // The writers share this block so that they are gone before the locks are swapped or their
    // blocks marked deleted below.
    buf_writer_t parent_writer(parent_lock);
    buf_writer_t node_writer(node_lock);
    buf_writer_t sibling_writer(&sibling);
    internal_node_t *parent = static_cast<internal_node_t *>(parent_writer.get_data_write());
    void *node_data = node_writer.get_data_write();
    void *sibling_data = sibling_writer.get_data_write();

    if (node::can_merge_with(sizer, node_data, sibling_data, parent)) {
      merged = true;
      // Only the root goes away when it is left with one child; a parent further down keeps its one pair.
      removing_root = internal_node::is_singleton(parent) && superblock != nullptr &&
                      superblock->get_root_block_id() == parent_lock->block_id();
      void *left_data = node_is_left ? node_data : sibling_data;
      void *right_data = node_is_left ? sibling_data : node_data;
      if (removing_root) {
        // The surviving node moves up to become the root, so it is detached while the old root
        // still lists it.
        parent_lock->detach_child(right_lock->block_id());
      }
      // Must come before the merge, while the left node still lists the children or values that
      // are about to move right.
      node::detach_children(sizer, left_data, left_lock, detacher);
      node::merge(sizer, left_data, right_data, parent);
      // A root that is going away needs no update of its pairs, as its whole block is deleted
      // below.
      if (!removing_root) {
        internal_node::remove(block_size, parent, separator);
      }
    } else {
      bool moved;
      store_key_t replacement;
      if (node::is_internal(node_data)) {
        std::vector<block_id_t> moved_children;
        moved =
            internal_node::level(block_size, static_cast<internal_node_t *>(node_data),
                                 static_cast<internal_node_t *>(sibling_data), &replacement, parent, &moved_children);
        for (block_id_t child_id : moved_children) {
          // These children now hang below the node, so the sibling they came from must let go of
          // them.
          sibling.detach_child(child_id);
        }
      } else {
        std::vector<const void *> moved_values;
        moved = leaf::level(sizer, nodecmp_node_with_sib, static_cast<leaf_node_t *>(node_data),
                            static_cast<leaf_node_t *>(sibling_data), &replacement, &moved_values);
        for (const void *value : moved_values) {
          detacher->delete_value(buf_parent_t(&sibling), value);
        }
      }
      // The separator changes only if entries crossed it; otherwise the old key still divides the
      // two nodes.
      if (moved) {
        internal_node::update_key(block_size, parent, separator, replacement);
      }
    }
  }

  if (!merged) {
    // The node may have received the sibling's entries: recencies of 30 and 50 give 50. The
    // sibling only lost entries and keeps its own.
    node_lock->set_recency(repli_timestamp_max(node_lock->get_recency(), sibling.get_recency()));
    return;
  }
  // The survivor takes the higher recency whichever of the two the caller came with, and before
  // the swap below changes what node_lock holds.
  right_lock->set_recency(repli_timestamp_max(left_lock->get_recency(), right_lock->get_recency()));
  left_lock->mark_block_deleted();
  if (removing_root) {
    parent_lock->mark_block_deleted();
    superblock->set_root_block_id(right_lock->block_id());
    // The surviving node is the root now and has no parent.
    parent_lock->reset_buf_lock();
  }
  // The descent goes on in the surviving node; the sibling's lock, released here, holds the deleted one.
  if (node_is_left) {
    // If the node was the right one, node_lock already holds the survivor and nothing needs
    // swapping.
    node_lock->swap(sibling);
  }
}

buf_lock_t get_root(const value_sizer_t *sizer, superblock_t *superblock) {
  const block_id_t root_id = superblock->get_root_block_id();
  if (root_id == NULL_BLOCK_ID) {
    buf_lock_t root(superblock->expose_buf(), alt_create);
    {
      buf_writer_t writer(&root);
      leaf::init(sizer, static_cast<leaf_node_t *>(writer.get_data_write()));
    }
    // Set after the leaf is initialised, so the root id does not name a block without a valid
    // node.
    superblock->set_root_block_id(root.block_id());
    return root;
  }
  return buf_lock_t(superblock->expose_buf(), root_id, access_t::write);
}

block_id_t create_stat_block(buf_parent_t parent) {
  buf_lock_t stat_lock(parent, alt_create);
  buf_writer_t writer(&stat_lock);
  btree_statblock_t *stat = static_cast<btree_statblock_t *>(writer.get_data_write(BTREE_STATBLOCK_SIZE));
  stat->population = 0;
  // The id is read before the lock ends with the function; the caller has to record it, as nothing
  // here links the block to a superblock.
  return stat_lock.block_id();
}
