// The relay of a signal to another thread by a coroutine that carries a drainer lock.

#include "core/concurrency/cross_thread_signal.hpp"

#include "runtime/coroutines.hpp"

cross_thread_signal_t::cross_thread_signal_t(const signal_t *source, threadnum_t dest)
    : dest_thread_(dest), rethreader_(this, dest), subs_(this, drainer_.lock()) {
  subs_.reset(source);
}

void cross_thread_signal_t::cross_thread_signal_subscription_t::run() {
  coro_t::spawn_sometime([parent = parent_, lock = lock_]() { parent->deliver(); });
}

void cross_thread_signal_t::deliver() {
  on_thread_t thread_switch(dest_thread_);
  pulse();
}
