#pragma once
// Starting worker processes: the process-wide spawner that the server registers before its threads start, and the
// worker mode that this executable enters when it is started as a worker.

#include <sys/types.h>

#include "extproc/extproc_routine.hpp"

class scoped_fd_t;

class extproc_spawner_t {
 public:
  // Registers the instance; a second live one is a broken invariant.
  extproc_spawner_t();
  ~extproc_spawner_t();
  extproc_spawner_t(const extproc_spawner_t &) = delete;
  extproc_spawner_t &operator=(const extproc_spawner_t &) = delete;

  // The registered spawner, or null.
  static extproc_spawner_t *get_instance();

  // Starts a worker over a new socket pair and returns the server's end (non-blocking), with the worker's process
  // id and a process descriptor for killing and reaping it. A failure ends the server.
  void spawn(scoped_fd_t *channel_out, pid_t *pid_out, scoped_fd_t *pidfd_out);
};

// For `<program> start-worker <descriptor>` (exactly these three words) serves jobs on the inherited channel with
// the routines and ends the process; any other command line returns false at once.
bool extproc_worker_mode_entry(int argc, char **argv, const extproc_routine_table_t &routines = worker_routines());
