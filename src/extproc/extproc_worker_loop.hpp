#pragma once
// The worker's side of the channel: it reads a routine index, runs the routine, answers the server's
// resynchronisation, and goes on until the channel ends, a routine returns false or the exchange goes wrong.

#include <stdint.h>

#include "extproc/extproc_routine.hpp"

class read_stream_t;
class write_stream_t;

// The words of the resynchronisation after each job: the server's, then the worker's answer.
constexpr uint64_t extproc_server_sync_word = 0x6b6d6f6c6c697571ull;
constexpr uint64_t extproc_worker_sync_word = 0x726b726f776d6f71ull;

// Serves jobs until the loop ends; an index outside the table ends it too.
void extproc_worker_loop(read_stream_t *from_server, write_stream_t *to_server, const extproc_routine_table_t &routines);

// Reads a 4-byte exit status and ends the process with it, or with status 1 when fewer bytes come.
bool worker_exit_routine(read_stream_t *from_server, write_stream_t *to_server);
