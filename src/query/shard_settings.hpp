#pragma once
// The small settings that reads of tables carry down to the shards: the order in which rows come and which replicas
// may answer. One byte each on the wire.

#include <stdint.h>

enum class sorting_t : int8_t { UNORDERED = 0, ASCENDING = 1, DESCENDING = 2 };

// SINGLE is the default: the primary answers alone.
enum class read_mode_t : int32_t { MAJORITY = 0, SINGLE = 1, OUTDATED = 2, DEBUG_DIRECT = 3 };

// How a write reaches the disk: as the table is configured (no `durability` option), "hard" or "soft".
enum class durability_choice_t : int32_t { DEFAULT = 0, HARD = 1, SOFT = 2 };
