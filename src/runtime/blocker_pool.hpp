#pragma once
// A fixed set of plain threads for work that blocks (file I/O, host lookups, some system queries). A job's run()
// happens on one of the pool's threads; its done() follows on the event-loop thread that owns the pool, or on that
// of the completions it was handed with (owners on other threads share the pool's threads that way). A new job
// wakes the thread that went idle last: it is the likeliest to be still running on its processor, where waking the
// one idle longest would cost a cold start on every job.

#include <atomic>

#include <pthread.h>

#include <deque>
#include <vector>

#include "runtime/blocking_mutex.hpp"
#include "runtime/blocking_wakeup.hpp"
#include "runtime/event_callback.hpp"
#include "runtime/event_queue.hpp"

// True on the threads of every blocker pool.
bool in_blocker_pool_thread();

class blocker_pool_t {
 public:
  class completions_t;

  class job_t {
   public:
    // On a blocking thread.
    virtual void run() = 0;
    // Afterwards, on the event-loop thread of the completions it was handed with. The pool never deletes jobs.
    virtual void done() = 0;
    virtual ~job_t() {}

   private:
    friend class blocker_pool_t;
    completions_t *completions_ = nullptr;
  };

  // Where finished jobs go: one event loop, which calls their done().
  class completions_t : public linux_event_callback_t {
   public:
    explicit completions_t(iocp_event_queue_t *queue);
    // On the loop's thread, once none of its jobs is queued or running (the pool's own: once its threads are
    // gone): the posts still on their way to the loop are waited for and taken back.
    ~completions_t() override;
    completions_t(const completions_t &) = delete;
    completions_t &operator=(const completions_t &) = delete;

    // The wake-up, on the loop's thread.
    void on_event(int event_mask) override;

    // From a running job: the report's done() runs on the loop as a finished job's would, after those of the
    // reports and jobs added before it; its run() is never called. For a job that tells of its progress while it
    // runs on, which the owner must wait for as for the job itself.
    void post(job_t *report) { add(report); }

   private:
    friend class blocker_pool_t;
    // On a blocking thread.
    void add(job_t *job);

    iocp_event_queue_t *const queue_;
    posted_event_t event_;
    blocking_mutex_t lock_;
    std::vector<job_t *> completed_;
    // Blocking threads that have added a job and not yet posted its wake-up.
    std::atomic<int> posting_{0};
  };

  // nthreads threads that report finished jobs to `queue` unless a job comes with completions of its own.
  blocker_pool_t(int nthreads, iocp_event_queue_t *queue);
  // On the owner's thread, once every other owner's completions are gone. Jobs still queued are neither run nor
  // completed; a running job finishes first, and the completion posts still on their way to the owner's loop are
  // taken back, so that the owner may destroy the pool as soon as the last done() it waited for has run.
  ~blocker_pool_t();
  blocker_pool_t(const blocker_pool_t &) = delete;
  blocker_pool_t &operator=(const blocker_pool_t &) = delete;

  // Callable from any thread. The job's done() runs on the loop of `completions`, or of the pool's owner.
  void do_job(job_t *job, completions_t *completions = nullptr);

 private:
  // One blocking thread; whoever takes it off the idle stack (under the pool's request lock) wakes it.
  struct worker_t {
    blocker_pool_t *pool = nullptr;
    blocking_wakeup_t wakeup;
  };

  static void *event_loop(void *arg);
  // With the request lock held: the next job for the worker, waiting idle (without the lock) until there is one;
  // null at shutdown.
  job_t *next_job(worker_t *worker);

  std::vector<pthread_t> threads_;
  std::vector<worker_t> workers_;
  bool shutting_down_;
  std::deque<job_t *> outstanding_requests_;
  // The workers waiting for a job, the one idle last at the back.
  std::vector<worker_t *> idle_workers_;
  blocking_mutex_t outstanding_requests_lock_;

  // Declared last: destroyed first, after the threads have been joined.
  completions_t own_completions_;
};
