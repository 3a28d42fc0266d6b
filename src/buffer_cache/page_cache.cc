// The page cache: current pages and the queue of acquisitions of each block, block ids, recencies, read accounts
// and read-ahead. The flush members of page_cache_t live in page_txn.cc.

#include "buffer_cache/page_cache.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/page_txn.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/runtime_utils.hpp"

namespace alt {

// The I/O priority of the page cache's default read account (which has no limit on outstanding requests), and the
// outstanding-request limit of an account of priority 100.
static constexpr int CACHE_READS_IO_PRIORITY = 64;
static constexpr int CACHE_READS_OUTSTANDING_REQUESTS = 16;

// The read-ahead callback a page cache registers with its store; lives on the store's thread and sends every block
// offered to it on to the page cache's thread.
class page_read_ahead_cb_t : public home_thread_mixin_t, public serializer_read_ahead_callback_t {
 public:
  // Constructed on the store's thread. From the registration on, blocks can be offered while the
  // page cache's constructor is still running; that constructor publishes the callback as its last
  // step, and offers that arrive earlier are dropped.
  page_read_ahead_cb_t(serializer_t *serializer, page_cache_t *page_cache)
      : serializer_(serializer), page_cache_(page_cache) {
    serializer_->register_read_ahead_cb(this);
  }
  page_read_ahead_cb_t(const page_read_ahead_cb_t &) = delete;
  page_read_ahead_cb_t &operator=(const page_read_ahead_cb_t &) = delete;

  void offer_read_ahead_buf(block_id_t block_id, buf_ptr_t *buf, const block_token_t &token) override {
    block_size_t block_size;
    // Takes the bytes out of the caller's buffer, leaving their size in block_size. Only the
    // pointer and the token travel on, and the receiving side rebuilds the buffer with the token's
    // block size, so the two sizes must agree here.
    auto ptr = scoped_device_block_aligned_ptr_t<ser_buffer_t>::adopt(buf->release(&block_size));
    guarantee(block_size.value() == token->block_size().value());
    page_cache_t *page_cache = page_cache_;
    // The lambda captures the page cache and a token copy of its own, not this object:
    // destroy_self can delete the callback before the lambda runs.
    do_on_thread(page_cache->home_thread(),
                 [page_cache, block_id, ptr = std::move(ptr), token_copy = block_token_t(token)]() mutable {
                   page_cache->add_read_ahead_buf(block_id, std::move(ptr), token_copy);
                 });
  }

  // Unregisters, tells the page cache that the callback is gone, and deletes itself.
  void destroy_self() {
    // Unregistering comes first so that the store has no pointer to this object when it is
    // deleted. The message to the page cache again captures only the cache, since this object is
    // gone by the time it runs.
    serializer_->unregister_read_ahead_cb(this);
    page_cache_t *page_cache = page_cache_;
    do_on_thread(page_cache->home_thread(), [page_cache]() { page_cache->read_ahead_cb_is_destroyed(); });
    delete this;
  }

 private:
  // Private, so that deletion goes through destroy_self and its unregistering can't be left out.
  ~page_read_ahead_cb_t() override = default;

  serializer_t *serializer_;
  page_cache_t *page_cache_;
};

cache_account_t::cache_account_t(threadnum_t thread, file_account_t *io_account)
    : thread_(thread), io_account_(io_account) {}

cache_account_t::~cache_account_t() {
  on_thread_t thread_switcher(thread_);
  delete io_account_;
}

page_cache_t::page_cache_t(serializer_t *serializer, cache_balancer_t *balancer, throttler_t *throttler,
                           int64_t soft_flush_delay_ms)
    : max_block_size_(serializer->max_block_size()),
      soft_flush_delay_ms_(soft_flush_delay_ms),
      serializer_(serializer),
      free_list_(serializer),
      read_ahead_cb_(nullptr),
      drainer_(std::make_unique<auto_drainer_t>()) {
  const bool start_read_ahead = balancer->read_ahead_ok_at_start();
  if (start_read_ahead) {
    // The lock is taken before the callback exists and released in read_ahead_cb_is_destroyed.
    // Until then the drainer can't finish, so the page cache outlives its callback.
    read_ahead_cb_alive_ = std::make_unique<auto_drainer_t::lock_t>(drainer_.get());
  }

  page_read_ahead_cb_t *local_read_ahead_cb = nullptr;
  {
    on_thread_t thread_switcher(serializer->home_thread());
    if (start_read_ahead) {
      local_read_ahead_cb = new page_read_ahead_cb_t(serializer, this);
    }
    default_reads_account_ = std::make_unique<cache_account_t>(serializer->home_thread(),
                                                               serializer->make_io_account(CACHE_READS_IO_PRIORITY));
    index_write_sink_ = std::make_unique<index_write_sink_t>();
    recencies_ = serializer->get_all_recencies(0, 1);
  }

  evicter_.initialize(this, balancer, throttler);

  // Blocks offered before this point are dropped: the evicter was not ready for pages.
  read_ahead_cb_ = local_read_ahead_cb;
}

page_cache_t::~page_cache_t() {
  // The soft commits that wait for the timer are flushed now.
  soft_flush_timer_.cancel();
  // Stopping read-ahead has to come before the drainer is reset: the callback's lock is released
  // only after destroy_self has run, and without that the drain would wait forever.
  begin_delayed_flush();
  stop_read_ahead();

  // Waits for every loading coroutine, flush waiter and read-ahead pass, and for the read-ahead callback's end.
  drainer_.reset();

  // The map gives up its pages first, then each is reset and deleted. The reset is needed because
  // a page pointer must be empty when it is destroyed, and it also returns the ids of deleted
  // blocks to the free list. The yield after every 256 pages keeps a big cache from holding the
  // thread.
  std::vector<current_page_t *> pages = current_pages_.take_all();
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i % 256 == 255) {
      coro_t::yield();
    }
    pages[i]->reset(this);
    delete pages[i];
  }

  {
    on_thread_t thread_switcher(serializer_->home_thread());
    default_reads_account_.reset();
    index_write_sink_.reset();
  }
}

std::unique_ptr<cache_account_t> page_cache_t::create_cache_account(int priority) {
  // Integer division rounds down and the floor of 1 catches small priorities. Priority 50 gives
  // I/O priority 50 * 64 / 100 = 32 and 50 * 16 / 100 = 8 requests; priority 1 gives 0 for both,
  // raised to 1.
  const int io_priority = std::max(1, priority * CACHE_READS_IO_PRIORITY / 100);
  const int outstanding_requests_limit = std::max(1, priority * CACHE_READS_OUTSTANDING_REQUESTS / 100);
  file_account_t *io_account;
  {
    on_thread_t thread_switcher(serializer_->home_thread());
    io_account = serializer_->make_io_account(io_priority, outstanding_requests_limit);
  }
  return std::make_unique<cache_account_t>(serializer_->home_thread(), io_account);
}

current_page_t *page_cache_t::page_for_block_id(block_id_t block_id) {
  prefetch_recency(block_id);
  current_page_t *page = find_current_page(block_id);
  if (page == nullptr) {
    // A new current page has no page, no acquirer and no keepalive, so should_be_evicted is
    // already true for it. The caller has to queue an acquisition before anything gets a chance to
    // drop it.
    page = new current_page_t(block_id);
    current_pages_.insert(block_id, page);
  }
  return page;
}

current_page_t *page_cache_t::internal_page_for_new_block(block_type_t block_type, block_id_t *block_id_out) {
  block_id_t block_id;
  switch (block_type) {
    case block_type_t::normal:
      block_id = free_list_.acquire_block_id();
      break;
    case block_type_t::aux:
      block_id = free_list_.acquire_aux_block_id();
      break;
    default:
      unreachable();
  }
  *block_id_out = block_id;
  return internal_page_for_new_chosen(block_id);
}

current_page_t *page_cache_t::internal_page_for_new_chosen(block_id_t block_id) {
  // A new normal block starts with recency 0, which tells it from an id without a block, whose
  // recency is invalid. Aux blocks have no recency entry, and set_recency_for_block_id accepts
  // only invalid for them.
  if (!is_aux_block_id(block_id)) {
    set_recency_for_block_id(block_id, repli_timestamp_t{0});
  }
  // The buffer has the maximum block size and its contents are not initialised; the creator must
  // write the block before the bytes mean anything.
  buf_ptr_t buf = buf_ptr_t::allocate_uninitialized(max_block_size_);
  current_page_t *page = new current_page_t(block_id, std::move(buf), this);
  auto inserted_page = current_pages_.insert(block_id, page);
  // The id can't have a current page already: a deleted block's id goes back to the free list only
  // in current_page_t::reset, which runs after the old current page has left the map.
  guarantee(inserted_page.second);
  return page;
}

repli_timestamp_t page_cache_t::recency_for_block_id(block_id_t block_id) {
  if (is_aux_block_id(block_id) || block_id >= recencies_.size()) {
    return repli_timestamp_t::invalid;
  }
  return recencies_[block_id];
}

void page_cache_t::set_recency_for_block_id(block_id_t block_id, repli_timestamp_t recency) {
  if (is_aux_block_id(block_id)) {
    guarantee(recency == repli_timestamp_t::invalid);
    return;
  }
  // Ids between the old end and this one get invalid. With 5 entries, setting id 7 appends entries
  // 5, 6 and 7 as invalid, then overwrites entry 7.
  while (recencies_.size() <= block_id) {
    recencies_.push_back(repli_timestamp_t::invalid);
  }
  recencies_[block_id] = recency;
}

void page_cache_t::maybe_drop_current_page(block_id_t block_id) {
  current_page_t *page = current_pages_.find(block_id);
  if (page != nullptr) {
    maybe_drop_current_page(page);
  }
}

void page_cache_t::maybe_drop_current_page(current_page_t *current_page) {
  // Read-ahead pages stay findable by id while read-ahead is on.
  if (read_ahead_cb_ != nullptr || !current_page->should_be_evicted()) {
    return;
  }
  // Erasing comes before the reset because the reset of a deleted block sets its id to
  // NULL_BLOCK_ID and releases the real one, which a new block may then take and insert under the
  // same key.
  current_pages_.erase(current_page->block_id());
  current_page->reset(this);
  delete current_page;
}

void page_cache_t::stop_read_ahead() {
  if (read_ahead_cb_ == nullptr) {
    return;
  }
  page_read_ahead_cb_t *read_ahead_cb = read_ahead_cb_;
  // Cleared before anything else happens: a second call returns at once, blocks still on their way
  // are dropped on arrival, and maybe_drop_current_page starts to work. The coroutine below then
  // sweeps up the unheld pages it had refused to drop until now.
  read_ahead_cb_ = nullptr;
  do_on_thread(serializer_->home_thread(), [read_ahead_cb]() { read_ahead_cb->destroy_self(); });
  coro_t::spawn_sometime(
      [this, lock = auto_drainer_t::lock_t(drainer_.get())]() mutable { drop_unheld_current_pages(std::move(lock)); });
}

void page_cache_t::drop_unheld_current_pages(auto_drainer_t::lock_t lock) {
  // Works on a copy of the ids because the map can change during the yields. Each id is looked up
  // again, so one that has gone meanwhile is skipped. When the drain signal is found pulsed after
  // a yield the pass ends early, and the destructor frees what is left.
  const std::vector<block_id_t> block_ids = current_pages_.block_ids();
  for (size_t i = 0; i < block_ids.size(); ++i) {
    maybe_drop_current_page(block_ids[i]);
    if (i % 16 == 15) {
      coro_t::yield();
      if (lock.get_drain_signal()->is_pulsed()) {
        return;
      }
    }
  }
}

void page_cache_t::read_ahead_cb_is_destroyed() { read_ahead_cb_alive_.reset(); }

void page_cache_t::add_read_ahead_buf(block_id_t block_id, scoped_device_block_aligned_ptr_t<ser_buffer_t> ptr,
                                      const block_token_t &token) {
  // Not started yet or stopped already.
  if (read_ahead_cb_ == nullptr) {
    return;
  }
  // Known blocks are never replaced.
  if (current_pages_.find(block_id) != nullptr) {
    return;
  }
  buf_ptr_t buf(token->block_size(), std::move(ptr));
  current_pages_.insert(block_id, new current_page_t(block_id, std::move(buf), token, this));
}

// Versions start at 1, and a writer raises the version before taking it. A reader on a fresh
// current page gets 1, the first writer 2, a reader behind that writer 2, and the next writer 3.
current_page_t::current_page_t(block_id_t block_id)
    : block_id_(block_id), is_deleted_(false), last_write_acquirer_(nullptr), block_version_(1), num_keepalives_(0) {}

current_page_t::current_page_t(block_id_t block_id, buf_ptr_t buf, page_cache_t *page_cache)
    : current_page_t(block_id) {
  page_.init(new page_t(block_id, std::move(buf), page_cache));
}

current_page_t::current_page_t(block_id_t block_id, buf_ptr_t buf, const block_token_t &token, page_cache_t *page_cache)
    : current_page_t(block_id) {
  page_.init(new page_t(block_id, std::move(buf), token, page_cache));
}

// A transaction that still counts this page among those it wrote last would be left with a
// dangling pointer.
current_page_t::~current_page_t() { guarantee(last_write_acquirer_ == nullptr); }

page_t *current_page_t::current_version_for_read(page_cache_t *page_cache, cache_account_t *account) {
  guarantee(!is_deleted_);
  if (!page_.has()) {
    page_.init(new page_t(block_id_, page_cache, account));
  }
  page_t *page = page_.get_page_for_read();
  page_cache->note_last_seen(block_id_, page);
  return page;
}

page_t *current_page_t::current_version_for_write(page_cache_t *page_cache, cache_account_t *account) {
  guarantee(!is_deleted_);
  if (!page_.has()) {
    page_.init(new page_t(block_id_, page_cache, account));
  }
  return page_.get_page_for_write(page_cache, account);
}

page_t *current_page_t::current_version_for_read_or_deleted(page_cache_t *page_cache) {
  if (is_deleted_) {
    return nullptr;
  }
  if (!page_.has()) {
    // The deferred constructor takes no account and reads only the index entry. A snapshot thus
    // fixes which image it sees without paying for the bytes, which are loaded if someone waits
    // for them.
    page_.init(new page_t(block_id_, page_cache));
  }
  page_t *page = page_.get_page_for_read();
  page_cache->note_last_seen(block_id_, page);
  return page;
}

bool current_page_t::readable_at_once() const {
  // The access rule grants a reader at once behind readers that have been granted.
  const current_page_acq_t *last = acquirers_.tail();
  // Mirrors the test on the predecessor in grant_waiting_acquirers and must change together with
  // it. An empty queue passes; a writer at the tail, or a reader still waiting, does not.
  if (is_deleted_ || (last != nullptr && (last->access_ == access_t::write || !last->has_read_access())))
    return false;
  return page_.has() && page_.get_page_for_read()->has_buf();
}

bool current_page_t::should_be_evicted() const {
  // An unflushed last writer keeps the current page even when its block is deleted, so the id of a
  // deleted block isn't reused while that transaction is still its last writer. A loaded buffer
  // keeps it too; once the evicter has freed the buffer, the page can go and be loaded again
  // later.
  if (!acquirers_.empty() || last_write_acquirer_ != nullptr || num_keepalives_ > 0) {
    return false;
  }
  if (page_.has()) {
    const page_t *page = page_.get_page_for_read();
    if (page->is_loading_now() || page->has_waiters() || page->has_buf()) {
      return false;
    }
  }
  return true;
}

void current_page_t::reset(page_cache_t *page_cache) {
  page_.reset(page_cache);
  if (is_deleted_ && block_id_ != NULL_BLOCK_ID) {
    const block_id_t block_id = block_id_;
    // Clearing the id before releasing it makes a second reset harmless: the id is given back
    // once.
    block_id_ = NULL_BLOCK_ID;
    page_cache->free_list()->release_block_id(block_id);
  }
}

void current_page_t::add_acquirer(current_page_acq_t *acq) {
  if (acq->access_ == access_t::write) {
    ++block_version_;
    acq->block_version_ = block_version_;
    page_txn_t *txn = acq->owner_txn_;
    // A transaction that writes the block again is already in place and must not precede itself.
    // Otherwise the page moves from the old writer's bag to the new one's, as it has one bag
    // index, and the link records that the old writer's changes come first.
    if (txn != last_write_acquirer_) {
      if (last_write_acquirer_ != nullptr) {
        last_write_acquirer_->remove_pages_last_written(this);
        txn->link_preceding_txn(last_write_acquirer_);
      }
      txn->add_pages_last_written(this);
      last_write_acquirer_ = txn;
    }
  } else {
    acq->block_version_ = block_version_;
  }
  // Queued before the grant, which decides by looking at the neighbours in the queue.
  acquirers_.push_back(acq);
  grant_waiting_acquirers(acq);
}

void current_page_t::remove_acquirer(current_page_acq_t *acq) {
  // The successor is read before the removal unlinks the acquisition. Only those behind it can
  // gain from its leaving.
  current_page_acq_t *next = acquirers_.next(acq);
  acquirers_.remove(acq);
  if (next != nullptr) {
    grant_waiting_acquirers(next);
  }
}

void current_page_t::grant_waiting_acquirers(current_page_acq_t *acq) {
  current_page_acq_t *prev = acquirers_.prev(acq);
  // Access passes only through granted readers: a writer, or a reader that itself waits, stops
  // whatever stands behind it.
  if (prev != nullptr && (prev->access_ == access_t::write || !prev->has_read_access())) {
    return;
  }
  // An already granted reader that keeps its place changes nothing for a successor that has read
  // access too, so the walk would be wasted.
  if (acq->access_ == access_t::read && acq->has_read_access() && !acq->declared_snapshotted_) {
    current_page_acq_t *next = acquirers_.next(acq);
    if (next == nullptr || next->has_read_access()) {
      return;
    }
  }

  page_cache_t *page_cache = acq->page_cache_;
  // The block's recency, read once, when the first snapshotted reader needs it.
  bool recency_read = false;
  repli_timestamp_t current_recency = repli_timestamp_t::invalid;

  current_page_acq_t *cur = acq;
  // With the queue R1 R2 W R3, the walk grants read to R1, R2 and W and stops there; R3 waits.
  // When R1 and R2 have left, the walk starts at W, now the head, and grants write. R3 gets in
  // once W leaves or gives up write access.
  while (cur != nullptr) {
    cur->read_cond_.pulse_if_not_already_pulsed();
    if (cur->access_ == access_t::write) {
      if (cur == acquirers_.head()) {
        guarantee(!is_deleted_);
        cur->write_cond_.pulse_if_not_already_pulsed();
      }
      return;
    }
    // Fetched before a snapshotted reader is unlinked. If that reader was the head, the next
    // acquisition is the head when the loop reaches it, so a writer right behind a snapshot gets
    // write access in this same walk.
    current_page_acq_t *next = acquirers_.next(cur);
    if (cur->declared_snapshotted_) {
      if (!recency_read) {
        current_recency = page_cache->recency_for_block_id(block_id_);
        recency_read = true;
      }
      // A snapshotted reader takes its version and leaves the queue, making way for writers.
      cur->snapshotted_page_.init(current_recency, current_version_for_read_or_deleted(page_cache));
      acquirers_.remove(cur);
    }
    cur = next;
  }
}

void current_page_t::add_keepalive() { ++num_keepalives_; }

void current_page_t::remove_keepalive() {
  guarantee(num_keepalives_ > 0);
  --num_keepalives_;
}

current_page_acq_t::current_page_acq_t()
    : page_cache_(nullptr),
      owner_txn_(nullptr),
      access_(access_t::read),
      declared_snapshotted_(false),
      block_id_(NULL_BLOCK_ID),
      current_page_(nullptr),
      block_version_(0),
      dirtied_page_(false),
      touched_page_(false) {}

current_page_acq_t::current_page_acq_t(page_cache_t *page_cache, block_id_t block_id, read_access_t read)
    : current_page_acq_t() {
  init(page_cache, block_id, read);
}

current_page_acq_t::current_page_acq_t(page_cache_t *page_cache, current_page_t *current_page, read_access_t)
    : current_page_acq_t() {
  init_helper(page_cache, nullptr, access_t::read, current_page->block_id(), current_page);
}

current_page_acq_t::current_page_acq_t(page_txn_t *txn, block_type_t block_type) : current_page_acq_t() {
  init(txn, block_type);
}

current_page_acq_t::current_page_acq_t(page_txn_t *txn, block_id_t block_id, access_t access, page_create_t create)
    : current_page_acq_t() {
  init(txn, block_id, access, create);
}

current_page_acq_t::~current_page_acq_t() {
  if (page_cache_ == nullptr) {
    return;
  }
  if (owner_txn_ != nullptr) {
    guarantee(access_ == access_t::write);
    owner_txn_->remove_acquirer(this);
  }
  // A snapshotted reader that was granted has left the queue already. The kept version and the
  // keepalive go next, and the drop is tried last, because the queue place and the keepalive would
  // each make should_be_evicted refuse.
  if (in_a_list()) {
    current_page_->remove_acquirer(this);
  }
  if (declared_snapshotted_) {
    snapshotted_page_.reset(page_cache_);
    current_page_->remove_keepalive();
  }
  page_cache_->maybe_drop_current_page(current_page_);
}

void current_page_acq_t::init(page_cache_t *page_cache, block_id_t block_id, read_access_t) {
  guarantee(page_cache_ == nullptr);
  init_helper(page_cache, nullptr, access_t::read, block_id, page_cache->page_for_block_id(block_id));
}

void current_page_acq_t::init(page_txn_t *txn, block_type_t block_type) {
  guarantee(page_cache_ == nullptr);
  page_cache_t *page_cache = txn->page_cache();
  block_id_t block_id;
  current_page_t *current_page = page_cache->internal_page_for_new_block(block_type, &block_id);
  init_helper(page_cache, txn, access_t::write, block_id, current_page);
}

void current_page_acq_t::init(page_txn_t *txn, block_id_t block_id, access_t access, page_create_t create) {
  guarantee(page_cache_ == nullptr);
  page_cache_t *page_cache = txn->page_cache();
  if (access == access_t::read) {
    // A read is not recorded in the transaction, even when made through one, so it creates no
    // ordering between transactions.
    init_helper(page_cache, nullptr, access_t::read, block_id, page_cache->page_for_block_id(block_id));
  } else if (create == page_create_t::yes) {
    page_cache->free_list()->acquire_chosen_block_id(block_id);
    init_helper(page_cache, txn, access_t::write, block_id, page_cache->internal_page_for_new_chosen(block_id));
  } else {
    init_helper(page_cache, txn, access_t::write, block_id, page_cache->page_for_block_id(block_id));
  }
}

void current_page_acq_t::init_helper(page_cache_t *page_cache, page_txn_t *txn, access_t access, block_id_t block_id,
                                     current_page_t *current_page) {
  page_cache_ = page_cache;
  owner_txn_ = txn;
  access_ = access;
  declared_snapshotted_ = false;
  block_id_ = block_id;
  current_page_ = current_page;
  dirtied_page_ = false;
  touched_page_ = false;
  if (txn != nullptr) {
    txn->add_acquirer(this);
  }
  // Must stay last: it can grant access immediately, and the queue reads the access mode, owner
  // and page cache set above.
  current_page_->add_acquirer(this);
}

void current_page_acq_t::set_read_only() {
  access_ = access_t::read;
  if (current_page_ != nullptr && in_a_list()) {
    current_page_->grant_waiting_acquirers(this);
  }
}

void current_page_acq_t::set_snapshotted() {
  if (declared_snapshotted_) {
    return;
  }
  // The keepalive comes before the grant, which may take the acquisition out of the queue and
  // leave nothing else holding the current page. The early return above keeps it to one keepalive,
  // matching the single removal in the destructor. A writer stays queued until it is made
  // read-only.
  declared_snapshotted_ = true;
  current_page_->add_keepalive();
  if (in_a_list()) {
    current_page_->grant_waiting_acquirers(this);
  }
}

page_t *current_page_acq_t::current_page_for_read(cache_account_t *account) {
  read_cond_.wait_lazily_unordered();
  if (snapshotted_page_.has()) {
    return snapshotted_page_.get_page_for_read();
  }
  return current_page_->current_version_for_read(page_cache_, account);
}

bool current_page_acq_t::readable_at_once() const {
  if (!has_read_access())
    return false;
  if (snapshotted_page_.has())
    return snapshotted_page_.get_page_for_read()->has_buf();
  return current_page_->page_.has() && current_page_->page_.get_page_for_read()->has_buf();
}

page_t *current_page_acq_t::current_page_for_write(cache_account_t *account) {
  write_cond_.wait_lazily_unordered();
  dirtied_page_ = true;
  return current_page_->current_version_for_write(page_cache_, account);
}

repli_timestamp_t current_page_acq_t::recency() {
  if (access_ == access_t::write) {
    write_cond_.wait_lazily_unordered();
  } else {
    read_cond_.wait_lazily_unordered();
  }
  // A snapshot answers with the recency stored beside its version, so later writers don't change
  // what it reports.
  if (snapshotted_page_.has()) {
    return snapshotted_page_.get_timestamp();
  }
  return page_cache_->recency_for_block_id(block_id_);
}

void current_page_acq_t::set_recency(repli_timestamp_t recency) {
  write_cond_.wait_lazily_unordered();
  touched_page_ = true;
  page_cache_->set_recency_for_block_id(block_id_, recency);
}

void current_page_acq_t::record_deletion() {
  write_cond_.wait_lazily_unordered();
  dirtied_page_ = true;
  // The block's id is not released here: readers queued behind still use this current page and
  // learn of the deletion from is_deleted_. Snapshots that hold the old page keep it alive by
  // their own references.
  current_page_->is_deleted_ = true;
  page_cache_->set_recency_for_block_id(block_id_, repli_timestamp_t::invalid);
  current_page_->page_.reset(page_cache_);
}

// Leaves the acquisition without a version but with its keepalive, which lasts until the
// destructor.
timestamped_page_ptr_t current_page_acq_t::take_snapshotted_page() { return std::move(snapshotted_page_); }

}  // namespace alt
