#pragma once
// A table's query interface for the tests of table access: the in-memory table of memory_shards split into shards,
// each operation cut for every shard, run on the shards it concerns as a store runs it, and merged. It keeps every
// operation it was given, can fail a given call as routing or permission checks fail, can have the shards fail nearest
// reads, and can answer with a response of the wrong kind.

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "auth/permission_error.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_merge.hpp"
#include "query/func.hpp"
#include "query/write_results.hpp"
#include "shard/memory_shards.hpp"
#include "shard/namespace_interface.hpp"

namespace memory_shards {

class memory_namespace_t : public namespace_interface_t {
 public:
  explicit memory_namespace_t(std::vector<region_t> _shards) : shards(std::move(_shards)) {}

  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *) override {
    reads.push_back(read);
    route(read, response, dummy_read_response_t(), [this](const read_t &cut) { return run_read(cut); });
  }

  void write(const auth::user_context_t &, const write_t &write, write_response_t *response, order_token_t,
             const signal_t *) override {
    writes.push_back(write);
    route(write, response, dummy_write_response_t(), [this](const write_t &cut) { return run_write(cut); });
  }

  std::set<region_t> get_sharding_scheme() override { return std::set<region_t>(shards.begin(), shards.end()); }
  bool check_readiness(table_readiness_t, const signal_t *) override { return true; }

  // The n-th operation (counted from 1 over reads and writes) throws what the function throws, before it is run.
  std::map<size_t, std::function<void()>> failures;
  // Every shard answers nearest reads with this error.
  std::optional<ql::exc_t> nearest_error;
  // Every answer is a dummy response.
  bool wrong_kind = false;

  std::vector<region_t> shards;
  rows_t rows;
  std::vector<read_t> reads;
  std::vector<write_t> writes;

 private:
  // The operation cut for every shard, run on those it concerns, the answers merged; or the failure asked for.
  template <class op_t, class response_t, class dummy_t, class run_fn_t>
  void route(const op_t &op, response_t *response, dummy_t dummy, run_fn_t &&run) {
    auto failure = failures.find(reads.size() + writes.size());
    if (failure != failures.end())
      failure->second();
    std::vector<response_t> answers;
    for (const region_t &shard : shards) {
      op_t cut;
      if (op.shard(shard, &cut))
        answers.push_back(run(cut));
    }
    op.unshard(answers.data(), answers.size(), response, nullptr, nullptr);
    if (wrong_kind)
      response->response = std::move(dummy);
  }

  // Each shard notes in its event log that it answered, as one task.
  static void note_task(profile::event_log_t *log, const char *description) {
    log->push_back(profile::start_t(description));
    log->push_back(profile::stop_t());
  }

  read_response_t run_read(const read_t &cut) {
    read_response_t answer;
    if (const point_read_t *point = std::get_if<point_read_t>(&cut.read.as_variant())) {
      auto it = rows.find(point->key);
      answer = read_response_t(point_read_response_t(it == rows.end() ? ql::datum_t::null() : it->second));
    } else if (const nearest_geo_read_t *nearest = std::get_if<nearest_geo_read_t>(&cut.read.as_variant())) {
      answer = read_response_t(run_nearest(*nearest));
    } else {
      answer = run_range_read(std::get<rget_read_t>(cut.read.as_variant()), rows);
    }
    note_task(&answer.event_log, "shard read");
    return answer;
  }

  // A row lies as many meters from the centre as its "n" differs from the centre's latitude.
  nearest_geo_read_response_t run_nearest(const nearest_geo_read_t &nearest) const {
    nearest_geo_read_response_t answer;
    if (nearest_error) {
      answer.outcome = *nearest_error;
      return answer;
    }
    nearest_geo_read_response_t::result_t found;
    for (const auto &[key, row] : rows) {
      const double meters = std::fabs(row.get_field("n").as_num() - nearest.center.first);
      if (region_contains_key(nearest.region, key) && meters <= nearest.max_dist)
        found.emplace_back(meters, row);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    if (found.size() > nearest.max_results)
      found.resize(nearest.max_results);
    answer.outcome = std::move(found);
    return answer;
  }

  write_response_t run_write(const write_t &cut) {
    write_response_t answer;
    const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
    if (const batched_replace_t *replace = std::get_if<batched_replace_t>(&cut.write.as_variant())) {
      answer = write_response_t(write_rows(env.get(), replace->pkey, replace->keys, replace->return_changes,
                                           [&](const store_key_t &, const ql::datum_t &old_row) {
                                             return replace->f.get_func()->call(env.get(), old_row, ql::NO_FLAGS)
                                                 ->as_datum();
                                           }));
    } else if (const batched_insert_t *insert = std::get_if<batched_insert_t>(&cut.write.as_variant())) {
      std::vector<store_key_t> keys;
      std::map<store_key_t, ql::datum_t> docs;
      for (const ql::datum_t &doc : insert->inserts) {
        keys.emplace_back(doc.get_field(datum_string_t(insert->pkey)).print_primary());
        docs[keys.back()] = doc;
      }
      const counted_t<const ql::func_t> conflict_func =
          insert->conflict_func ? insert->conflict_func->get_func() : counted_t<const ql::func_t>();
      answer = write_response_t(write_rows(env.get(), insert->pkey, keys, insert->return_changes,
                                           [&](const store_key_t &key, const ql::datum_t &old_row) {
                                             return insert_conflict_result(env.get(), datum_string_t(insert->pkey),
                                                                           old_row, docs[key], insert->conflict,
                                                                           conflict_func);
                                           }));
    } else {
      std::get<sync_t>(cut.write.as_variant());
      answer = write_response_t(sync_response_t());
    }
    note_task(&answer.event_log, "shard write");
    return answer;
  }

  // Each row written as a store writes it, the statistics of the rows merged.
  template <class new_row_fn_t>
  ql::datum_t write_rows(ql::env_t *env, const std::string &pkey_name, const std::vector<store_key_t> &keys,
                         return_changes_t return_changes, new_row_fn_t &&new_row_fn) {
    const datum_string_t pkey(pkey_name);
    std::set<std::string> conditions;
    ql::datum_t stats = ql::datum_t::empty_object();
    for (const store_key_t &key : keys) {
      auto it = rows.find(key);
      const ql::datum_t old_row = it == rows.end() ? ql::datum_t::null() : it->second;
      ql::datum_t new_row;
      ql::datum_t row_stats;
      try {
        new_row = new_row_fn(key, old_row);
        validate_replacement_row(pkey, key, old_row, new_row);
        bool changed;
        row_stats = replacement_stats(pkey, old_row, new_row, return_changes, &changed);
        if (new_row.get_type() == ql::datum_t::R_NULL) {
          rows.erase(key);
        } else {
          rows[key] = new_row;
        }
      } catch (const ql::base_exc_t &e) {
        row_stats = replacement_error_stats(old_row, new_row, return_changes, e.what());
      }
      stats = stats.merge(row_stats, ql::stats_merge, env->limits, &conditions);
    }
    ql::object_builder_t out(stats);
    out.add_warnings(conditions, env->limits);
    return std::move(out).to_datum();
  }
};

}  // namespace memory_shards
