#pragma once
// The profile of a merged shard answer: the events of every shard answer in answer order and the number of shard
// answers they stand for, kept only when the operation was profiled.

#include <stddef.h>

#include "query/shard_enums.hpp"

template <class response_t>
void join_shard_profiles(ql::profile_flag_t profile, const response_t *responses, size_t count, response_t *out) {
  out->event_log.clear();
  out->shard_count = 0;
  if (profile != ql::profile_flag_t::PROFILE)
    return;
  for (size_t i = 0; i < count; ++i) {
    out->event_log.insert(out->event_log.end(), responses[i].event_log.begin(), responses[i].event_log.end());
    out->shard_count += responses[i].shard_count;
  }
}
