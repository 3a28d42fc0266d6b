#pragma once
// The event-loop thread number of the calling thread: 0 .. thread count - 1 on the threads of the pool, -1 on every
// other thread (the main thread, blocking threads, the signal thread).

int get_thread_id();

// The pool's maximum thread count.
constexpr int max_threads = 128;

// Set by the thread pool on each of its threads when the thread starts, and back to -1 when it ends.
void set_current_thread_id(int thread_id);
