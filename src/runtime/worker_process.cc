// Worker processes over posix_spawn, process descriptors, prctl and setrlimit.

#include "runtime/worker_process.hpp"

#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

// Frees the spawn attributes and actions on every path.
struct spawn_setup_t {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;
  ~spawn_setup_t() {
    if (have_actions)
      posix_spawn_file_actions_destroy(&actions);
    if (have_attr)
      posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

int os_spawn_worker(int channel_fd, int output_fd, pid_t *pid_out, int *pidfd_out) {
  spawn_setup_t setup;
  int res = posix_spawn_file_actions_init(&setup.actions);
  if (res != 0)
    return res;
  setup.have_actions = true;
  // The output goes first: it may sit at the channel's number, never at 1 or 2, which are open. dup2 onto the same
  // number still clears close-on-exec, so the channel survives either way.
  res = posix_spawn_file_actions_adddup2(&setup.actions, output_fd, STDOUT_FILENO);
  if (res == 0)
    res = posix_spawn_file_actions_adddup2(&setup.actions, output_fd, STDERR_FILENO);
  if (res == 0)
    res = posix_spawn_file_actions_adddup2(&setup.actions, channel_fd, worker_channel_fd);
  if (res == 0)
    res = posix_spawn_file_actions_addclosefrom_np(&setup.actions, worker_channel_fd + 1);
  if (res != 0)
    return res;

  res = posix_spawnattr_init(&setup.attr);
  if (res != 0)
    return res;
  setup.have_attr = true;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  res = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (res == 0)
    res = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (res == 0)
    res = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (res != 0)
    return res;

  const std::string fd_text = std::to_string(worker_channel_fd);
  char name[] = "quillmoor";
  char subcommand[] = "start-worker";
  char *argv[] = {name, subcommand, const_cast<char *>(fd_text.c_str()), nullptr};
  pid_t pid;
  res = posix_spawn(&pid, "/proc/self/exe", &setup.actions, &setup.attr, argv, environ);
  if (res != 0)
    return res;

  // The child stays unreaped until we wait for it, so its id cannot be reused before the descriptor is open.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd == -1) {
    const int error = errno;
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    return error;
  }
  *pid_out = pid;
  *pidfd_out = pidfd;
  return 0;
}

int os_kill_process(int pidfd) {
  if (syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == -1)
    return errno;
  return 0;
}

bool os_try_reap(int pidfd, int *status_out) {
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  int res;
  do {
    res = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
  } while (res == -1 && errno == EINTR);
  if (res == -1) {
    *status_out = -1;
    return true;
  }
  if (info.si_pid == 0)
    return false;
  if (info.si_code == CLD_EXITED) {
    *status_out = W_EXITCODE(info.si_status, 0);
  } else {
    *status_out = info.si_status & 0x7f;
  }
  return true;
}

void os_enter_worker_restrictions() {
  signal(SIGINT, SIG_IGN);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

int os_limit_worker_data(size_t bytes) {
#ifdef QM_SANITIZED
  // AddressSanitizer's shadow and allocator map far more than a worker's bound before it is set, and every mapping
  // after it would fail: a sanitizer build, which only tests run, leaves the worker's data as it is.
  (void)bytes;
  return 0;
#endif
  rlimit limit;
  if (getrlimit(RLIMIT_DATA, &limit) != 0)
    return errno;
  // A lower limit that is already set stays.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes)
    bytes = limit.rlim_max;
  limit.rlim_cur = bytes;
  limit.rlim_max = bytes;
  return setrlimit(RLIMIT_DATA, &limit) == 0 ? 0 : errno;
}

void os_release_free_heap_memory() { malloc_trim(0); }

void os_exit_immediately(int status) { _exit(status); }

bool os_is_stream_socket(int fd) {
  int type = 0;
  socklen_t length = sizeof(type);
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}
