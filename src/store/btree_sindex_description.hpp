#pragma once
// What the store does with secondary-index descriptions it can't use: an index of a release no longer supported
// stops the server.

#include <vector>

#include "query/sindex_description.hpp"

// The handler of every reader in the store: reports the obsolete index as a user error and stops the process.
[[noreturn]] void stop_on_obsolete_sindex(obsolete_quql_version_t version);
void read_index_description_or_stop(const std::vector<char> &bytes, sindex_description_t *description_out);
