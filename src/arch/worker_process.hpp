#pragma once
// The platform side of worker processes: starting this executable as a worker over one end of a socket pair,
// killing and reaping it through a process descriptor, and the restrictions a worker puts on itself.

#include <sys/types.h>

// The descriptor number at which a worker finds its end of the channel.
constexpr int worker_channel_fd = 3;

// Starts the running executable as `<name> start-worker 3`, with channel_fd placed at descriptor 3 and every other
// descriptor above 2 closed, the signal mask empty and every signal at its default disposition. Returns 0 and the
// child's id and process descriptor (close-on-exec), or the errno value of the failed call.
int os_spawn_worker(int channel_fd, pid_t *pid_out, int *pidfd_out);

// Sends SIGKILL to the process; 0 or the errno value.
int os_kill_process(int pidfd);

// Reaps the process when it has ended: true then, with its wait status; false while it runs. A process that cannot
// be waited for (reaped already) also gives true, with status -1.
bool os_try_reap(int pidfd, int *status_out);

// In a worker at start: Control-C is ignored, the process is killed when its parent goes, and it can gain no
// privileges through exec.
void os_enter_worker_restrictions();

// Ends the process at once with the status: no exit handlers, no destructors of static objects.
[[noreturn]] void os_exit_immediately(int status);

// Whether fd is an open stream socket.
bool os_is_stream_socket(int fd);
