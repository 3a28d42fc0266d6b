#pragma once
// Starting worker processes: the process-wide spawner that the server registers before its threads start, and the
// worker mode that this executable enters when it is started as a worker.

#include <stddef.h>
#include <sys/types.h>

#include "extproc/extproc_routine.hpp"

class scoped_fd_t;

// The most data a worker process may hold: room for the JavaScript engine's heap and array buffers, the engine's own
// memory and a task's conversions, far less than a machine's memory.
constexpr size_t extproc_worker_data_limit_bytes = size_t{1} << 30;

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
  // id, a process descriptor for killing and reaping it, and the server's end (non-blocking) of a second pair that
  // carries what the worker writes on its standard output and error. A failure ends the server.
  void spawn(scoped_fd_t *channel_out, pid_t *pid_out, scoped_fd_t *pidfd_out, scoped_fd_t *output_out);
};

// For `<program> start-worker <descriptor>` (exactly these three words) serves jobs on the inherited channel with
// the routines, within the data limit, and ends the process; any other command line returns false at once.
bool extproc_worker_mode_entry(int argc, char **argv, const extproc_routine_table_t &routines = worker_routines());
