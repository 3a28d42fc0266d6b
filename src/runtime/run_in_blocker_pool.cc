// Handing a blocking call to the generic blocker pool of the thread pool's last thread.

#include "runtime/run_in_blocker_pool.hpp"

#include "base/errors.hpp"
#include "runtime/blocker_pool.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {

class generic_job_t : public blocker_pool_t::job_t {
 public:
  explicit generic_job_t(const std::function<void()> &fn) : fn_(fn), waiter_(coro_t::self()) {}
  void run() override { fn_(); }
  void done() override { waiter_->notify_sometime(); }

 private:
  const std::function<void()> &fn_;
  coro_t *waiter_;
};

}  // namespace

void run_in_blocker_pool(const std::function<void()> &fn) {
  linux_thread_pool_t *pool = linux_thread_pool_t::get_thread_pool();
  if (pool == nullptr || pool->generic_blocker_pool() == nullptr) {
    fn();
    return;
  }
  guarantee(coro_t::self() != nullptr, "run_in_blocker_pool() must be called inside a coroutine");
  // The pool's completions arrive on the thread that owns it, the last one.
  on_thread_t on_pool_owner(pool->thread_count() - 1);
  generic_job_t job(fn);
  pool->generic_blocker_pool()->do_job(&job);
  coro_t::wait();
}
