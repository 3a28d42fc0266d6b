#pragma once
// From the vector clocks of releases 1.14 and 1.15 to the versioned values of the 1.16 model: a setting keeps the
// value whose stamp has the largest counter total (of equal totals the first in stamp order), stamped with the
// smallest timestamp plus one plus that total and a fresh tiebreaker. Machines become servers tagged by their
// datacenter, a database named "quillmoor" is renamed, and each table's role map and per-datacenter acks become the
// 1.16 shards and write-ack settings, with warnings for what 1.16 cannot express.

#include <stdint.h>

#include <functional>
#include <limits>

#include "base/errors.hpp"
#include "persist/migrate/metadata_v1_14.hpp"
#include "persist/migrate/metadata_v1_16.hpp"
#include "rpc/semilattice/joins/versioned.hpp"

// The winning value; its counter total goes to total_out when given. A clock without values, or a stamp whose
// counters sum below zero, is a broken invariant.
template <class T>
T resolve_vclock(const metadata_v1_14::vclock_t<T> &vclock, int64_t *total_out = nullptr) {
  guarantee(!vclock.values.empty());
  int64_t best = -1;
  T result{};
  for (const auto &[stamp, value] : vclock.values) {
    int64_t total = 0;
    for (const auto &entry : stamp) total += entry.second;
    guarantee(total >= 0);
    if (total > best) {
      best = total;
      result = value;
    }
  }
  if (total_out != nullptr)
    *total_out = best;
  return result;
}

// The winning value through the conversion, at the timestamp INT64_MIN + 1 + its total, with a fresh tiebreaker.
template <class T, class U>
versioned_t<U> vclock_to_versioned(const metadata_v1_14::vclock_t<T> &vclock,
                                   const std::function<U(const T &)> &convert) {
  int64_t total;
  const T winner = resolve_vclock(vclock, &total);
  return versioned_t<U>::make_with_manual_timestamp(std::numeric_limits<int64_t>::min() + 1 + total, generate_uuid(),
                                                    convert(winner));
}

// The whole cluster record in the 1.16 model; no entry is added or dropped. A table whose roles name no server
// becomes one shard held by self (the server whose file is migrated), so that it opens and can be reconfigured.
metadata_v1_16::cluster_semilattice_metadata_t migrate_v1_14_to_v1_16(
    const metadata_v1_14::cluster_semilattice_metadata_t &old_metadata, const server_id_t &self);

metadata_v1_16::auth_semilattice_metadata_t migrate_auth_v1_14_to_v1_16(
    const metadata_v1_14::vclock_t<metadata_v1_14::auth_key_t> &auth_key);
