#pragma once
// Running one blocking call (a host lookup, say) on the thread pool's generic blocking threads while only the calling
// coroutine waits.

#include <functional>

// Inside a running thread pool: runs fn on a blocking thread and suspends the calling coroutine until it returned.
// Before the pool runs: calls fn at once on the calling thread.
void run_in_blocker_pool(const std::function<void()> &fn);
