// Caches, transactions, block locks and their snapshots, and the readers and writers of block bytes.

#include "buffer_cache/alt.hpp"

#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "buffer_cache/page_txn.hpp"
#include "buffer_cache/stats.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/at_once.hpp"

// One frozen version of one block, shared by every snapshotted lock that reads that version. Every snapshotted read
// makes and frees a few, so their memory is recycled.
class snapshot_node_t : public intrusive_list_node_t<snapshot_node_t>, public recycled_allocation_t<snapshot_node_t> {
 public:
  // Starts without holders: whoever obtains a new node must raise ref_count_ itself.
  explicit snapshot_node_t(std::unique_ptr<alt::current_page_acq_t> &&acq)
      : current_page_acq_(std::move(acq)), ref_count_(0) {}
  snapshot_node_t(const snapshot_node_t &) = delete;
  snapshot_node_t &operator=(const snapshot_node_t &) = delete;

 private:
  friend class buf_lock_t;

  // A snapshotted read acquisition outside any page transaction: it keeps this version's page.
  std::unique_ptr<alt::current_page_acq_t> current_page_acq_;
  // The version of each child this snapshot sees; null when the child did not exist in it.
  std::map<block_id_t, snapshot_node_t *> children_;
  // Locks and parent nodes holding this node.
  int64_t ref_count_;
};

// page_cache_ is given the address of throttler_, and stats_ that of page_cache_, so each must be
// built before the next.
cache_t::cache_t(serializer_t *serializer, cache_balancer_t *balancer, perfmon_collection_t *perfmon_collection)
    : throttler_(),
      page_cache_(serializer, balancer, &throttler_),
      stats_(std::make_unique<alt_cache_stats_t>(&page_cache_, perfmon_collection)) {}

cache_t::~cache_t() {
  // A node holds an acquisition of one of page_cache_'s pages, so all snapshotted locks must be
  // gone by now.
  guarantee(snapshot_node_count_ == 0);
  stats_.reset();
}

std::unique_ptr<alt::cache_account_t> cache_t::create_cache_account(int priority) {
  return page_cache_.create_cache_account(priority);
}

block_size_t cache_t::max_block_size() const { return page_cache_.max_block_size(); }

cache_connection_t::cache_connection_t(cache_t *cache) : newest_txn(nullptr), cache_(cache) {}

cache_connection_t::~cache_connection_t() {
  if (newest_txn != nullptr)
    newest_txn->clear_cache_conn();
}

// The durability is not looked at here: the destructor hands a read transaction back without a
// flush.
txn_t::txn_t(cache_connection_t *connection, read_access_t)
    : cache_(connection->cache()),
      account_(cache_->page_cache()->default_reads_account()),
      access_(access_t::read),
      durability_(write_durability_t::soft),
      page_txn_(std::make_unique<alt::page_txn_t>(cache_->page_cache())) {}

// page_txn_ stays null: the locks of such a transaction take pages directly instead of queueing,
// and the destructor has nothing to hand back.
txn_t::txn_t(cache_connection_t *connection, read_at_once_t)
    : cache_(connection->cache()),
      account_(cache_->page_cache()->default_reads_account()),
      access_(access_t::read),
      durability_(write_durability_t::soft),
      at_once_(true) {
  guarantee(at_once_t::active());
}

txn_t::txn_t(cache_connection_t *connection, write_durability_t durability, int64_t expected_change_count)
    : cache_(connection->cache()),
      account_(cache_->page_cache()->default_reads_account()),
      access_(access_t::write),
      durability_(durability) {
  guarantee(expected_change_count >= 0);
  // Done before the page transaction exists, so a writer held back by the throttler holds no block
  // meanwhile. The flush callback in the destructor gives the capacity back.
  alt::throttler_acq_t throttler_acq = cache_->throttler_.begin_txn_or_throttle(expected_change_count);
  page_txn_ = std::make_unique<alt::page_txn_t>(cache_->page_cache(), std::move(throttler_acq), connection);
}

txn_t::~txn_t() {
  if (at_once_)
    return;
  if (access_ == access_t::read) {
    cache_->page_cache()->destroy_read_txn(std::move(page_txn_));
    return;
  }
  // A hard transaction returns once its flush is complete; a soft one at once.
  cond_t flush_complete;
  cond_t *waiter = durability_ == write_durability_t::hard ? &flush_complete : nullptr;
  // The callback gives up the throttler's capacity before it pulses, so a hard transaction's
  // destructor goes on only after that. waiter points at a local variable, which works because the
  // destructor waits for the pulse; for a soft transaction it is null, as the destructor may have
  // returned when the callback runs.
  cache_->page_cache()->flush_and_destroy_txn(
      std::move(page_txn_),
      [waiter](alt::throttler_acq_t *throttler_acq) {
        throttler_acq->block_changes_acq.reset();
        throttler_acq->index_changes_acq.reset();
        if (waiter != nullptr) {
          waiter->pulse();
        }
      },
      durability_);
  if (waiter != nullptr) {
    waiter->wait_lazily_unordered();
  }
}

buf_parent_t::buf_parent_t(buf_lock_t *lock) : txn_(nullptr), lock_(lock) {
  // A parent must carry the lock's transaction, and an empty lock has none.
  guarantee(!lock->empty());
  txn_ = lock->txn();
}

buf_parent_t::buf_parent_t(txn_t *txn) : txn_(txn), lock_(nullptr) {}

txn_t *buf_parent_t::txn() const {
  guarantee(!empty());
  return txn_;
}

buf_lock_t::buf_lock_t() : txn_(nullptr), snapshot_node_(nullptr), access_ref_count_(0) {}

// A lock holds its block in one of three ways: a page read at once, a snapshot node, or an
// acquisition of its own. Except in the first case it waits for the parent before it queues on the
// child, so locks are taken down the tree in order and a reader does not overtake a writer that
// was ahead of it at the parent.
buf_lock_t::buf_lock_t(buf_parent_t parent, block_id_t block_id, access_t access)
    : txn_(parent.txn()), snapshot_node_(nullptr), access_ref_count_(0) {
  if (txn_->at_once()) {
    guarantee(access == access_t::read);
    take_at_once(block_id);
    return;
  }
  wait_for_parent(parent, access);
  buf_lock_t *parent_lock = parent.lock_or_null();
  // Below a snapshot the child is snapshotted too, so the whole descent sees one state of the
  // tree.
  if (parent_lock != nullptr && parent_lock->snapshot_node_ != nullptr) {
    acquire_below_snapshot(parent_lock, block_id);
    return;
  }
  if (parent_lock != nullptr && access == access_t::write) {
    // Before this writer is queued on the child, so that older snapshots of the parent stand ahead of it.
    parent_lock->create_child_snapshot_nodes(block_id);
  }
  current_page_acq_ = std::make_unique<alt::current_page_acq_t>(txn_->page_txn(), block_id, access);
}

buf_lock_t::buf_lock_t(buf_lock_t *parent, block_id_t block_id, access_t access)
    : buf_lock_t(buf_parent_t(parent), block_id, access) {}

buf_lock_t::buf_lock_t(buf_parent_t parent, alt_create_t, block_type_t block_type)
    : txn_(parent.txn()), snapshot_node_(nullptr), access_ref_count_(0) {
  wait_for_parent(parent, access_t::write);
  current_page_acq_ = std::make_unique<alt::current_page_acq_t>(txn_->page_txn(), block_type);
  // Snapshots of the parent older than this writer must see the new block as absent.
  if (parent.lock_or_null() != nullptr)
    parent.lock_or_null()->create_empty_child_snapshot_nodes(current_page_acq_->block_id());
}

buf_lock_t::buf_lock_t(buf_lock_t *parent, alt_create_t, block_type_t block_type)
    : buf_lock_t(buf_parent_t(parent), alt_create, block_type) {}

buf_lock_t::buf_lock_t(txn_t *txn, block_id_t block_id, alt_create_t)
    : buf_lock_t(buf_parent_t(txn), block_id, alt_create) {}

buf_lock_t::buf_lock_t(buf_parent_t parent, block_id_t block_id, alt_create_t)
    : txn_(parent.txn()), snapshot_node_(nullptr), access_ref_count_(0) {
  wait_for_parent(parent, access_t::write);
  current_page_acq_ =
      std::make_unique<alt::current_page_acq_t>(txn_->page_txn(), block_id, access_t::write, alt::page_create_t::yes);
  if (parent.lock_or_null() != nullptr)
    parent.lock_or_null()->create_empty_child_snapshot_nodes(block_id);
}

buf_lock_t::buf_lock_t(buf_lock_t &&movee) : txn_(nullptr), snapshot_node_(nullptr), access_ref_count_(0) {
  // A reader or writer points at the lock it was opened on, so a lock with one open must not move.
  guarantee(movee.access_ref_count_ == 0);
  std::swap(txn_, movee.txn_);
  std::swap(current_page_acq_, movee.current_page_acq_);
  std::swap(snapshot_node_, movee.snapshot_node_);
  std::swap(at_once_page_, movee.at_once_page_);
  std::swap(at_once_block_id_, movee.at_once_block_id_);
}

// tmp takes over movee and, after the swap, holds what this lock held; its destructor releases
// that. The old block is thus given up only when the new one is already in place, as when a child
// is assigned over its parent during a descent.
buf_lock_t &buf_lock_t::operator=(buf_lock_t &&movee) {
  guarantee(movee.access_ref_count_ == 0);
  buf_lock_t tmp(std::move(movee));
  swap(tmp);
  return *this;
}

void buf_lock_t::swap(buf_lock_t &other) {
  guarantee(access_ref_count_ == 0);
  guarantee(other.access_ref_count_ == 0);
  std::swap(txn_, other.txn_);
  std::swap(current_page_acq_, other.current_page_acq_);
  std::swap(snapshot_node_, other.snapshot_node_);
  std::swap(at_once_page_, other.at_once_page_);
  std::swap(at_once_block_id_, other.at_once_block_id_);
}

buf_lock_t::~buf_lock_t() { release(); }

void buf_lock_t::reset_buf_lock() { release(); }

void buf_lock_t::release() {
  guarantee(access_ref_count_ == 0);
  if (snapshot_node_ != nullptr) {
    // This needs txn_, which is therefore cleared last. A null txn_ marks the lock as empty, and
    // releasing an empty lock changes nothing.
    release_snapshot_node(txn_->cache(), snapshot_node_);
    snapshot_node_ = nullptr;
  }
  // Gives the block's queue to the next lock.
  current_page_acq_.reset();
  at_once_page_ = nullptr;
  txn_ = nullptr;
}

alt::page_t *buf_lock_t::current_version_at_once(txn_t *txn, block_id_t block_id) {
  alt::page_cache_t *page_cache = txn->cache()->page_cache();
  // Null tells the callers that the block cannot be read without waiting: it has no current page
  // here, or that page is not ready.
  alt::current_page_t *current = page_cache->find_current_page(block_id);
  if (current == nullptr || !current->readable_at_once())
    return nullptr;
  return current->current_version_for_read(page_cache, txn->account());
}

void buf_lock_t::take_at_once(block_id_t block_id) {
  at_once_page_ = current_version_at_once(txn_, block_id);
  if (at_once_page_ == nullptr) {
    txn_ = nullptr;
    throw would_wait_exc_t();
  }
  at_once_block_id_ = block_id;
}

// Looks at a child without making a lock, so nothing keeps the bytes in place once other work runs
// on the thread. Null covers a parent not yet granted, a block that the parent's snapshot records
// as absent, and a page that is not ready.
const void *buf_lock_t::bytes_at_once(buf_parent_t parent, block_id_t block_id, uint32_t *block_size_out) {
  buf_lock_t *parent_lock = parent.lock_or_null();
  if (parent_lock != nullptr && !parent_lock->read_acq_signal()->is_pulsed())
    return nullptr;
  alt::page_t *page = nullptr;
  if (parent_lock != nullptr && parent_lock->snapshot_node_ != nullptr) {
    // The version the parent's snapshot knows, if it knows one.
    const std::map<block_id_t, snapshot_node_t *> &known = parent_lock->snapshot_node_->children_;
    const auto child = known.find(block_id);
    if (child != known.end()) {
      if (child->second == nullptr || !child->second->current_page_acq_->readable_at_once())
        return nullptr;
      page = child->second->current_page_acq_->current_page_for_read(parent.txn()->account());
    }
  }
  if (page == nullptr) {
    // The current version, which a snapshot of the parent sees too: a writer of the block since the snapshot left
    // the parent's snapshot the version it knew.
    page = current_version_at_once(parent.txn(), block_id);
    if (page == nullptr)
      return nullptr;
  }
  *block_size_out = page->get_loaded_block_size().value();
  return page->get_page_buf(parent.txn()->cache()->page_cache());
}

void buf_lock_t::prefetch_at_once(buf_parent_t parent, block_id_t block_id, bool near, size_t bytes) {
  // Rounds the byte count up to units of 64: 1 to 64 bytes give 1, 65 give 2, and 0 gives 0.
  parent.txn()->cache()->page_cache()->prefetch_block(block_id, near, (bytes + 63) / 64);
}

void buf_lock_t::wait_for_parent(buf_parent_t parent, access_t access) {
  buf_lock_t *lock = parent.lock_or_null();
  if (lock != nullptr) {
    guarantee(is_subordinate(lock->access(), access));
    // A child taken for read needs only the parent's read grant, even when the parent itself was
    // taken for write.
    if (access == access_t::write) {
      lock->write_acq_signal()->wait_lazily_unordered();
    } else {
      lock->read_acq_signal()->wait_lazily_unordered();
    }
  } else {
    guarantee(is_subordinate(parent.txn()->access(), access));
  }
}

void buf_lock_t::acquire_below_snapshot(buf_lock_t *parent, block_id_t child_id) {
  cache_t *cache = parent->cache();
  auto child = parent->snapshot_node_->children_.find(child_id);
  // An entry is there when a writer went through the parent to this child after the snapshot and
  // left the old version behind. Without one, no such writer has come, so the child's present
  // version is the one the snapshot sees.
  if (child != parent->snapshot_node_->children_.end()) {
    snapshot_node_ = child->second;
    // A null entry marks a block created after the snapshot, which the snapshot's own bytes do not
    // name.
    guarantee(snapshot_node_ != nullptr,
              "Tried to acquire (in cache %p) a deleted block (%llu as child of %llu) (with read access).",
              static_cast<void *>(cache), static_cast<unsigned long long>(child_id),
              static_cast<unsigned long long>(parent->block_id()));
  } else {
    snapshot_node_ = get_or_create_snapshot_node(cache, cache->page_cache()->page_for_block_id(child_id));
  }
  ++snapshot_node_->ref_count_;
}

// Must run while the child still has its old version, which it pins for the older snapshots of
// this block. With this writer at version 7 and snapshots at 5 and 6, both get the same child
// node, whose ref_count_ rises by 2; a snapshot at 7 is not older and gets nothing.
void buf_lock_t::create_child_snapshot_nodes(block_id_t child_id) {
  cache_t *cache = this->cache();
  const intrusive_list_t<snapshot_node_t> *nodes = current_page_acq()->current_page()->snapshot_nodes();
  const alt::block_version_t version = current_page_acq()->block_version();
  snapshot_node_t *child = nullptr;
  for (snapshot_node_t *node = nodes->head(); node != nullptr; node = nodes->next(node)) {
    // An entry already there was left by an earlier writer and names the version that snapshot
    // must keep.
    if (node->current_page_acq_->block_version() < version && node->children_.count(child_id) == 0) {
      if (child == nullptr)
        child = get_or_create_snapshot_node(cache, cache->page_cache()->page_for_block_id(child_id));
      node->children_.emplace(child_id, child);
      ++child->ref_count_;
    }
  }
}

// A null entry needs no node and no reference. emplace leaves an existing entry alone, so if the
// id belonged to an earlier block that a snapshot knew, the snapshot keeps that block.
void buf_lock_t::create_empty_child_snapshot_nodes(block_id_t child_id) {
  const intrusive_list_t<snapshot_node_t> *nodes = current_page_acq()->current_page()->snapshot_nodes();
  const alt::block_version_t version = current_page_acq()->block_version();
  for (snapshot_node_t *node = nodes->head(); node != nullptr; node = nodes->next(node)) {
    if (node->current_page_acq_->block_version() < version)
      node->children_.emplace(child_id, nullptr);
  }
}

// The acquisition is made first because it tells the block's present version. If a node for that
// version exists, it is shared and the new acquisition is dropped on return. The reference count
// is not raised here; the caller must do it.
snapshot_node_t *buf_lock_t::get_or_create_snapshot_node(cache_t *cache, alt::current_page_t *page) {
  auto acq = std::make_unique<alt::current_page_acq_t>(cache->page_cache(), page, read_access);
  intrusive_list_t<snapshot_node_t> *nodes = acq->current_page()->snapshot_nodes();
  for (snapshot_node_t *node = nodes->head(); node != nullptr; node = nodes->next(node)) {
    if (node->current_page_acq_->block_version() == acq->block_version())
      return node;
  }
  acq->set_snapshotted();
  snapshot_node_t *node = new snapshot_node_t(std::move(acq));
  nodes->push_back(node);
  ++cache->snapshot_node_count_;
  return node;
}

void buf_lock_t::release_snapshot_node(cache_t *cache, snapshot_node_t *node) {
  --node->ref_count_;
  if (node->ref_count_ > 0)
    return;
  // The nodes left without holders after the first: most often none, so the list takes no memory.
  std::vector<snapshot_node_t *> work;
  // A loop with a work list rather than recursion, so a long chain of snapshots does not deepen
  // the stack. Say the node has children B, held by it alone, and C, held by a lock as well: B
  // falls to 0 and is freed in the next round, while C falls to 1 and stays.
  for (snapshot_node_t *dead = node; dead != nullptr;) {
    // The list is reached through the acquisition that delete destroys, so the node is unlinked
    // first.
    dead->current_page_acq_->current_page()->snapshot_nodes()->remove(dead);
    --cache->snapshot_node_count_;
    std::map<block_id_t, snapshot_node_t *> children = std::move(dead->children_);
    delete dead;
    for (const auto &child : children) {
      if (child.second != nullptr) {
        --child.second->ref_count_;
        if (child.second->ref_count_ == 0)
          work.push_back(child.second);
      }
    }
    dead = nullptr;
    if (!work.empty()) {
      dead = work.back();
      work.pop_back();
    }
  }
}

void buf_lock_t::snapshot_children() {
  guarantee(!empty());
  // A read at once sees one moment already.
  if (snapshot_node_ != nullptr || at_once_page_ != nullptr)
    return;
  cache_t *cache = this->cache();
  intrusive_list_t<snapshot_node_t> *nodes = current_page_acq_->current_page()->snapshot_nodes();
  // Another lock may have snapshotted this version already; then its node is shared and this
  // lock's own acquisition is dropped at the end.
  for (snapshot_node_t *node = nodes->head(); node != nullptr; node = nodes->next(node)) {
    if (node->current_page_acq_->block_version() == current_page_acq_->block_version()) {
      snapshot_node_ = node;
      break;
    }
  }
  if (snapshot_node_ == nullptr) {
    // nodes belongs to the page and not to the acquisition, so it can still be used after the
    // move.
    snapshot_node_ = new snapshot_node_t(std::move(current_page_acq_));
    nodes->push_back(snapshot_node_);
    ++cache->snapshot_node_count_;
    snapshot_node_->current_page_acq_->set_snapshotted();
  }
  ++snapshot_node_->ref_count_;
  // Writers behind this lock may go on; the snapshot keeps the old page.
  current_page_acq_.reset();
}

txn_t *buf_lock_t::txn() const {
  guarantee(txn_ != nullptr);
  return txn_;
}

cache_t *buf_lock_t::cache() const { return txn()->cache(); }

// Null for a lock read at once, which has neither; methods that serve such locks test
// at_once_page_ first.
alt::current_page_acq_t *buf_lock_t::current_page_acq() const {
  return snapshot_node_ != nullptr ? snapshot_node_->current_page_acq_.get() : current_page_acq_.get();
}

block_id_t buf_lock_t::block_id() const {
  guarantee(txn_ != nullptr);
  return at_once_page_ != nullptr ? at_once_block_id_ : current_page_acq()->block_id();
}

access_t buf_lock_t::access() const {
  guarantee(!empty());
  return at_once_page_ != nullptr ? access_t::read : current_page_acq()->access();
}

signal_t *buf_lock_t::read_acq_signal() {
  guarantee(!empty());
  if (at_once_page_ != nullptr) {
    // Granted from the start.
    static thread_local cond_t granted;
    // One signal per thread serves all such locks, since it stays pulsed after the first time.
    granted.pulse_if_not_already_pulsed();
    return &granted;
  }
  return current_page_acq()->read_acq_signal();
}

signal_t *buf_lock_t::write_acq_signal() {
  guarantee(!empty());
  guarantee(at_once_page_ == nullptr, "A lock read at once has no write access.");
  return current_page_acq()->write_acq_signal();
}

repli_timestamp_t buf_lock_t::get_recency() {
  if (at_once_page_ != nullptr) {
    const repli_timestamp_t recency = cache()->page_cache()->recency_for_block_id(at_once_block_id_);
    guarantee(recency != repli_timestamp_t::invalid);
    return recency;
  }
  alt::current_page_acq_t *cpa = current_page_acq();
  guarantee(cpa != nullptr);
  const repli_timestamp_t ret = cpa->recency();
  guarantee(ret != repli_timestamp_t::invalid);
  return ret;
}

void buf_lock_t::set_recency(repli_timestamp_t superceding_recency) {
  guarantee(!empty());
  guarantee(!is_aux_block_id(block_id()));
  alt::current_page_acq_t *cpa = current_page_acq_.get();
  guarantee(cpa != nullptr);
  // The old recency is compared only after the write grant, when the writers ahead are done with
  // the block.
  cpa->write_acq_signal()->wait_lazily_unordered();
  const repli_timestamp_t recency = superceding_recency;
  const repli_timestamp_t s = repli_timestamp_max(cpa->recency(), recency);
  // Recency may stay or grow but not go back: from 10, a new 12 passes because the maximum is 12,
  // while 8 fails because the maximum is 10.
  guarantee(s == recency);
  cpa->set_recency(recency);
}

void buf_lock_t::mark_block_deleted() {
  guarantee(!empty());
  // Does not wait: the caller must already have been granted write access.
  guarantee(current_page_acq()->write_acq_signal()->is_pulsed());
  current_page_acq_->record_deletion();
}

// For a parent that is about to stop naming the child: its older snapshots get the child's present
// version, so they can still read it after the child is changed or deleted.
void buf_lock_t::detach_child(block_id_t child_id) {
  guarantee(access() == access_t::write);
  create_child_snapshot_nodes(child_id);
}

alt::page_t *buf_lock_t::get_held_page_for_read() {
  if (at_once_page_ != nullptr)
    return at_once_page_;
  alt::current_page_acq_t *cpa = current_page_acq();
  guarantee(cpa != nullptr);
  return cpa->current_page_for_read(txn_->account());
}

alt::page_t *buf_lock_t::get_held_page_for_write() {
  // Uses the lock's own acquisition and not a snapshot's, so a snapshotted lock fails here instead
  // of changing a frozen version.
  alt::current_page_acq_t *cpa = current_page_acq_.get();
  guarantee(cpa != nullptr);
  return cpa->current_page_for_write(txn_->account());
}

// Counts the open readers and writers; release, swap and move refuse to run while the count is
// above zero.
void buf_lock_t::add_access_ref() {
  guarantee(!empty());
  ++access_ref_count_;
}

buf_reader_t::buf_reader_t(buf_lock_t *lock) : lock_(lock) { lock_->add_access_ref(); }

buf_reader_t::~buf_reader_t() { lock_->remove_access_ref(); }

const void *buf_reader_t::get_data_read(uint32_t *block_size_out) {
  alt::page_t *page = lock_->get_held_page_for_read();
  if (lock_->at_once_page_ != nullptr) {
    // Nothing else runs on the thread before the read ends: the page keeps its buffer without a waiter.
    *block_size_out = page->get_loaded_block_size().value();
    return page->get_page_buf(lock_->cache()->page_cache());
  }
  // The page is acquired on the first call and kept until the reader is destroyed, so later calls
  // do not acquire it again.
  if (!page_acq_.has())
    page_acq_.init(page, lock_->cache()->page_cache(), lock_->txn()->account());
  *block_size_out = page_acq_.get_buf_size().value();
  return page_acq_.get_buf_read();
}

const void *buf_reader_t::get_data_read() {
  uint32_t block_size;
  const void *data = get_data_read(&block_size);
  // For blocks of full size only; a shorter one, such as the 504-byte superblock, must be read
  // through the overload that reports the size.
  guarantee(block_size == lock_->cache()->max_block_size().value());
  return data;
}

buf_writer_t::buf_writer_t(buf_lock_t *lock) : lock_(lock) {
  // A lock read at once reports read access, so it is stopped here like a lock taken for read.
  guarantee(lock_->access() == access_t::write);
  lock_->add_access_ref();
}

buf_writer_t::~buf_writer_t() { lock_->remove_access_ref(); }

// The caller names the size, for example 504 for a superblock; the overload without a size asks
// for a full block.
void *buf_writer_t::get_data_write(uint32_t block_size) {
  alt::page_t *page = lock_->get_held_page_for_write();
  if (!page_acq_.has())
    page_acq_.init(page, lock_->cache()->page_cache(), lock_->txn()->account());
  return page_acq_.get_buf_write(block_size_t::make_from_value(block_size));
}

void *buf_writer_t::get_data_write() { return get_data_write(lock_->cache()->max_block_size().value()); }
