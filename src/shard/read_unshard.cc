// Merging the answers of the shards to one read: the one answer of a read of one key, the rows or terminal values
// of range reads merged by the read's accumulator, the nearest rows of all shards, the changefeed servers, limit
// managers and stamps joined, and the key distribution rebuilt; the profile events joined.

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/containers/overloaded.hpp"
#include "query/append.hpp"
#include "query/env.hpp"
#include "query/terminal.hpp"
#include "shard/distribution_merge.hpp"
#include "shard/protocol.hpp"
#include "shard/shard_profiles.hpp"
#include "shard/stamp_merge.hpp"

namespace {

template <class answer_t>
answer_t *answer_of(read_response_t *response) {
  return std::get_if<answer_t>(&response->response.as_variant());
}

// The range read's results merged by its terminal's accumulator, or united into one stream per group; the first
// error of a shard, or one met in the merge, is the result instead. Also the merge of intersection reads.
template <class range_read_t>
void merge_range_answers(const range_read_t &read, ql::profile_flag_t profile, read_response_t *responses, size_t count,
                         query_context_t *ctx, const signal_t *interruptor, read_response_t *out) {
  rget_read_response_t *merged = &out->response.emplace<rget_read_response_t>();

  std::vector<ql::shard_result_t *> results;
  results.reserve(count);
  std::vector<const changefeed_stamp_response_t *> stamps;
  for (size_t i = 0; i < count; ++i) {
    rget_read_response_t *resp = answer_of<rget_read_response_t>(&responses[i]);
    guarantee(resp);
    if (const ql::exc_t *error = std::get_if<ql::exc_t>(&resp->result.as_variant())) {
      merged->result = *error;
      return;
    }
    if (i == 0) {
      merged->quql_version = resp->quql_version;
    } else if (resp->quql_version != merged->quql_version) {
      merged->result =
          ql::exc_t(ql::base_exc_t::INTERNAL,
                    strprintf("Mismatched quql versions %d and %d.", static_cast<int>(merged->quql_version),
                              static_cast<int>(resp->quql_version)),
                    ql::backtrace_id_t::empty());
      return;
    }
    results.push_back(&resp->result);
    if (read.stamp.has_value()) {
      guarantee(resp->stamp_response);
      stamps.push_back(&*resp->stamp_response);
    }
  }
  if (read.stamp.has_value()) {
    merged->stamp_response.emplace();
    merge_server_stamps(stamps, &*merged->stamp_response);
  }

  // Only a terminal evaluates in the merge, in an environment of the read's options and user whose events are not
  // kept; uniting the streams evaluates nothing and is given no environment.
  std::unique_ptr<profile::trace_t> trace;
  std::optional<ql::env_t> env;
  if (read.terminal.has_value()) {
    trace = ql::new_trace_if_profiling(profile);
    env.emplace(ctx, ql::return_empty_normal_batches_t::NO, interruptor,
                ql::portable_env_t(read.optargs, read.user_context), trace.get());
  }
  try {
    const std::unique_ptr<ql::accumulator_t> acc =
        read.terminal.has_value() ? ql::new_terminal_acc(*read.terminal) : ql::new_unsharding_append_acc();
    acc->unshard(env.has_value() ? &*env : nullptr, results);
    acc->finish(ql::continue_bool_t::ABORT, &merged->result);
  } catch (const ql::exc_t &e) {
    *merged = rget_read_response_t();
    merged->result = e;
  }
}

// The nearest max_results rows of all shards, nearest first; of rows at one distance, the earlier shard's first.
nearest_geo_read_response_t merge_nearest_answers(const nearest_geo_read_t &read, read_response_t *responses,
                                                  size_t count) {
  typedef nearest_geo_read_response_t::result_t result_t;
  struct range_t {
    result_t::const_iterator next;
    result_t::const_iterator end;
  };
  std::vector<range_t> ranges;
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const nearest_geo_read_response_t *res = answer_of<nearest_geo_read_response_t>(&responses[i]);
    guarantee(res != 0);
    if (const ql::exc_t *error = std::get_if<ql::exc_t>(&res->outcome.as_variant())) {
      nearest_geo_read_response_t failed;
      failed.outcome = *error;
      return failed;
    }
    const result_t *results = std::get_if<result_t>(&res->outcome.as_variant());
    guarantee(results != 0);
    if (!results->empty())
      ranges.push_back({results->begin(), results->end()});
    total += results->size();
  }

  const uint64_t limit = std::min(read.max_results, total);
  result_t merged;
  merged.reserve(limit);
  while (merged.size() < limit) {
    auto nearest = ranges.begin();
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
      if (it->next->first < nearest->next->first)
        nearest = it;
    }
    merged.push_back(*nearest->next);
    if (++nearest->next == nearest->end)
      ranges.erase(nearest);
  }
  nearest_geo_read_response_t out;
  out.outcome = std::move(merged);
  return out;
}

changefeed_subscribe_response_t merge_subscriptions(read_response_t *responses, size_t count) {
  changefeed_subscribe_response_t out;
  for (size_t i = 0; i < count; ++i) {
    const changefeed_subscribe_response_t *resp = answer_of<changefeed_subscribe_response_t>(&responses[i]);
    guarantee(resp != nullptr);
    out.servers.insert(resp->servers.begin(), resp->servers.end());
    out.addrs.insert(resp->addrs.begin(), resp->addrs.end());
  }
  return out;
}

changefeed_stamp_response_t merge_stamp_answers(read_response_t *responses, size_t count) {
  changefeed_stamp_response_t out;
  std::vector<const changefeed_stamp_response_t *> stamps;
  for (size_t i = 0; i < count; ++i) {
    const changefeed_stamp_response_t *resp = answer_of<changefeed_stamp_response_t>(&responses[i]);
    guarantee(resp);
    stamps.push_back(resp);
  }
  merge_server_stamps(stamps, &out);
  return out;
}

// The shards' limit managers in answer order; a shard that answered otherwise passes its answer on.
read_response_t::variant_t merge_limit_subscriptions(read_response_t *responses, size_t count) {
  changefeed_limit_subscribe_response_t out;
  for (size_t i = 0; i < count; ++i) {
    const changefeed_limit_subscribe_response_t *resp = answer_of<changefeed_limit_subscribe_response_t>(&responses[i]);
    if (resp == nullptr)
      return responses[i].response;
    out.shards += resp->shards;
    out.limit_managers.insert(out.limit_managers.end(), resp->limit_managers.begin(), resp->limit_managers.end());
  }
  guarantee(count != 0);
  return out;
}

}  // namespace

void read_t::unshard(read_response_t *responses, size_t count, read_response_t *response_out, query_context_t *ctx,
                     const signal_t *interruptor) const {
  std::visit(
      overloaded_t{
          [&](const point_read_t &) {
            guarantee(count == 1);
            guarantee(0 != answer_of<point_read_response_t>(&responses[0]));
            response_out->response = std::move(responses[0].response);
          },
          [&](const rget_read_t &r) {
            if (r.hints.has_value() && r.hints->size() != count) {
              response_out->response = rget_read_response_t();
              std::get<rget_read_response_t>(response_out->response.as_variant()).result = ql::exc_t(
                  ql::base_exc_t::OP_FAILED, "Read aborted by unshard operation.", ql::backtrace_id_t::empty());
              return;
            }
            merge_range_answers(r, profile, responses, count, ctx, interruptor, response_out);
          },
          [&](const intersecting_geo_read_t &r) {
            merge_range_answers(r, profile, responses, count, ctx, interruptor, response_out);
          },
          [&](const nearest_geo_read_t &r) { response_out->response = merge_nearest_answers(r, responses, count); },
          [&](const changefeed_subscribe_t &) { response_out->response = merge_subscriptions(responses, count); },
          [&](const changefeed_stamp_t &) { response_out->response = merge_stamp_answers(responses, count); },
          [&](const changefeed_limit_subscribe_t &) {
            response_out->response = merge_limit_subscriptions(responses, count);
          },
          [&](const changefeed_point_stamp_t &) {
            guarantee(count == 1);
            guarantee(answer_of<changefeed_point_stamp_response_t>(&responses[0]) != nullptr);
            response_out->response = std::move(responses[0].response);
          },
          [&](const distribution_read_t &r) {
            response_out->response = merge_distributions(responses, count, r.result_limit);
          },
          [&](const dummy_read_t &) { response_out->response = std::move(responses[0].response); }},
      read.as_variant());
  join_shard_profiles(profile, responses, count, response_out);
}
