#pragma once
// The state the kernel reports for a process (and its whole stat line), and waiting until another thread of the test
// process sleeps in the kernel (blocked in a wait, a join or a poll), for tests whose next step must come while that
// thread waits and that have no other way to see it. The first sleep of the thread after the moment of interest must be the wait the test
// means.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace test_support {

// The text of the process's stat file; empty when there is no such process (also when it ends while being read).
std::string process_stat(pid_t pid);

// The state letter of the process ('R' running, 'S' sleeping, 'T' stopped, 'Z' ended and not reaped, ...); 0 when
// there is no such process.
char process_state(pid_t pid);

// The calling thread's kernel id.
pid_t current_thread_id();

// Waits until the thread of this process with the kernel id sleeps, for at most the limit; false when it never did
// in that time.
bool wait_until_asleep(pid_t thread_id, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace test_support
