// The depth-first traversal of one key range of a tree: a recursion from the root that holds every node on the path
// to the current one, asks the visitor before each child is locked and before each node is read, and walks the
// leaves' live entries in key order.

#include "btree/depth_first_traversal.hpp"

#include <string.h>

#include <functional>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/prefetch.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/profile.hpp"

// The key and value point into the leaf that buf holds, so a pair cannot be made without that
// hold.
scoped_key_value_t::scoped_key_value_t(const btree_key_t *key, const void *value,
                                       counted_t<counted_buf_lock_and_read_t> &&buf)
    : key_(key), value_(value), buf_(std::move(buf)) {
  guarantee(buf_.has());
}

scoped_key_value_t::scoped_key_value_t(scoped_key_value_t &&movee) noexcept
    : key_(movee.key_), value_(movee.value_), buf_(std::move(movee.buf_)) {
  // The source gives up its hold on the leaf, so its pointers are cleared too and cannot be used
  // to reach a leaf that may be unlocked.
  movee.key_ = nullptr;
  movee.value_ = nullptr;
}

scoped_key_value_t &scoped_key_value_t::operator=(scoped_key_value_t &&movee) noexcept {
  // Without this test a self-move would null the pair's own key and value in the lines below.
  if (this != &movee) {
    key_ = movee.key_;
    value_ = movee.value_;
    buf_ = std::move(movee.buf_);
    movee.key_ = nullptr;
    movee.value_ = nullptr;
  }
  return *this;
}

const btree_key_t *scoped_key_value_t::key() const { return key_; }

const void *scoped_key_value_t::value() const { return value_; }

buf_parent_t scoped_key_value_t::expose_buf() {
  // Fails on a pair that was reset or moved from, since it no longer holds a leaf to be a parent.
  guarantee(buf_.has());
  guarantee(!buf_->lock.empty());
  return buf_parent_t(&buf_->lock);
}

// Safe to call twice. The leaf stays locked as long as the traversal or another pair still has a
// reference to it.
void scoped_key_value_t::reset() {
  buf_.reset();
  key_ = nullptr;
  value_ = nullptr;
}

continue_bool_t depth_first_traversal_callback_t::filter_child_range(const btree_key_t *, const btree_key_t *,
                                                                     signal_t *, bool *skip_out) {
  *skip_out = false;
  return continue_bool_t::CONTINUE;
}

continue_bool_t depth_first_traversal_callback_t::filter_by_recency(const btree_key_t *, const btree_key_t *,
                                                                    repli_timestamp_t, signal_t *, bool *skip_out) {
  *skip_out = false;
  return continue_bool_t::CONTINUE;
}

continue_bool_t depth_first_traversal_callback_t::before_leaf(const counted_t<counted_buf_lock_and_read_t> &,
                                                              const btree_key_t *, const btree_key_t *, signal_t *,
                                                              bool *skip_out) {
  *skip_out = false;
  return continue_bool_t::CONTINUE;
}

continue_bool_t depth_first_traversal_callback_t::before_internal_node(const counted_t<counted_buf_lock_and_read_t> &,
                                                                       const btree_key_t *, const btree_key_t *,
                                                                       signal_t *) {
  return continue_bool_t::CONTINUE;
}

continue_bool_t depth_first_traversal_callback_t::visit_empty_tree(const btree_key_t *, const btree_key_t *,
                                                                   signal_t *) {
  return continue_bool_t::CONTINUE;
}

// With null, acquire_node makes no profile scope and its waits go unrecorded.
profile::trace_t *depth_first_traversal_callback_t::profile_trace() { return nullptr; }

bool depth_first_traversal_callback_t::wants_coming_pairs() { return false; }

void depth_first_traversal_callback_t::coming_pair(const void *, buf_parent_t, bool) {}

namespace {

// A store_key_t laid out as a btree_key_t, for the node searches and the visitor's bounds.
class key_image_t {
 public:
  // One size byte, then the contents: the key "ab" becomes 2, 'a', 'b'. The buffer has room for
  // the size byte and a key of MAX_KEY_SIZE.
  explicit key_image_t(const store_key_t &key) {
    bytes_[0] = static_cast<uint8_t>(key.size());
    memcpy(bytes_ + 1, key.contents(), key.size());
  }
  key_image_t(const key_image_t &) = delete;
  key_image_t &operator=(const key_image_t &) = delete;

  // The pointer leads into this object, so the image must outlive every use of the key.
  const btree_key_t *key() const { return reinterpret_cast<const btree_key_t *>(bytes_); }

 private:
  uint8_t bytes_[1 + MAX_KEY_SIZE];
};

// The result is used by its sign: negative when a sorts before b, zero when they are equal.
int compare_keys(const btree_key_t *a, const btree_key_t *b) {
  return compare_sized_bytes(a->contents, a->size, b->contents, b->size);
}

// What stays the same through one traversal.
struct traversal_t {
  const key_range_t &range;
  // The range's own left key, which is inclusive. It is not the exclusive left bound that the
  // visitor is given.
  const btree_key_t *range_left;
  // Null when the range's right end is unbounded.
  const btree_key_t *range_right_or_null;
  // The predecessor of the bounded right key; only used when the right end is bounded.
  const store_key_t *right_incl;
  depth_first_traversal_callback_t *cb;
  access_t access;
  traversal_direction_t direction;
  signal_t *interruptor;
};

// A lock on the block below the parent, granted for read; after_queued (when set) runs as soon as the request is in
// line. The wait is recorded in the visitor's profile when it has one.
counted_t<counted_buf_lock_and_read_t> acquire_node(const traversal_t &t, buf_parent_t parent, block_id_t block_id,
                                                    const std::function<void()> &after_queued) {
  profile::trace_t *trace = t.cb->profile_trace();
  // Optional because there may be no trace to record in. When made, it spans the lock request and
  // the whole wait, and ends on a throw as well.
  std::optional<profile::task_scope_t> scope;
  if (trace != nullptr) {
    scope.emplace("Acquire block for read.", trace);
  }
  // The constructor puts the lock request in line but does not wait for it to be granted.
  counted_t<counted_buf_lock_and_read_t> node = make_counted<counted_buf_lock_and_read_t>(parent, block_id, t.access);
  // Runs between queueing and waiting. For the root it releases the superblock, so others need not
  // stay behind it while the root is still being waited for, yet this request already has its
  // place.
  if (after_queued) {
    after_queued();
  }
  // Throws interrupted_exc_t when interrupted; the local reference then goes, and the lock request
  // with it.
  wait_interruptible(node->lock.read_acq_signal(), t.interruptor);
  return node;
}

// Hands one entry of the leaf to the visitor, with one more reference on the leaf.
continue_bool_t visit_entry(const traversal_t &t, const counted_t<counted_buf_lock_and_read_t> &node,
                            std::pair<const btree_key_t *, const void *> entry) {
  // The copied reference lets the pair outlive this call: a visitor may move it into a coroutine,
  // and the leaf stays locked while the traversal goes on to the next one.
  return t.cb->visit_pair(scoped_key_value_t(entry.first, entry.second, counted_t<counted_buf_lock_and_read_t>(node)),
                          t.interruptor);
}

// Tells the visitor of the pairs ahead of the one it visits next: each one far, far_steps ahead, and again near,
// near_steps ahead, so that what its visit reads has come by the time of the visit.
template <class iterator_t>
class lookahead_t {
 public:
  static constexpr int far_steps = 6;
  static constexpr int near_steps = 3;

  // Primes both cursors. Counting from first as entry 0, near_ moves to entry 3, entries 0 to 5
  // are told as far, and far_ moves to entry 6. In a leaf of four entries the far calls stop after
  // entry 3.
  lookahead_t(const traversal_t &t, buf_parent_t leaf, const iterator_t &first, const iterator_t &end)
      : t_(t), leaf_(leaf), near_(first), far_(first), end_(end) {
    for (int i = 0; i < near_steps; ++i) advance(&near_);
    for (int i = 0; i < far_steps; ++i) {
      tell(far_, false);
      advance(&far_);
    }
  }

  // Before the visit of the next pair.
  void step() {
    // Before the visit of entry n this tells entry n + 3 as near and entry n + 6 as far. Entries 0
    // to 2 are therefore told only as far.
    tell(near_, true);
    advance(&near_);
    tell(far_, false);
    advance(&far_);
  }

 private:
  void tell(const iterator_t &it, bool near) {
    // The end here is the leaf's and not the range's. Past it nothing is told and the cursor stays
    // put, so the end is never dereferenced.
    if (!(it == end_))
      t_.cb->coming_pair((*it).second, leaf_, near);
  }
  void advance(iterator_t *it) {
    if (!(*it == end_))
      ++*it;
  }

  const traversal_t &t_;
  buf_parent_t leaf_;
  iterator_t near_;
  iterator_t far_;
  iterator_t end_;
};

// The leaf's live entries inside the range, in the traversal's direction. The range decides, not the leaf's bounds.
continue_bool_t visit_leaf(const traversal_t &t, const counted_t<counted_buf_lock_and_read_t> &node,
                           const leaf_node_t *leaf) {
  // Asked once, before the loop, so the answer holds for the whole leaf.
  const bool look_ahead = t.cb->wants_coming_pairs();
  if (t.direction == traversal_direction_t::forward) {
    // The walk starts at the first key not below range_left, so the loop needs to check only the
    // right end.
    const leaf::iterator first = leaf::lower_bound(t.range_left, leaf), end = leaf::end(leaf);
    std::optional<lookahead_t<leaf::iterator>> ahead;
    if (look_ahead)
      ahead.emplace(t, buf_parent_t(&node->lock), first, end);
    for (leaf::iterator it = first; !(it == end); ++it) {
      if (ahead.has_value())
        ahead->step();
      std::pair<const btree_key_t *, const void *> entry = *it;
      // The right key is exclusive: for a range from b up to d, an entry d ends the walk
      // unvisited. Keys ascend, so nothing after it can be in the range either.
      if (t.range_right_or_null != nullptr && compare_keys(entry.first, t.range_right_or_null) >= 0) {
        break;
      }
      if (visit_entry(t, node, entry) == continue_bool_t::ABORT) {
        return continue_bool_t::ABORT;
      }
    }
  } else {
    // Starts from the leaf's last entry, which is right when the range has no right end; a bounded
    // range replaces this start below.
    leaf::reverse_iterator it = leaf::rbegin(leaf);
    if (t.range_right_or_null != nullptr) {
      // The backward loop never checks the right end, so it relies on this start to leave out keys
      // at or past it.
      it = leaf::reverse_lower_bound(t.range_right_or_null, leaf);
    }
    const leaf::reverse_iterator end = leaf::rend(leaf);
    std::optional<lookahead_t<leaf::reverse_iterator>> ahead;
    if (look_ahead)
      ahead.emplace(t, buf_parent_t(&node->lock), it, end);
    for (; !(it == end); ++it) {
      if (ahead.has_value())
        ahead->step();
      std::pair<const btree_key_t *, const void *> entry = *it;
      // The left key is inclusive, so an entry equal to it is still visited and only a smaller one
      // ends the walk.
      if (compare_keys(entry.first, t.range_left) < 0) {
        break;
      }
      if (visit_entry(t, node, entry) == continue_bool_t::ABORT) {
        return continue_bool_t::ABORT;
      }
    }
  }
  return continue_bool_t::CONTINUE;
}

continue_bool_t visit_node(const traversal_t &t, counted_t<counted_buf_lock_and_read_t> &&node,
                           const btree_key_t *left_excl_or_null, const btree_key_t *right_incl);

// The bounds of child c of an internal node with bounds (left, right]: the separators around the child, narrowed
// to the node's own bounds.
void child_bounds(block_size_t block_size, const internal_node_t *inode, int c, const btree_key_t *left_excl_or_null,
                  const btree_key_t *right_incl, const btree_key_t **child_left_out,
                  const btree_key_t **child_right_out) {
  // Take three children with separators f and k in a node with bounds (c, p]: they get (c, f], (f,
  // k] and (k, p]. Child 0 has no separator on its left and takes the node's own bound.
  if (c == 0) {
    *child_left_out = left_excl_or_null;
  } else {
    // The separator before child c is the key of pair c - 1. If the node's bound is g and the
    // separator f, the child's left bound becomes g. A null bound lies below every key, so the
    // separator wins.
    const btree_key_t *sep = &internal_node::get_pair_by_index(block_size, inode, c - 1)->key;
    *child_left_out =
        left_excl_or_null != nullptr && compare_keys(left_excl_or_null, sep) >= 0 ? left_excl_or_null : sep;
  }
  // The last pair's key is not consulted: the last child reaches as far as the node does.
  if (c == inode->npairs - 1) {
    *child_right_out = right_incl;
  } else {
    // A pair's key is the inclusive upper end of its child, so the smaller of it and the node's
    // bound applies.
    const btree_key_t *sep = &internal_node::get_pair_by_index(block_size, inode, c)->key;
    *child_right_out = compare_keys(right_incl, sep) < 0 ? right_incl : sep;
  }
}

continue_bool_t visit_internal_node(const traversal_t &t, const counted_t<counted_buf_lock_and_read_t> &node,
                                    const internal_node_t *inode, const btree_key_t *left_excl_or_null,
                                    const btree_key_t *right_incl) {
  // Asked before a child is chosen or locked, so ABORT here leaves the whole subtree untouched.
  if (t.cb->before_internal_node(node, left_excl_or_null, right_incl, t.interruptor) == continue_bool_t::ABORT) {
    return continue_bool_t::ABORT;
  }
  const block_size_t block_size = node->lock.cache()->max_block_size();
  // The first child that can hold a key of the range; those before it are neither offered to the
  // filter nor locked.
  const int start = internal_node::get_offset_index(block_size, inode, t.range.left);
  // One past the last child to visit. The lookup uses the right key's predecessor because the
  // right key itself is outside the range, and its child may hold nothing that is wanted.
  const int end =
      t.range.right.unbounded ? inode->npairs : internal_node::get_offset_index(block_size, inode, *t.right_incl) + 1;
  for (int i = 0; i < end - start; ++i) {
    // With start 2 and end 5, forward takes children 2, 3, 4 and backward takes 4, 3, 2.
    const int c = t.direction == traversal_direction_t::forward ? start + i : end - 1 - i;
    // These may point at separators inside this node or a node above it. They stay valid through
    // the recursion because each node on the path keeps its lock and reader until its subtree is
    // done.
    const btree_key_t *child_left;
    const btree_key_t *child_right;
    child_bounds(block_size, inode, c, left_excl_or_null, right_incl, &child_left, &child_right);
    // Not initialised here: a filter that answers CONTINUE must write it.
    bool skip;
    if (t.cb->filter_child_range(child_left, child_right, t.interruptor, &skip) == continue_bool_t::ABORT) {
      return continue_bool_t::ABORT;
    }
    if (skip) {
      continue;
    }
    const block_id_t child_id = internal_node::get_pair_by_index(block_size, inode, c)->child_id;
    // Requested while this node is still locked. The reference lasts until the end of this loop
    // step, so a child is let go before its next sibling is requested, unless a pair or the
    // visitor still holds it.
    counted_t<counted_buf_lock_and_read_t> child = acquire_node(t, buf_parent_t(&node->lock), child_id, nullptr);
    if (visit_node(t, std::move(child), child_left, child_right) == continue_bool_t::ABORT) {
      return continue_bool_t::ABORT;
    }
  }
  return continue_bool_t::CONTINUE;
}

continue_bool_t visit_node(const traversal_t &t, counted_t<counted_buf_lock_and_read_t> &&node,
                           const btree_key_t *left_excl_or_null, const btree_key_t *right_incl) {
  bool skip;
  // The recency comes from the lock alone, so a subtree can be skipped without its block's
  // contents being read.
  if (t.cb->filter_by_recency(left_excl_or_null, right_incl, node->lock.get_recency(), t.interruptor, &skip) ==
      continue_bool_t::ABORT) {
    return continue_bool_t::ABORT;
  }
  if (skip) {
    return continue_bool_t::CONTINUE;
  }
  // The reader is kept in the counted node and not in a local, so pointers into the data stay good
  // for pairs that outlive this call.
  node->read.emplace(&node->lock);
  const void *data = node->read->get_data_read();
  // A node's search reads a line here and there, each chosen by the one before: they are asked for together.
  prefetch_lines(data, node->lock.cache()->max_block_size().value());
  // The magic at the front of the block decides the kind: a block without the internal node's
  // magic is walked as a leaf.
  if (static_cast<const internal_node_t *>(data)->magic == internal_node_t::expected_magic) {
    return visit_internal_node(t, node, static_cast<const internal_node_t *>(data), left_excl_or_null, right_incl);
  }
  // Reuses skip, which is false at this point; the leaf's pairs are visited only if it is still
  // false afterwards.
  if (t.cb->before_leaf(node, left_excl_or_null, right_incl, t.interruptor, &skip) == continue_bool_t::ABORT) {
    return continue_bool_t::ABORT;
  }
  if (skip) {
    return continue_bool_t::CONTINUE;
  }
  return visit_leaf(t, node, static_cast<const leaf_node_t *>(data));
}

}  // namespace

continue_bool_t btree_depth_first_traversal(superblock_t *superblock, const key_range_t &range,
                                            depth_first_traversal_callback_t *cb, access_t access,
                                            traversal_direction_t direction, release_superblock_t release,
                                            signal_t *interruptor) {
  // No visitor method is called for an empty range. The step below relies on this test, since only
  // a non-empty range is sure to have a predecessor for its right key.
  if (range.is_empty()) {
    return continue_bool_t::CONTINUE;
  }
  // The visitor's bounds are exclusive on the left and inclusive on the right, the opposite of the
  // range's, so both ends move down by one key.
  store_key_t left_excl = range.left;
  // False when the left key is the smallest there is; the visitor then gets null, for no lower
  // bound.
  const bool has_left = left_excl.decrement();
  // Stands in for an unbounded right end, because the visitor's right bound is never null.
  store_key_t right_incl = store_key_t::max();
  if (!range.right.unbounded) {
    right_incl = range.right.key();
    const bool has_predecessor = right_incl.decrement();
    guarantee(has_predecessor, "this is impossible because we checked range is not empty");
  }
  // These images live in this call's frame, and the visitor gets pointers into them. A visitor
  // that needs a bound after the traversal returns must copy it.
  const key_image_t left_excl_image(left_excl);
  const key_image_t right_incl_image(right_incl);
  const btree_key_t *left_excl_or_null = has_left ? left_excl_image.key() : nullptr;

  const block_id_t root_id = superblock->get_root_block_id();
  if (root_id == NULL_BLOCK_ID) {
    // Nothing below the superblock will be locked, so it is let go before the visitor is called.
    if (release == release_superblock_t::RELEASE) {
      superblock->release();
    }
    return cb->visit_empty_tree(left_excl_or_null, right_incl_image.key(), interruptor);
  }

  // Separate from left_excl_image: leaf searches need the inclusive key itself, while the visitor
  // gets its predecessor.
  const key_image_t range_left_image(range.left);
  // Built in place by emplace, since the image cannot be copied and a pointer into it is handed
  // on.
  std::optional<key_image_t> range_right_image;
  if (!range.right.unbounded) {
    range_right_image.emplace(range.right.key());
  }
  // Holds only pointers and references to the locals above and the caller's arguments, which is
  // enough because the recursion ends before this call returns.
  const traversal_t t{range,
                      range_left_image.key(),
                      range_right_image.has_value() ? range_right_image->key() : nullptr,
                      &right_incl,
                      cb,
                      access,
                      direction,
                      interruptor};
  // The superblock is the root's parent, so it has to be held until the root's request is queued;
  // only then may the callback release it. Without RELEASE the caller still holds it afterwards.
  counted_t<counted_buf_lock_and_read_t> root =
      acquire_node(t, superblock->expose_buf(), root_id, [superblock, release]() {
        if (release == release_superblock_t::RELEASE) {
          superblock->release();
        }
      });
  // The root starts with the range's bounds instead of open ones, which is why child_bounds has to
  // narrow the separators and why the visitor never sees a bound outside the range.
  return visit_node(t, std::move(root), left_excl_or_null, right_incl_image.key());
}
