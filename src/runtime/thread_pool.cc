// The thread pool: start-up, shutdown and the delivery of console events.

#include "runtime/thread_pool.hpp"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "runtime/backtrace.hpp"
#include "runtime/barrier.hpp"
#include "runtime/blocker_pool.hpp"
#include "runtime/console_signals.hpp"
#include "runtime/crash_signals.hpp"
#include "runtime/runtime_utils.hpp"

namespace {

thread_local linux_thread_pool_t *thread_pool = nullptr;
thread_local linux_thread_t *thread_object = nullptr;

// The running pool, set only between the end of start-up and the start of shutdown.
std::atomic<linux_thread_pool_t *> interrupt_pool(nullptr);

constexpr int generic_blocker_pool_threads = 2;

// Delivered on the last thread: runs the pool's function in a coroutine, then stops the pool.
class starter_t : public linux_thread_message_t {
 public:
  starter_t(linux_thread_pool_t *pool, const std::function<void()> &function) : function_(function), pool_(pool) {}

  void on_thread_switch() override {
    coro_t::spawn_sometime([this]() {
      function_();
      pool_->shutdown_thread_pool();
    });
  }

 private:
  std::function<void()> function_;
  linux_thread_pool_t *pool_;
};

}  // namespace

struct linux_thread_pool_t::thread_data_t {
  thread_barrier_t *barrier;
  linux_thread_pool_t *thread_pool;
  int current_thread;
  linux_thread_message_t *initial_message;
};

void run_in_thread_pool(const std::function<void()> &function, int worker_count) {
  guarantee(worker_count >= 1 && worker_count <= max_threads - 1);
  linux_thread_pool_t thread_pool(worker_count);
  starter_t starter(&thread_pool, function);
  thread_pool.run(&starter);
}

int get_thread_count() { return thread_pool->thread_count(); }

int get_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return sysconf(_SC_NPROCESSORS_ONLN);
}

linux_thread_pool_t::linux_thread_pool_t(int worker_count)
    : interrupt_message_(nullptr), do_shutdown_(false), generic_blocker_pool_(nullptr), n_threads_(worker_count + 1) {
  install_crash_report_hooks();
  int res = pthread_cond_init(&shutdown_cond_, nullptr);
  guarantee_xerr(res == 0, res, "Could not create shutdown cond");
  res = pthread_mutex_init(&shutdown_cond_mutex_, nullptr);
  guarantee_xerr(res == 0, res, "Could not create shutdown cond mutex");
  for (int i = 0; i < max_threads; ++i) threads_[i] = nullptr;
}

linux_thread_pool_t::~linux_thread_pool_t() {
  int res = pthread_cond_destroy(&shutdown_cond_);
  guarantee_xerr(res == 0, res, "Could not destroy shutdown cond");
  res = pthread_mutex_destroy(&shutdown_cond_mutex_);
  guarantee_xerr(res == 0, res, "Could not destroy shutdown cond mutex");
}

linux_thread_pool_t *linux_thread_pool_t::get_thread_pool() { return thread_pool; }

linux_thread_t *linux_thread_pool_t::get_thread() { return thread_object; }

void linux_thread_pool_t::run(linux_thread_message_t *initial_message) {
  do_shutdown_ = false;
  console_signal_thread_t console_signals(&linux_thread_pool_t::interrupt_handler);
  thread_barrier_t barrier(n_threads_ + 1);

  for (int i = 0; i < n_threads_; ++i) {
    thread_data_t *tdata = new thread_data_t{&barrier, this, i, i == n_threads_ - 1 ? initial_message : nullptr};
    int res = pthread_create(&pthreads_[i], nullptr, &linux_thread_pool_t::start_thread, tdata);
    guarantee_xerr(res == 0, res, "Could not create thread");
  }

  set_current_thread_id(-1);
  barrier.wait();

  thread_pool = this;

  int res = pthread_mutex_lock(&shutdown_cond_mutex_);
  guarantee_xerr(res == 0, res, "Could not lock shutdown cond mutex");
  while (!do_shutdown_) {
    res = pthread_cond_wait(&shutdown_cond_, &shutdown_cond_mutex_);
    guarantee_xerr(res == 0, res, "Could not wait for shutdown cond");
  }
  res = pthread_mutex_unlock(&shutdown_cond_mutex_);
  guarantee_xerr(res == 0, res, "Could not unlock shutdown cond mutex");

  interrupt_pool.exchange(nullptr);
  thread_pool = nullptr;

  for (int i = 0; i < n_threads_; ++i) threads_[i]->request_shutdown();

  barrier.wait();
  for (int i = 0; i < n_threads_; ++i) {
    res = pthread_join(pthreads_[i], nullptr);
    guarantee_xerr(res == 0, res, "Could not join thread");
  }
}

void *linux_thread_pool_t::start_thread(void *arg) {
  thread_data_t *tdata = static_cast<thread_data_t *>(arg);
  linux_thread_pool_t *pool = tdata->thread_pool;
  const int i = tdata->current_thread;
  install_alternate_signal_stack();
  thread_pool = pool;
  set_current_thread_id(i);
  {
    linux_thread_t thread(pool, i);
    pool->threads_[i] = &thread;
    thread_object = &thread;

    blocker_pool_t *generic_blocker_pool = nullptr;
    if (tdata->initial_message != nullptr) {
      generic_blocker_pool = new blocker_pool_t(generic_blocker_pool_threads, &thread.queue);
      pool->generic_blocker_pool_ = generic_blocker_pool;
    }

    tdata->barrier->wait();
    // Every thread object exists once the barrier is passed. The last thread, which takes the interrupt messages
    // and runs the initial message, shows the pool to the interrupt handler before that message runs, however late
    // the starting thread comes back from the barrier: a signal that comes once the program is up reaches it.
    if (i == pool->n_threads_ - 1) interrupt_pool.exchange(pool);
    if (tdata->initial_message != nullptr) thread.message_hub.insert_external_message(tdata->initial_message);

    thread.queue.run();

    // No thread destroys its hub while another could still push messages to it.
    tdata->barrier->wait();

    if (generic_blocker_pool != nullptr) {
      delete generic_blocker_pool;
      pool->generic_blocker_pool_ = nullptr;
    }
    pool->threads_[i] = nullptr;
    thread_object = nullptr;
  }
  set_current_thread_id(-1);
  thread_pool = nullptr;
  delete tdata;
  return nullptr;
}

void linux_thread_pool_t::shutdown_thread_pool() {
  int res = pthread_mutex_lock(&shutdown_cond_mutex_);
  guarantee_xerr(res == 0, res, "Could not lock shutdown cond mutex");
  do_shutdown_ = true;
  res = pthread_cond_signal(&shutdown_cond_);
  guarantee_xerr(res == 0, res, "Could not signal shutdown cond");
  res = pthread_mutex_unlock(&shutdown_cond_mutex_);
  guarantee_xerr(res == 0, res, "Could not unlock shutdown cond mutex");
}

console_event_message_t *linux_thread_pool_t::exchange_interrupt_message(console_event_message_t *message) {
  spinlock_acq_t acq(&interrupt_message_lock_);
  console_event_message_t *old = interrupt_message_;
  interrupt_message_ = message;
  return old;
}

void linux_thread_pool_t::interrupt_handler(int event) {
  linux_thread_pool_t *pool = interrupt_pool.load();
  if (pool == nullptr) {
    logNTC("Caught signal. Waiting for initialization to complete before closing...");
    int waited_ms = 0;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // The pool is ending and takes the signal thread with it: the event is dropped, as it would be when the
      // process exits first.
      if (console_signal_thread_t::stop_requested()) return;
      pool = interrupt_pool.load();
      if (pool != nullptr) break;
      if (waited_ms >= 10000) {
        logNTC("Waiting for initilization timed out. Stopping Quillmoor.");
        // The start-up's threads are still running.
        exit_quickly(1);
      }
      waited_ms += 200;
    }
  }
  console_event_message_t *message = pool->exchange_interrupt_message(nullptr);
  if (message != nullptr) {
    message->source_signal_ = event;
    pool->threads_[pool->n_threads_ - 1]->message_hub.insert_external_message(message);
  }
}

linux_thread_t::linux_thread_t(linux_thread_pool_t *parent_pool, int thread_id)
    : queue(this),
      message_hub(&queue, parent_pool, thread_id),
      timer_handler(&queue),
      do_shutdown_(false),
      shutdown_notify_event_(&queue, this) {}

void linux_thread_t::request_shutdown() {
  // The flag is set before the wake-up is posted: the pass that handles the wake-up ends by seeing it.
  do_shutdown_.store(true, std::memory_order_release);
  shutdown_notify_event_.post();
}

void linux_thread_t::pump() { message_hub.push_messages(); }

bool linux_thread_t::should_shut_down() { return do_shutdown_.load(std::memory_order_acquire); }

void linux_thread_t::on_event(int event_mask) {
  if (event_mask != poll_event_in) logERR("Unexpected event mask: %d", event_mask);
}
