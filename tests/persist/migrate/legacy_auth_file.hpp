#pragma once
// Test fixture: a legacy authentication file "auth_metadata" as releases 1.14 to 2.0 left it, a block store of its
// own whose block 0 holds a magic and, at offset 4, the reference of a blob holding the record's bytes.

#include <string>

#include "serializer/serializer_test_util.hpp"

namespace legacy_fixture {

// Writes the file in the disk environment's directory; magic is the four bytes of block 0's start.
void write_legacy_auth_file(serializer_test::disk_env_t *disk, const std::string &magic, const std::string &record);

}  // namespace legacy_fixture
