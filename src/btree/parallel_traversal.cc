// The parallel traversal's machinery: per-level stacks of waiting acquisitions, a FIFO between them and a pool of
// workers that queue the lock requests, read the nodes and hand them to the helper.

#include "btree/parallel_traversal.hpp"

#include <string.h>

#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "btree/nodes/internal_node.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/coro_pool.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "core/concurrency/signal.hpp"
#include "core/concurrency/wait_any.hpp"

node_children_t::node_children_t(block_size_t block_size, const internal_node_t *node,
                                 const btree_key_t *left_excl_or_null, const btree_key_t *right_incl_or_null, int level)
    : block_size_(block_size), node_(new uint8_t[block_size.value()]), block_id_(NULL_BLOCK_ID), level_(level) {
  memcpy(node_.get(), node, block_size.value());
  if (left_excl_or_null != nullptr) {
    left_excl_.emplace(left_excl_or_null);
  }
  if (right_incl_or_null != nullptr) {
    right_incl_.emplace(right_incl_or_null);
  }
}

node_children_t::node_children_t(block_id_t root_block_id)
    : block_size_(block_size_t::undefined()), block_id_(root_block_id), level_(0) {}

int node_children_t::count() const { return node_ == nullptr ? 1 : node()->npairs; }

void node_children_t::child(int i, block_id_t *block_id_out, const btree_key_t **left_excl_or_null_out,
                            const btree_key_t **right_incl_or_null_out) const {
  guarantee(i >= 0 && i < count(), "child %d of a parent with %d children", i, count());
  if (node_ == nullptr) {
    *block_id_out = block_id_;
    *left_excl_or_null_out = key_or_null(left_excl_);
    *right_incl_or_null_out = key_or_null(right_incl_);
    return;
  }
  *block_id_out = internal_node::get_pair_by_index(block_size_, node(), i)->child_id;
  *left_excl_or_null_out =
      i == 0 ? key_or_null(left_excl_) : &internal_node::get_pair_by_index(block_size_, node(), i - 1)->key;
  *right_incl_or_null_out =
      i == count() - 1 ? key_or_null(right_incl_) : &internal_node::get_pair_by_index(block_size_, node(), i)->key;
}

void btree_traversal_helper_t::take_stat_block(buf_lock_t *) {}

// A node acquisition that waits on its level's stack until it may be queued.
class acquisition_waiter_callback_t {
 public:
  // Queues the lock request and carries the node through (in a pool worker).
  virtual void start_acquisition() = 0;
  // Gives up without locking anything.
  virtual void cancel() = 0;
  virtual ~acquisition_waiter_callback_t() {}
};

typedef std::unique_ptr<acquisition_waiter_callback_t> waiter_ptr_t;

class traversal_state_t : public coro_pool_callback_t<waiter_ptr_t> {
 public:
  traversal_state_t(block_size_t cache_block_size, block_id_t stat_block, btree_traversal_helper_t *traversal_helper,
                    signal_t *traversal_interruptor)
      : block_size(cache_block_size),
        stat_block_id(stat_block),
        helper(traversal_helper),
        interruptor(traversal_interruptor),
        interrupted(false),
        pool(PARALLEL_TRAVERSAL_WORKERS, &acquisition_queue, this),
        watcher(this) {
    watcher.reset(interruptor);
  }
  traversal_state_t(const traversal_state_t &) = delete;
  traversal_state_t &operator=(const traversal_state_t &) = delete;

  // Asks the helper for the children of a parent; they are locked at child_level.
  void start_children(std::unique_ptr<parent_releaser_t> releaser, int child_level,
                      counted_t<node_children_t> children) {
    interesting_children_callback_t *cb =
        new interesting_children_callback_t(this, std::move(releaser), child_level, children);
    // cb may be gone once choose_children returns; children stays alive through the reference held here.
    helper->choose_children(cb->parent_buf(), children.get(), cb);
  }

  void add_waiter(int level, waiter_ptr_t waiter) {
    if (interrupted) {
      waiter->cancel();
    } else {
      ensure_level(level);
      waiting[level].push_back(std::move(waiter));
    }
    pump();
  }

  void node_started(int level) {
    ensure_level(level);
    ++in_flight[level];
  }

  // A node of the level (or the superblock, level 0) is done with.
  void node_finished(int level) {
    guarantee(level < static_cast<int>(in_flight.size()) && in_flight[level] > 0);
    --in_flight[level];
    pump();
  }

  // Waits for the end of the traversal; after an interruption, first cancels every acquisition still waiting.
  void wait_until_finished() {
    {
      wait_any_t finished_or_interrupted(&finished, interruptor);
      finished_or_interrupted.wait_lazily_unordered();
    }
    if (!finished.is_pulsed()) {
      cancel_waiting();
      finished.wait_lazily_unordered();
    }
  }

  const block_size_t block_size;
  const block_id_t stat_block_id;
  btree_traversal_helper_t *const helper;
  signal_t *const interruptor;
  bool interrupted;
  cond_t finished;
  // Per level: nodes queued for acquisition and not finished yet.
  std::vector<int64_t> in_flight;
  // Per level: acquisitions not queued yet, newest last.
  std::vector<std::vector<waiter_ptr_t>> waiting;
  unlimited_fifo_queue_t<waiter_ptr_t> acquisition_queue;
  coro_pool_t<waiter_ptr_t> pool;

  // Marks the traversal interrupted the moment the interruptor is pulsed, so that nothing more is queued. The
  // cancelling of the waiting acquisitions (which releases parents and calls the helper) is left to the caller's
  // coroutine, as a signal's subscriber must not do such work inside the pulse.
  class interruptor_watcher_t : public signal_t::subscription_t {
   public:
    explicit interruptor_watcher_t(traversal_state_t *state) : state_(state) {}
    void run() override { state_->interrupted = true; }

   private:
    traversal_state_t *state_;
  };
  interruptor_watcher_t watcher;

 private:
  void coro_pool_callback(waiter_ptr_t waiter, const signal_t *) override { waiter->start_acquisition(); }

  void ensure_level(int level) {
    if (static_cast<int>(in_flight.size()) <= level) {
      in_flight.resize(level + 1, 0);
      waiting.resize(level + 1);
    }
  }

  void pump() {
    if (!interrupted) {
      for (int level = static_cast<int>(waiting.size()) - 1; level >= 0; --level) {
        while (in_flight[level] < MAX_IN_FLIGHT_PER_LEVEL && !waiting[level].empty()) {
          waiter_ptr_t waiter = std::move(waiting[level].back());
          waiting[level].pop_back();
          ++in_flight[level];
          acquisition_queue.push(std::move(waiter));
        }
      }
    }
    int64_t total = 0;
    for (int64_t count : in_flight) {
      total += count;
    }
    if (total == 0) {
      finished.pulse();
    }
  }

  // Deepest level first, newest first; cancelling may add more children, which are cancelled as they come.
  void cancel_waiting() {
    for (;;) {
      int level = static_cast<int>(waiting.size()) - 1;
      while (level >= 0 && waiting[level].empty()) {
        --level;
      }
      if (level < 0) {
        return;
      }
      waiter_ptr_t waiter = std::move(waiting[level].back());
      waiting[level].pop_back();
      waiter->cancel();
    }
  }
};

namespace {

// The superblock as the parent of the root.
class superblock_releaser_t : public parent_releaser_t {
 public:
  superblock_releaser_t(superblock_t *superblock, bool release) : superblock_(superblock), release_(release) {}
  buf_parent_t parent_buf() override { return superblock_->expose_buf(); }
  void release() override {
    if (release_) {
      superblock_->release();
    }
  }

 private:
  superblock_t *superblock_;
  bool release_;
};

// A read internal node, held until its chosen children are queued.
class internal_node_releaser_t : public parent_releaser_t {
 public:
  internal_node_releaser_t(buf_lock_t &&lock, traversal_state_t *state) : lock_(std::move(lock)), state_(state) {}
  buf_parent_t parent_buf() override { return buf_parent_t(&lock_); }
  void release() override {
    state_->helper->after_internal_node(&lock_);
    lock_.reset_buf_lock();
  }

 private:
  buf_lock_t lock_;
  traversal_state_t *state_;
};

// Takes a node once its lock request is queued.
class node_ready_callback_t {
 public:
  virtual void node_ready(buf_lock_t &&lock) = 0;
  virtual ~node_ready_callback_t() {}
};

// One node with its bounds: an internal node's children are started, a leaf is shown to the helper.
class do_a_subtree_traversal_fsm_t : public node_ready_callback_t {
 public:
  do_a_subtree_traversal_fsm_t(traversal_state_t *state, int level, const btree_key_t *left_excl_or_null,
                               const btree_key_t *right_incl_or_null)
      : state_(state), level_(level) {
    if (left_excl_or_null != nullptr) {
      left_excl_.emplace(left_excl_or_null);
    }
    if (right_incl_or_null != nullptr) {
      right_incl_.emplace(right_incl_or_null);
    }
  }

  void node_ready(buf_lock_t &&lock) override {
    buf_lock_t node_lock(std::move(lock));
    counted_t<node_children_t> children;
    {
      buf_reader_t read(&node_lock);
      const internal_node_t *node = static_cast<const internal_node_t *>(read.get_data_read());
      if (node->magic == internal_node_t::expected_magic) {
        children = make_counted<node_children_t>(state_->block_size, node, left(), right(), level_);
      }
    }
    if (children.has()) {
      state_->start_children(std::make_unique<internal_node_releaser_t>(std::move(node_lock), state_), level_ + 1,
                             std::move(children));
      return;
    }

    int population_change = 0;
    try {
      state_->helper->visit_leaf(&node_lock, left(), right(), state_->interruptor, &population_change);
    } catch (const interrupted_exc_t &) {
    }
    txn_t *txn = node_lock.txn();
    node_lock.reset_buf_lock();
    if (state_->helper->node_access() == access_t::write && population_change != 0 &&
        state_->stat_block_id != NULL_BLOCK_ID) {
      buf_lock_t stat_block(buf_parent_t(txn), state_->stat_block_id, access_t::write);
      buf_writer_t write(&stat_block);
      btree_statblock_t *stats = static_cast<btree_statblock_t *>(write.get_data_write(BTREE_STATBLOCK_SIZE));
      stats->population += population_change;
    }
    state_->node_finished(level_);
  }

 private:
  const btree_key_t *left() const { return left_excl_.has_value() ? left_excl_->btree_key() : nullptr; }
  const btree_key_t *right() const { return right_incl_.has_value() ? right_incl_->btree_key() : nullptr; }

  traversal_state_t *state_;
  int level_;
  std::optional<store_key_t> left_excl_;
  std::optional<store_key_t> right_incl_;
};

// One child waiting to have its lock queued below its parent.
class acquire_a_node_fsm_t : public acquisition_waiter_callback_t {
 public:
  acquire_a_node_fsm_t(traversal_state_t *state, buf_parent_t parent, block_id_t block_id,
                       lock_in_line_callback_t *in_line_cb, std::unique_ptr<node_ready_callback_t> node_ready_cb)
      : state_(state),
        parent_(parent),
        block_id_(block_id),
        in_line_cb_(in_line_cb),
        node_ready_cb_(std::move(node_ready_cb)) {}

  void start_acquisition() override {
    buf_lock_t lock(parent_, block_id_, state_->helper->node_access());
    // The parent may be released from here on.
    in_line_cb_->on_in_line();
    node_ready_cb_->node_ready(std::move(lock));
  }

  void cancel() override {
    in_line_cb_->on_in_line();
    node_ready_cb_.reset();
  }

 private:
  traversal_state_t *state_;
  buf_parent_t parent_;
  block_id_t block_id_;
  lock_in_line_callback_t *in_line_cb_;
  std::unique_ptr<node_ready_callback_t> node_ready_cb_;
};

}  // namespace

interesting_children_callback_t::interesting_children_callback_t(traversal_state_t *state,
                                                                 std::unique_ptr<parent_releaser_t> releaser,
                                                                 int child_level, counted_t<node_children_t> children)
    : state_(state),
      releaser_(std::move(releaser)),
      level_(child_level),
      acquisition_countdown_(1),
      children_(std::move(children)) {}

interesting_children_callback_t::~interesting_children_callback_t() {}

void interesting_children_callback_t::add_child(int i) {
  block_id_t block_id;
  const btree_key_t *left_excl_or_null;
  const btree_key_t *right_incl_or_null;
  children_->child(i, &block_id, &left_excl_or_null, &right_incl_or_null);
  ++acquisition_countdown_;
  auto subtree = std::make_unique<do_a_subtree_traversal_fsm_t>(state_, level_, left_excl_or_null, right_incl_or_null);
  state_->add_waiter(level_, std::make_unique<acquire_a_node_fsm_t>(state_, releaser_->parent_buf(), block_id, this,
                                                                    std::move(subtree)));
}

void interesting_children_callback_t::children_done() { decr_acquisition_countdown(); }

void interesting_children_callback_t::on_in_line() { decr_acquisition_countdown(); }

void interesting_children_callback_t::decr_acquisition_countdown() {
  guarantee(acquisition_countdown_ > 0);
  if (--acquisition_countdown_ > 0) {
    return;
  }
  releaser_->release();
  traversal_state_t *state = state_;
  const int parent_level = level_ - 1;
  delete this;
  state->node_finished(parent_level);
}

void btree_parallel_traversal(superblock_t *superblock, btree_traversal_helper_t *helper, signal_t *interruptor,
                              release_superblock_t release) {
  const buf_parent_t superblock_parent = superblock->expose_buf();
  txn_t *txn = superblock_parent.txn();
  traversal_state_t state(txn->cache()->max_block_size(), superblock->get_stat_block_id(), helper, interruptor);

  if (state.stat_block_id == NULL_BLOCK_ID) {
    helper->take_stat_block(nullptr);
  } else {
    buf_lock_t stat_block(buf_parent_t(txn), state.stat_block_id, access_t::read);
    helper->take_stat_block(&stat_block);
  }

  const block_id_t root_id = superblock->get_root_block_id();
  if (root_id == NULL_BLOCK_ID) {
    if (release == release_superblock_t::RELEASE) {
      superblock->release();
    }
    return;
  }

  state.node_started(0);
  state.start_children(std::make_unique<superblock_releaser_t>(superblock, release == release_superblock_t::RELEASE), 1,
                       make_counted<node_children_t>(root_id));
  state.wait_until_finished();
  if (interruptor->is_pulsed()) {
    throw interrupted_exc_t();
  }
}
