#pragma once
// The writes that a query sends to the shards of a table: a function applied to the rows of a list of keys, a list
// of rows to insert, one row stored or deleted by key, a flush of a region's pending writes, and a write that
// carries only a region. Plain values; their byte form is in protocol_wire.hpp.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/user_context.hpp"
#include "base/containers/counted.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "query/optargs.hpp"
#include "query/shard_enums.hpp"
#include "query/wire_func.hpp"
#include "query/write_results.hpp"
#include "region/hash_region.hpp"

namespace ql {
class func_t;
}  // namespace ql

// The replacement function applied to the row of every key. The user context does not travel: a received batched
// replace holds the default one.
struct batched_replace_t {
  batched_replace_t() = default;
  // The list must not be empty (a failed query otherwise).
  batched_replace_t(std::vector<store_key_t> &&_keys, std::string _pkey, const counted_t<const ql::func_t> &func,
                    global_optargs_t _optargs, auth::user_context_t _user_context, return_changes_t _return_changes);

  std::vector<store_key_t> keys;
  // The name of the primary-key field.
  std::string pkey;
  ql::wire_func_t f;
  global_optargs_t optargs;
  auth::user_context_t user_context;
  return_changes_t return_changes = return_changes_t::NO;
};

// Every row inserted, a clash with an existing row resolved by the conflict behaviour (by the function for
// FUNCTION).
struct batched_insert_t {
  batched_insert_t() = default;
  // The list must not be empty (a failed query otherwise).
  batched_insert_t(std::vector<ql::datum_t> &&_inserts, std::string _pkey, conflict_behavior_t _conflict,
                   const std::optional<counted_t<const ql::func_t>> &_conflict_func,
                   const ql::configured_limits_t &_limits, auth::user_context_t _user_context,
                   return_changes_t _return_changes);

  std::vector<ql::datum_t> inserts;
  std::string pkey;
  conflict_behavior_t conflict = conflict_behavior_t::ERROR;
  std::optional<ql::wire_func_t> conflict_func;
  ql::configured_limits_t limits;
  auth::user_context_t user_context;
  return_changes_t return_changes = return_changes_t::NO;
};

// Stores the row under the key; a row already there is replaced only when overwrite is set.
struct point_write_t {
  point_write_t() = default;
  point_write_t(store_key_t _key, ql::datum_t _data, bool _overwrite)
      : key(std::move(_key)), data(std::move(_data)), overwrite(_overwrite) {}

  store_key_t key;
  ql::datum_t data;
  bool overwrite = true;
};

struct point_delete_t {
  point_delete_t() = default;
  explicit point_delete_t(store_key_t _key) : key(std::move(_key)) {}

  store_key_t key;
};

// Flushes the shard's pending writes of the region to disk.
struct sync_t {
  sync_t() = default;
  explicit sync_t(region_t _region) : region(std::move(_region)) {}

  region_t region;
};

struct dummy_write_t {
  dummy_write_t() = default;
  explicit dummy_write_t(region_t _region) : region(std::move(_region)) {}

  region_t region;
};
