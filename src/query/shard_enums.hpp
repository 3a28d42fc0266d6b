#pragma once
// The small enumerations of shard operations and their answers, each one byte on the wire; a byte above the
// enumeration's largest value is RANGE_ERROR.

#include <stdint.h>

#include "base/archive/archive.hpp"
#include "datum/quql_version.hpp"
#include "query/env.hpp"
#include "query/shard_settings.hpp"
#include "query/write_results.hpp"

// Whether a point write found a row with its key (it replaced the row only when allowed to overwrite).
enum class point_write_outcome_t : int8_t { NEW_ROW = 0, ROW_EXISTED = 1 };
// Whether a point delete found a row to delete.
enum class point_delete_outcome_t : int8_t { REMOVED = 0, NOT_FOUND = 1 };
// YES asks the shard to keep the secondary-index value of every row it returns, even for an unordered read.
enum class require_sindex_val_t : int8_t { NO = 0, YES = 1 };

ARCHIVE_RANGED_ENUM(sorting_t, uint8_t, sorting_t::UNORDERED, sorting_t::DESCENDING)
ARCHIVE_RANGED_ENUM(read_mode_t, uint8_t, read_mode_t::MAJORITY, read_mode_t::DEBUG_DIRECT)
ARCHIVE_RANGED_ENUM(durability_choice_t, uint8_t, durability_choice_t::DEFAULT, durability_choice_t::SOFT)
ARCHIVE_RANGED_ENUM(conflict_behavior_t, uint8_t, conflict_behavior_t::ERROR, conflict_behavior_t::FUNCTION)
ARCHIVE_RANGED_ENUM(return_changes_t, uint8_t, return_changes_t::NO, return_changes_t::ALWAYS)
ARCHIVE_RANGED_ENUM(point_write_outcome_t, uint8_t, point_write_outcome_t::NEW_ROW, point_write_outcome_t::ROW_EXISTED)
ARCHIVE_RANGED_ENUM(point_delete_outcome_t, uint8_t, point_delete_outcome_t::REMOVED, point_delete_outcome_t::NOT_FOUND)
ARCHIVE_RANGED_ENUM(require_sindex_val_t, uint8_t, require_sindex_val_t::NO, require_sindex_val_t::YES)

namespace ql {
ARCHIVE_RANGED_ENUM(profile_flag_t, uint8_t, profile_flag_t::PROFILE, profile_flag_t::DONT_PROFILE)
}  // namespace ql
