#pragma once
// The routines of the worker-process tests: the test executable is its own worker, started as
// `<test binary> start-worker <fd>` with the server's table and these routines after it.

#include <stdint.h>

#include "extproc/extproc_routine.hpp"

namespace test_support {

enum test_routine_t : uint32_t {
  // Reads a 4-byte length and that many bytes, writes them back.
  echo_routine = 3,
  // Ends the worker loop.
  false_routine = 4,
  // Writes one byte, then takes 150 ms before it returns, so that its resynchronisation comes late.
  slow_routine = 5,
  // Writes the worker's process id (4 bytes) and returns.
  pid_routine = 6,
  // Writes one byte, then waits for bytes that never come.
  hang_routine = 7,
  // Writes one byte, then fails a guarantee: the worker writes its crash report and aborts.
  crash_routine = 8,
};

const extproc_routine_table_t &test_routines();

inline extproc_routine_id_t routine_id(test_routine_t r) { return static_cast<extproc_routine_id_t>(r); }

}  // namespace test_support
