// The worker loop and the exit routine.

#include "extproc/extproc_worker_loop.hpp"

#include "base/archive/archive.hpp"
#include "runtime/worker_process.hpp"

namespace {

template <class T>
bool read_value(read_stream_t *s, T *out) {
  return deserialize<cluster_version_t::CLUSTER>(s, out) == archive_result_t::SUCCESS;
}

}  // namespace

void extproc_worker_loop(read_stream_t *from_server, write_stream_t *to_server,
                         const extproc_routine_table_t &routines) {
  uint32_t index;
  if (!read_value(from_server, &index))
    return;
  for (;;) {
    if (index >= routines.size() || routines[index] == nullptr)
      return;
    if (!routines[index](from_server, to_server))
      return;
    uint64_t word;
    if (!read_value(from_server, &word) || word != extproc_server_sync_word)
      return;
    write_message_t reply;
    serialize<cluster_version_t::CLUSTER>(&reply, extproc_worker_sync_word);
    if (send_write_message(to_server, &reply) != 0)
      return;
    if (!read_value(from_server, &index))
      return;
  }
}

bool worker_exit_routine(read_stream_t *from_server, write_stream_t *) {
  int32_t code;
  if (!read_value(from_server, &code))
    os_exit_immediately(1);
  os_exit_immediately(code);
}
