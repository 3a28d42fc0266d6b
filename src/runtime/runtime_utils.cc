// Sending work to a thread of the pool.

#include "runtime/runtime_utils.hpp"

#include "runtime/thread_pool.hpp"

void call_later_on_this_thread(linux_thread_message_t *msg) {
  linux_thread_pool_t::get_thread()->message_hub.store_message_ordered(get_thread_id(), msg);
}

bool continue_on_thread(threadnum_t thread, linux_thread_message_t *msg) {
  if (thread == get_thread_id()) return true;
  linux_thread_pool_t::get_thread()->message_hub.store_message_ordered(thread, msg);
  return false;
}
