#pragma once
// The blocks of a metadata file read or changed through a store and cache of their own, as the metadata file's own
// code would never change them: for tests that look at the bytes or spoil them. No metadata file may be open on the
// directory meanwhile.

#include <functional>
#include <string>

#include "buffer_cache/cache_test_fixture.hpp"
#include "serializer/serializer_test_util.hpp"
#include "serializer_types/types.hpp"

namespace metadata_test {

// The options of a cache over the metadata file that is there.
cache_test::cache_options_t metadata_file_options();

// The payload of the block, as long as the block is.
std::string read_metadata_block(serializer_test::disk_env_t *disk, block_id_t block_id);

// Changes the block's 4088-byte payload in a hard transaction.
void patch_metadata_block(serializer_test::disk_env_t *disk, block_id_t block_id,
                          const std::function<void(char *payload)> &patch);

}  // namespace metadata_test
