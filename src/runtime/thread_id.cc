#include "runtime/thread_id.hpp"

namespace {
thread_local int current_thread_id = -1;
}  // namespace

int get_thread_id() { return current_thread_id; }

void set_current_thread_id(int thread_id) { current_thread_id = thread_id; }
