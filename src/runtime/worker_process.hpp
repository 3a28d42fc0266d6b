#pragma once
// The platform side of worker processes: starting this executable as a worker over one end of a socket pair,
// killing and reaping it through a process descriptor, and the restrictions a worker puts on itself.

#include <stddef.h>
#include <sys/types.h>

// The descriptor number at which a worker finds its end of the channel.
constexpr int worker_channel_fd = 3;

// Starts the running executable as `<name> start-worker 3`, with channel_fd placed at descriptor 3, output_fd as its
// standard output and standard error, every other descriptor above 2 closed, the signal mask empty and every signal
// at its default disposition. Returns 0 and the child's id and process descriptor (close-on-exec), or the errno
// value of the failed call.
int os_spawn_worker(int channel_fd, int output_fd, pid_t *pid_out, int *pidfd_out);

// Sends SIGKILL to the process; 0 or the errno value.
int os_kill_process(int pidfd);

// Reaps the process when it has ended: true then, with its wait status; false while it runs. A process that cannot
// be waited for (reaped already) also gives true, with status -1.
bool os_try_reap(int pidfd, int *status_out);

// In a worker at start: Control-C is ignored, the process is killed when its parent goes, and it can gain no
// privileges through exec.
void os_enter_worker_restrictions();

// Bounds the worker's data (its heap and every private writable mapping, RLIMIT_DATA) to the bytes, or to the lower
// hard limit already set, so that memory its tasks take without end makes its allocations fail instead of taking
// the machine's. 0 or the errno value. A sanitizer build sets no bound.
int os_limit_worker_data(size_t bytes);

// Hands the free memory of the process's heap back to the system.
void os_release_free_heap_memory();

// Ends the process at once with the status: no exit handlers, no destructors of static objects.
[[noreturn]] void os_exit_immediately(int status);

// Whether fd is an open stream socket.
bool os_is_stream_socket(int fd);
