// The single-byte entry type of the Raft log's byte form.

#include "raft/raft_log.hpp"

namespace raft_archive {

archive_result_t read_entry_type(read_stream_t *s, raft_log_entry_type_t *type) {
  uint8_t byte;
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &byte);
  if (res != archive_result_t::SUCCESS) return res;
  if (byte > static_cast<uint8_t>(raft_log_entry_type_t::noop)) return archive_result_t::RANGE_ERROR;
  *type = static_cast<raft_log_entry_type_t>(byte);
  return archive_result_t::SUCCESS;
}

}  // namespace raft_archive
