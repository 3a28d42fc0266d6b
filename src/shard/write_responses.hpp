#pragma once
// The answers of the shards to writes: the statistics object of a batched write (as a datum), the outcome of a
// point write or delete, and the empty answers of a sync and a dummy write. Plain values; their byte form is in
// protocol_wire.hpp.

#include "query/shard_enums.hpp"

struct point_write_response_t {
  point_write_response_t() = default;
  explicit point_write_response_t(point_write_outcome_t _result) : result(_result) {}

  point_write_outcome_t result = point_write_outcome_t::NEW_ROW;
};

struct point_delete_response_t {
  point_delete_response_t() = default;
  explicit point_delete_response_t(point_delete_outcome_t _result) : result(_result) {}

  point_delete_outcome_t result = point_delete_outcome_t::REMOVED;
};

struct sync_response_t {};

struct dummy_write_response_t {};
