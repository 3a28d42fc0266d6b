#pragma once
// The job routines a worker runs: each is named on the channel by its index in a table that the server and the
// worker share, never by a code address, so the channel's bytes cannot choose what the worker calls.

#include <stdint.h>

#include <vector>

class read_stream_t;
class write_stream_t;

// Runs one job in the worker over the channel's two sides; true keeps the worker for the next job, false ends it.
typedef bool (*extproc_routine_t)(read_stream_t *from_server, write_stream_t *to_server);

// The indices of the routines of this executable.
enum class extproc_routine_id_t : uint32_t {
  exit = 0,
  js = 1,
  http = 2,
};

// Routines by index.
typedef std::vector<extproc_routine_t> extproc_routine_table_t;

// The table of this executable's workers.
const extproc_routine_table_t &worker_routines();
