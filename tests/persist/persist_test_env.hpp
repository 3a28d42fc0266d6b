#pragma once
// What the tests of the records kept in the metadata file share: a metadata file in a directory (made there, or
// opened from what is there) inside a disk environment, the raw bytes of the records under a prefix, and the users.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "auth/metadata.hpp"
#include "persist/file.hpp"
#include "serializer/serializer_test_util.hpp"

namespace persist_test {

// Runs fn with the metadata file of dir, made first when create is set; fn runs in a coroutine of a thread pool
// with `workers` threads.
void with_metadata_file(const std::string &dir, bool create,
                        const std::function<void(serializer_test::disk_env_t *, metadata_file_t *)> &fn,
                        int workers = 1);

// Every record whose key begins with the prefix, as (key suffix, the record's stored bytes), in the order the prefix
// read reports them.
std::vector<std::pair<std::string, std::string>> stored_records(metadata_file_t *file, const std::string &prefix);

// The users record of the metadata file in dir (no metadata file may be open on it meanwhile).
auth_semilattice_metadata_t stored_users(const std::string &dir);

// A signal that is never pulsed, at home on the calling thread.
const signal_t *never();

}  // namespace persist_test
