#pragma once
// Test fixture: a metadata file "metadata" as releases 1.14 to 2.0 left it, a block store whose block 0 holds the
// magic, this server's uuid at offset 4, the reference of the cluster blob (at most 1500 bytes) at 20 and that of the
// branch-history blob (at most 500 bytes) at 1520, each blob holding the given record bytes.

#include <string>

#include "serializer/serializer_test_util.hpp"

namespace legacy_fixture {

// Writes the file in the disk environment's directory; magic is the four bytes of block 0's start and server_uuid
// the 16 bytes after them.
void write_legacy_metadata_file(serializer_test::disk_env_t *disk, const std::string &magic,
                                const std::string &server_uuid, const std::string &cluster_record,
                                const std::string &branch_history);

}  // namespace legacy_fixture
