// Pages and their loading coroutines, page acquisitions, and the counted page pointers that keep versions alive.
#include "buffer_cache/page.hpp"

#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "buffer_cache/evicter.hpp"
#include "buffer_cache/page_cache.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"
#include "serializer/serializer.hpp"

namespace alt {

namespace {

// What the evicter counts for a page beyond its buffer.
constexpr uint32_t PAGE_OVERHEAD = 120;

// The access stamp of a page made from a read-ahead block: one below the evicter's starting clock, so that such a
// page counts as older than every page accessed since the cache started.
constexpr uint64_t READ_AHEAD_ACCESS_TIME = static_cast<uint64_t>(-102);

}  // namespace

// Stands for a page's pending or running load; lives in the loading coroutine's frame.
class page_loader_t {
 public:
  page_loader_t() : abandon_page_(false) {}
  virtual ~page_loader_t() {}
  page_loader_t(const page_loader_t &) = delete;
  page_loader_t &operator=(const page_loader_t &) = delete;

  // A waiter was queued on the page.
  virtual void added_waiter(page_cache_t *page_cache, cache_account_t *account) = 0;
  // Whether the page counts as being read.
  virtual bool is_loading_now() const = 0;

  bool abandon_page() const { return abandon_page_; }
  // The page is gone or in other hands: the coroutine must not touch it again.
  void mark_abandon_page() { abandon_page_ = true; }

 private:
  bool abandon_page_;
};

// A load that is already running.
class instant_page_loader_t : public page_loader_t {
 public:
  void added_waiter(page_cache_t *, cache_account_t *) override {}
  bool is_loading_now() const override { return true; }
};

// The result of a token read. It is filled on the block store's thread; a real load that gets there first, while
// the index read is still waiting inside the store, waits there for it on a condition that it makes there.
struct deferred_block_token_t {
  block_token_t token;
  bool filled = false;
  std::unique_ptr<cond_t> filled_cond;
};

// A token read: the page has no bytes and reads them only when a waiter comes.
class deferred_page_loader_t : public page_loader_t {
 public:
  explicit deferred_page_loader_t(page_t *page)
      : page_(page), block_token_holder_(std::make_unique<deferred_block_token_t>()) {}

  // Starts the real load at once.
  void added_waiter(page_cache_t *page_cache, cache_account_t *account) override {
    page_t *page = page_;
    coro_t::spawn_now_dangerously(
        [page, this, page_cache, account] { page_t::catch_up_deferred_load(page, this, page_cache, account); });
  }
  bool is_loading_now() const override { return false; }

  deferred_block_token_t *block_token_cell() const { return block_token_holder_.get(); }
  std::unique_ptr<deferred_block_token_t> take_block_token_cell() { return std::move(block_token_holder_); }

 private:
  page_t *page_;
  std::unique_ptr<deferred_block_token_t> block_token_holder_;
};

page_t::page_t(block_id_t block_id, page_cache_t *page_cache)
    : block_id_(block_id),
      loader_(nullptr),
      access_time_(page_cache->evicter().next_access_time()),
      snapshot_refcount_(0) {
  page_cache->evicter().add_deferred_loaded(this);
  coro_t::spawn_now_dangerously(
      [this, block_id, page_cache] { deferred_load_with_block_id(this, block_id, page_cache); });
}

page_t::page_t(block_id_t block_id, page_cache_t *page_cache, cache_account_t *account)
    : block_id_(block_id),
      loader_(nullptr),
      access_time_(page_cache->evicter().next_access_time()),
      snapshot_refcount_(0) {
  page_cache->evicter().add_not_yet_loaded(this);
  coro_t::spawn_now_dangerously(
      [this, block_id, page_cache, account] { load_with_block_id(this, block_id, page_cache, account); });
}

page_t::page_t(page_t *copyee, page_cache_t *page_cache, cache_account_t *account)
    : block_id_(copyee->block_id()),
      loader_(nullptr),
      access_time_(page_cache->evicter().next_access_time()),
      snapshot_refcount_(0) {
  page_cache->evicter().add_not_yet_loaded(this);
  coro_t::spawn_now_dangerously(
      [this, copyee, page_cache, account] { load_from_copyee(this, copyee, page_cache, account); });
}

page_t::page_t(block_id_t block_id, buf_ptr_t buf, const block_token_t &token, page_cache_t *page_cache)
    : block_id_(block_id),
      loader_(nullptr),
      buf_(std::move(buf)),
      block_token_(token),
      access_time_(READ_AHEAD_ACCESS_TIME),
      snapshot_refcount_(0) {
  page_cache->evicter().add_to_evictable_disk_backed(this);
}

page_t::page_t(block_id_t block_id, buf_ptr_t buf, page_cache_t *page_cache)
    : block_id_(block_id),
      loader_(nullptr),
      buf_(std::move(buf)),
      access_time_(page_cache->evicter().next_access_time()),
      snapshot_refcount_(0) {
  page_cache->evicter().add_to_evictable_unbacked(this);
}

// The members check, in this order, that the page is in no bag and has no waiters.
page_t::~page_t() {
  if (loader_ != nullptr) {
    loader_->mark_abandon_page();
  }
}

// Each loading coroutine takes its drainer lock first, so that it lets go of everything else it holds (tokens
// among them) before the page cache may go.

void page_t::deferred_load_with_block_id(page_t *page, block_id_t block_id, page_cache_t *page_cache) {
  auto_drainer_t::lock_t lock(page_cache->drainer());
  deferred_page_loader_t loader(page);
  page->loader_ = &loader;
  // The cell stays alive while this coroutine uses it: either the loader holds it, or a real load has taken it and
  // does not free it before the cell is filled.
  deferred_block_token_t *cell = loader.block_token_cell();
  {
    serializer_t *serializer = page_cache->serializer();
    on_thread_t th(serializer->home_thread());
    cell->token = serializer->index_read(block_id);
    cell->filled = true;
    if (cell->filled_cond != nullptr) {
      cell->filled_cond->pulse();
    }
  }
  if (loader.abandon_page()) {
    return;
  }
  {
    usage_adjuster_t adjuster(page_cache, page);
    page->block_token_ = std::move(cell->token);
    page->loader_ = nullptr;
  }
}

void page_t::catch_up_deferred_load(page_t *page, deferred_page_loader_t *deferred_loader, page_cache_t *page_cache,
                                    cache_account_t *account) {
  auto_drainer_t::lock_t lock(page_cache->drainer());
  instant_page_loader_t loader;
  page->loader_ = &loader;
  std::unique_ptr<deferred_block_token_t> cell = deferred_loader->take_block_token_cell();
  deferred_loader->mark_abandon_page();
  page_cache->evicter().finish_deferred_load(page);
  buf_ptr_t buf;
  {
    serializer_t *serializer = page_cache->serializer();
    on_thread_t th(serializer->home_thread());
    if (!cell->filled) {
      cell->filled_cond = std::make_unique<cond_t>();
      cell->filled_cond->wait_lazily_unordered();
    }
    buf = serializer->block_read(cell->token, account->get());
  }
  if (!loader.abandon_page()) {
    finish_load_with_block_id(page, page_cache, std::move(cell->token), std::move(buf));
  }
}

void page_t::load_with_block_id(page_t *page, block_id_t block_id, page_cache_t *page_cache, cache_account_t *account) {
  auto_drainer_t::lock_t lock(page_cache->drainer());
  instant_page_loader_t loader;
  page->loader_ = &loader;
  block_token_t block_token;
  buf_ptr_t buf;
  {
    serializer_t *serializer = page_cache->serializer();
    on_thread_t th(serializer->home_thread());
    block_token = serializer->index_read(block_id);
    buf = serializer->block_read(block_token, account->get());
  }
  if (loader.abandon_page()) {
    return;
  }
  finish_load_with_block_id(page, page_cache, std::move(block_token), std::move(buf));
}

void page_t::load_from_copyee(page_t *page, page_t *copyee, page_cache_t *page_cache, cache_account_t *account) {
  auto_drainer_t::lock_t lock(page_cache->drainer());
  instant_page_loader_t loader;
  page->loader_ = &loader;
  page_ptr_t copyee_ptr;
  copyee_ptr.init(copyee);
  {
    page_acq_t acq;
    acq.init(copyee, page_cache, account);
    acq.buf_ready_signal()->wait_lazily_unordered();
    if (!loader.abandon_page()) {
      {
        usage_adjuster_t adjuster(page_cache, page);
        page->buf_ = buf_ptr_t::copy_of(copyee->buf_);
        page->loader_ = nullptr;
      }
      page->notify_waiters_or_make_evictable(page_cache);
    }
  }
  copyee_ptr.reset(page_cache);
}

void page_t::load_using_block_token(page_t *page, page_cache_t *page_cache, cache_account_t *account) {
  auto_drainer_t::lock_t lock(page_cache->drainer());
  instant_page_loader_t loader;
  page->loader_ = &loader;
  page_cache->evicter().reloading_page(page);
  block_token_t block_token = page->block_token_;
  buf_ptr_t buf;
  {
    serializer_t *serializer = page_cache->serializer();
    on_thread_t th(serializer->home_thread());
    buf = serializer->block_read(block_token, account->get());
  }
  block_token.reset();
  if (loader.abandon_page()) {
    return;
  }
  {
    usage_adjuster_t adjuster(page_cache, page);
    page->buf_ = std::move(buf);
    page->loader_ = nullptr;
  }
  page->notify_waiters_or_make_evictable(page_cache);
}

void page_t::finish_load_with_block_id(page_t *page, page_cache_t *page_cache, block_token_t block_token,
                                       buf_ptr_t buf) {
  {
    usage_adjuster_t adjuster(page_cache, page);
    page->buf_ = std::move(buf);
    page->block_token_ = std::move(block_token);
    page->loader_ = nullptr;
  }
  page->notify_waiters_or_make_evictable(page_cache);
}

void page_t::add_waiter(page_acq_t *acq, cache_account_t *account) {
  page_cache_t *page_cache = acq->page_cache_;
  if (buf_.has()) {
    // A page that holds its buffer stays in its bag, passed over by eviction while it has waiters.
    waiters_.push_front(acq);
    acq->buf_ready_signal_.pulse();
    return;
  }
  evicter_t &evicter = page_cache->evicter();
  eviction_bag_t *old_bag = evicter.proper_eviction_bag(this);
  waiters_.push_front(acq);
  evicter.move_to_proper_bag(old_bag, this);

  if (loader_ != nullptr) {
    loader_->added_waiter(page_cache, account);
  } else if (block_token_.has()) {
    coro_t::spawn_now_dangerously([this, page_cache, account] { load_using_block_token(this, page_cache, account); });
  } else {
    crash("An unloaded block is not in a loadable state.");
  }
}

// The page may be evicted and destroyed inside the move to its bag or the eviction; it is not touched afterwards.
void page_t::remove_waiter(page_acq_t *acq) {
  evicter_t &evicter = acq->page_cache_->evicter();
  if (buf_.has()) {
    waiters_.remove(acq);
    if (waiters_.empty())
      evicter.page_released(this);
    return;
  }
  eviction_bag_t *old_bag = evicter.proper_eviction_bag(this);
  waiters_.remove(acq);
  evicter.move_to_proper_bag(old_bag, this);
}

void *page_t::get_page_buf(page_cache_t *page_cache) {
  access_time_ = page_cache->evicter().next_access_time();
  return buf_.cache_data();
}

void page_t::set_block_token(block_token_t token, page_cache_t *) { block_token_ = std::move(token); }

void page_t::evict_self() { buf_.reset(); }

uint32_t page_t::estimated_memory_usage(page_cache_t *page_cache) const {
  if (buf_.has()) {
    return static_cast<uint32_t>(buf_.aligned_block_size()) + PAGE_OVERHEAD;
  } else if (block_token_.has()) {
    return static_cast<uint32_t>(device_block_aligned(block_token_->block_size().ser_value())) + PAGE_OVERHEAD;
  } else {
    return page_cache->max_block_size().ser_value() + PAGE_OVERHEAD;
  }
}

bool page_t::loader_is_loading_now() const { return loader_->is_loading_now(); }

ser_buffer_t *page_t::get_loaded_ser_buffer() { return buf_.ser_buffer(); }

block_size_t page_t::get_loaded_block_size() const {
  guarantee(buf_.has());
  return buf_.block_size();
}

void page_t::notify_waiters_or_make_evictable(page_cache_t *page_cache) {
  // Loaded, the page leaves the unevictable bag even with waiters: eviction passes over it while they hold it.
  // Without waiters it may be evicted and destroyed in the move, and is not touched afterwards.
  const bool waited_for = !waiters_.empty();
  page_cache->evicter().move_unevictable_to_evictable(this);
  if (!waited_for)
    return;
  for (page_acq_t *acq = waiters_.head(); acq != nullptr; acq = waiters_.next(acq)) {
    acq->buf_ready_signal_.pulse();
  }
}

uint32_t page_t::remove_snapshotter() {
  guarantee(snapshot_refcount_ > 0);
  return --snapshot_refcount_;
}

page_acq_t::page_acq_t() : page_(nullptr), page_cache_(nullptr) {}

page_acq_t::~page_acq_t() {
  if (page_ != nullptr) {
    page_->remove_waiter(this);
  }
}

void page_acq_t::init(page_t *page, page_cache_t *page_cache, cache_account_t *account) {
  page_ = page;
  page_cache_ = page_cache;
  page_->add_waiter(this, account);
}

const void *page_acq_t::get_buf_read() {
  buf_ready_signal_.wait_lazily_unordered();
  return page_->get_page_buf(page_cache_);
}

block_size_t page_acq_t::get_buf_size() {
  buf_ready_signal_.wait_lazily_unordered();
  return page_->get_loaded_block_size();
}

void *page_acq_t::get_buf_write(block_size_t block_size) {
  buf_ready_signal_.wait_lazily_unordered();
  // Without its token the page's only copy is in memory: it moves to the unbacked pages, which are never evicted.
  evicter_t &evicter = page_cache_->evicter();
  eviction_bag_t *old_bag = evicter.proper_eviction_bag(page_);
  page_->block_token_.reset();
  evicter.move_to_proper_bag(old_bag, page_);
  {
    usage_adjuster_t adjuster(page_cache_, page_);
    page_->buf_.resize_zero_filled(block_size);
  }
  return page_->get_page_buf(page_cache_);
}

page_ptr_t::~page_ptr_t() { guarantee(page_ == nullptr); }

page_ptr_t::page_ptr_t(page_ptr_t &&movee) noexcept : page_(movee.page_) { movee.page_ = nullptr; }

page_ptr_t &page_ptr_t::operator=(page_ptr_t &&movee) noexcept {
  page_ptr_t tmp(std::move(movee));
  std::swap(page_, tmp.page_);
  return *this;
}

void page_ptr_t::init(page_t *page) {
  guarantee(page_ == nullptr);
  page_ = page;
  if (page_ != nullptr) {
    page_->add_snapshotter();
  }
}

page_t *page_ptr_t::get_page_for_write(page_cache_t *page_cache, cache_account_t *account) {
  if (page_->snapshot_refcount() > 1) {
    page_ptr_t copy;
    copy.init(new page_t(page_, page_cache, account));
    reset(page_cache);
    *this = std::move(copy);
  }
  return page_;
}

void page_ptr_t::reset(page_cache_t *page_cache) {
  if (page_ == nullptr) {
    return;
  }
  page_t *page = page_;
  page_ = nullptr;
  if (page->remove_snapshotter() == 0) {
    page_cache->evicter().remove_page(page);
    delete page;
  }
}

timestamped_page_ptr_t::timestamped_page_ptr_t() : timestamp_(repli_timestamp_t::invalid) {}

timestamped_page_ptr_t::~timestamped_page_ptr_t() {}

timestamped_page_ptr_t::timestamped_page_ptr_t(timestamped_page_ptr_t &&movee) noexcept
    : timestamp_(movee.timestamp_), page_ptr_(std::move(movee.page_ptr_)) {
  movee.timestamp_ = repli_timestamp_t::invalid;
}

timestamped_page_ptr_t &timestamped_page_ptr_t::operator=(timestamped_page_ptr_t &&movee) noexcept {
  timestamped_page_ptr_t tmp(std::move(movee));
  std::swap(timestamp_, tmp.timestamp_);
  std::swap(page_ptr_, tmp.page_ptr_);
  return *this;
}

void timestamped_page_ptr_t::init(repli_timestamp_t timestamp, page_t *page) {
  timestamp_ = timestamp;
  page_ptr_.init(page);
}

void timestamped_page_ptr_t::reset(page_cache_t *page_cache) {
  page_ptr_.reset(page_cache);
  timestamp_ = repli_timestamp_t::invalid;
}

}  // namespace alt
