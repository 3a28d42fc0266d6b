#pragma once
// The latest version that two versions of the same data both descend from, found by walking their branches back
// through a branch history.

#include "replication/history.hpp"

// For every part of the region, the latest version that both a and b descend from or equal there. Throws
// missing_branch_exc_t when the walk needs a certificate the history lacks, and also when the history cannot be
// walked at all (an origin that does not cover the part being walked, or a branch that descends from itself): such
// histories come from peers and are reported as incomplete rather than trusted.
region_map_t<version_t> version_find_common(const branch_history_reader_t &history, const version_t &a,
                                            const version_t &b, const region_t &region);

// The same between v and the end of the branch, however late; with the nil branch, between v and the zero version.
region_map_t<version_t> version_find_branch_common(const branch_history_reader_t &history, const version_t &v,
                                                   const branch_id_t &branch, const region_t &region);
