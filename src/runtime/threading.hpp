#pragma once
// Tying objects and work to event-loop threads: thread numbers, the home thread an object was created on, a scoped
// move of the current coroutine to another thread and back, and the balancer that spreads long-lived work over the
// database threads (every pool thread but the last, which runs the serving coroutine).

#include <stdint.h>

#include <functional>
#include <vector>

#include "runtime/thread_id.hpp"

// 0 .. thread count - 1 for the threads of the pool, -1 for none.
typedef int32_t threadnum_t;

// The number of threads that serve data: the pool's thread count minus 1.
int get_num_db_threads();

class home_thread_mixin_t {
 public:
  threadnum_t home_thread() const { return real_home_thread_; }

  // Gives an object another home thread for its own lifetime, and puts the former one back at its end.
  class rethread_t {
   public:
    rethread_t(home_thread_mixin_t *mixin, threadnum_t thread);
    ~rethread_t();
    rethread_t(const rethread_t &) = delete;
    rethread_t &operator=(const rethread_t &) = delete;

   private:
    home_thread_mixin_t *mixin_;
    threadnum_t old_thread_;
  };

 protected:
  home_thread_mixin_t() : real_home_thread_(get_thread_id()) {}
  explicit home_thread_mixin_t(threadnum_t thread) : real_home_thread_(thread) {}
  ~home_thread_mixin_t() = default;

  threadnum_t real_home_thread_;
};

// The variant that keeps nothing in this build.
class home_thread_mixin_debug_only_t {
 protected:
  home_thread_mixin_debug_only_t() = default;
  ~home_thread_mixin_debug_only_t() = default;
};

// Moves the current coroutine to `thread` for the lifetime of the object, then back to the thread it was on.
// Only inside a coroutine.
class on_thread_t : public home_thread_mixin_t {
 public:
  explicit on_thread_t(threadnum_t thread);
  ~on_thread_t();
  on_thread_t(const on_thread_t &) = delete;
  on_thread_t &operator=(const on_thread_t &) = delete;
};

// What an allocated thread is for. A table's block store serves every commit of the table from its home thread:
// the allocator counts such a home as STORE_HOME_USES ordinary uses (about the work of that many of the table's
// stores).
enum class thread_use_t { ordinary, store_home };
constexpr uint32_t STORE_HOME_USES = 4;

// The database thread for the next client connection: round robin over the threads, from *cursor on. The homes of
// block stores take their share too: a store's home idles while its table takes no writes, and a home kept from
// connections left a fifth of the threads idle under reads.
threadnum_t next_client_thread(threadnum_t *cursor);

// Allocations that work together, as the stores of one table do in a read of the whole table: each goes to a thread
// that holds fewest of them, so that no thread takes more than its share of them and none idles while they work.
class thread_spread_t {
 public:
  thread_spread_t();
  thread_spread_t(const thread_spread_t &) = delete;
  thread_spread_t &operator=(const thread_spread_t &) = delete;

 private:
  friend class thread_allocator_t;
  // Per database thread, the spread's allocations made on it.
  std::vector<uint32_t> held_;
};

// Chooses the least used database thread (of those that hold fewest of a spread's allocations, for one of a spread).
// Ties go through the tie-break function, asked (candidate, current choice): true takes the candidate. An allocator
// and its allocations stay on the allocator's home thread.
class thread_allocator_t : public home_thread_mixin_t {
 public:
  explicit thread_allocator_t(std::function<bool(threadnum_t, threadnum_t)> tie_break);
  // Every allocation must have ended.
  ~thread_allocator_t();
  thread_allocator_t(const thread_allocator_t &) = delete;
  thread_allocator_t &operator=(const thread_allocator_t &) = delete;

 private:
  friend class thread_allocation_t;
  threadnum_t allocate(uint32_t uses, thread_spread_t *spread);
  void release(threadnum_t thread, uint32_t uses);

  std::function<bool(threadnum_t, threadnum_t)> tie_break_;
  std::vector<uint32_t> use_counts_;
};

class thread_allocation_t {
 public:
  explicit thread_allocation_t(thread_allocator_t *allocator, thread_use_t use = thread_use_t::ordinary);
  // An ordinary allocation of the spread.
  thread_allocation_t(thread_allocator_t *allocator, thread_spread_t *spread);
  ~thread_allocation_t();
  thread_allocation_t(const thread_allocation_t &) = delete;
  thread_allocation_t &operator=(const thread_allocation_t &) = delete;

  threadnum_t get_thread() const { return thread_; }

 private:
  thread_use_t use_;
  threadnum_t thread_;
  thread_allocator_t *allocator_;
};
