#pragma once
// A memory table with secondary indexes for the tests of sequence terms: every read of an index, primary or
// secondary, is a stream over the selected index entries in index order (reversed for DESCENDING) that runs the
// transformations added to it one entry at a time, giving each the index value it was read under, as a shard does;
// the stream tells a changefeed what it reads, as a table read does, and its SINDEX_CONSTANT batches hold one index
// value each. A lookup by keys reads the same entries through a reader, and a changefeed subscription is recorded.
// Secondary index i holds each row's field i. With the cluster that holds such a table, and the answers of stream
// queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "query/accumulator.hpp"
#include "query/changefeed_streamspec.hpp"
#include "query/datum_stream.hpp"
#include "query/memory_table.hpp"
#include "query/ql2.pb.h"
#include "query/query_answer_test_util.hpp"
#include "query/reader.hpp"
#include "query/terms/cluster_test_util.hpp"
#include "query/transform.hpp"
#include "query/vector_datum_stream.hpp"

namespace test_support {

class index_rows_stream_t : public ql::datum_stream_t {
 public:
  // Entries are (row, index value).
  index_rows_stream_t(std::vector<std::pair<ql::datum_t, ql::datum_t>> entries, ql::changefeed::keyspec_t keyspec,
                      ql::backtrace_id_t bt)
      : ql::datum_stream_t(bt), entries_(std::move(entries)), keyspec_(std::move(keyspec)) {}

  std::vector<ql::changefeed::changespec_t> changespecs() override {
    return {ql::changefeed::changespec_t{keyspec_, counted_t<ql::datum_stream_t>(this)}};
  }
  void add_transformation(const ql::transform_spec_t &transform, ql::backtrace_id_t bt) override {
    ops_.push_back(ql::new_transform_op(transform));
    std::get<ql::changefeed::keyspec_t::range_t>(keyspec_.spec).transforms.push_back(transform);
    set_backtrace(bt);
  }
  bool is_array() const override { return false; }
  ql::datum_t as_array(ql::env_t *) override { return ql::datum_t(); }
  bool is_exhausted() const override { return next_ >= entries_.size() && batch_cache_exhausted(); }
  ql::feed_type_t cfeed_type() const override { return ql::feed_type_t::not_feed; }
  bool is_infinite() const override { return false; }
  void accumulate(ql::env_t *env, ql::eager_acc_t *acc, const ql::terminal_spec_t &) override {
    accumulate_all(env, acc);
  }
  void accumulate_all(ql::env_t *env, ql::eager_acc_t *acc) override {
    while (next_ < entries_.size()) {
      ql::group_map_t groups = next_entry(env);
      acc->accumulate_batch(env, &groups);
    }
  }

 private:
  // Everything left, or for SINDEX_CONSTANT batches, as a shard reads them, the entries of the next index value.
  std::vector<ql::datum_t> next_batch_impl(ql::env_t *env, const ql::batchspec_t &batchspec) override {
    const bool one_value = batchspec.get_batch_type() == ql::batch_type_t::SINDEX_CONSTANT;
    std::vector<ql::datum_t> out;
    const size_t first = next_;
    while (next_ < entries_.size() && (!one_value || entries_[next_].second == entries_[first].second)) {
      ql::group_map_t groups = next_entry(env);
      for (auto &[key, rows] : groups) out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
  }
  ql::group_map_t next_entry(ql::env_t *env) {
    const auto &[row, value] = entries_[next_++];
    const ql::sindex_val_t index_value = [&]() { return value; };
    ql::group_map_t groups{{ql::datum_t(), {row}}};
    for (const auto &op : ops_) op->apply(env, &groups, index_value);
    return groups;
  }

  std::vector<std::pair<ql::datum_t, ql::datum_t>> entries_;
  size_t next_ = 0;
  ql::changefeed::keyspec_t keyspec_;
  std::vector<std::unique_ptr<ql::op_t>> ops_;
};

// The entries of a lookup, all in one batch, each with its index value when the index is a secondary one.
class index_items_reader_t : public ql::reader_t {
 public:
  explicit index_items_reader_t(std::vector<ql::rget_item_t> items) : items_(std::move(items)) {}

  void add_transformation(const ql::transform_spec_t &) override { ADD_FAILURE() << "unexpected transformation"; }
  bool add_stamp(const changefeed_stamp_t &) override { return false; }
  std::optional<ql::active_state_t> get_active_state() override { return std::nullopt; }
  void accumulate(ql::env_t *, ql::eager_acc_t *, const ql::terminal_spec_t &) override { ADD_FAILURE(); }
  void accumulate_all(ql::env_t *, ql::eager_acc_t *) override { ADD_FAILURE(); }
  std::vector<ql::datum_t> next_batch(ql::env_t *, const ql::batchspec_t &) override {
    ADD_FAILURE() << "rows without keys read";
    return {};
  }
  std::vector<ql::rget_item_t> next_item_batch(ql::env_t *, const ql::batchspec_t &) override {
    done_ = true;
    return std::move(items_);
  }
  bool is_done() const override { return done_; }
  ql::changefeed::keyspec_t changefeed_keyspec() const override {
    ADD_FAILURE() << "unexpected changefeed";
    return ql::changefeed::keyspec_t(ql::changefeed::keyspec_t::empty_t(), counted_t<base_table_t>(), "");
  }

 private:
  std::vector<ql::rget_item_t> items_;
  bool done_ = false;
};

// What a subscription was asked for: "<table name> initial=<0|1> offsets states types queue=<size> squash=<datum>
// <keys>" with the keys followed as "range <index or -> <enclosing range of values> <number of transformations>",
// "point <key>" or "limit <n> <range>".
inline std::string print_streamspec(const ql::changefeed::streamspec_t &spec) {
  using ql::changefeed::keyspec_t;
  auto range = [](const keyspec_t::range_t &r) {
    return strprintf("range %s %s %zu", r.sindex ? r.sindex->c_str() : "-",
                     r.datumspec.enclosing_range().print().c_str(), r.transforms.size());
  };
  std::string kind;
  if (const auto *r = std::get_if<keyspec_t::range_t>(&spec.spec)) kind = range(*r);
  if (const auto *p = std::get_if<keyspec_t::point_t>(&spec.spec)) kind = "point " + to_json(p->key);
  if (const auto *l = std::get_if<keyspec_t::limit_t>(&spec.spec)) {
    kind = strprintf("limit %u ", l->limit) + range(l->range);
  }
  if (std::holds_alternative<keyspec_t::empty_t>(spec.spec)) kind = "empty";
  return strprintf("%s initial=%d offsets=%d states=%d types=%d queue=%zu squash=%s %s", spec.table_name.c_str(),
                   spec.maybe_src.has() ? 1 : 0, spec.include_offsets, spec.include_states, spec.include_types,
                   spec.limits.changefeed_queue_size(), to_json(spec.squash).c_str(), kind.c_str());
}

class index_table_t : public memory_table_t {
 public:
  // Records what was asked for; refused as a server without changefeeds refuses unless `feeds` is set, when the
  // feed is a stream of the single row {"feed": <table name>}.
  counted_t<ql::datum_stream_t> subscribe_changes(ql::env_t *, const ql::changefeed::streamspec_t &spec,
                                                  ql::backtrace_id_t bt) override {
    subscriptions.push_back(print_streamspec(spec));
    if (!feeds) {
      ql::raise_datum_exc(ql::base_exc_t::OP_FAILED, "", __FILE__, __LINE__,
                          "Changefeeds are not available on this server yet.");
    }
    std::vector<ql::datum_t> rows = {parse_json("{\"feed\": " + to_json(ql::datum_t(spec.table_name)) + "}")};
    return make_counted<ql::vector_datum_stream_t>(bt, std::move(rows), std::nullopt);
  }

  std::unique_ptr<ql::reader_t> reader_by_index(ql::env_t *, const std::string &index_name, ql::backtrace_id_t bt,
                                                const std::string &table_name, const ql::datumspec_t &datumspec,
                                                sorting_t sorting, read_mode_t mode) override {
    index_reads.push_back({index_name, bt.get(), table_name, sorting, mode, datumspec.enclosing_range().print()});
    const bool primary = index_name == get_pkey();
    std::vector<ql::rget_item_t> items;
    for (auto &[row, value] : entries(index_name, datumspec, sorting)) {
      items.emplace_back(store_key_t(row.get_field(get_pkey().c_str()).print_primary()),
                         primary ? ql::datum_t() : value, row);
    }
    return std::make_unique<index_items_reader_t>(std::move(items));
  }

  counted_t<ql::datum_stream_t> read_by_index(ql::env_t *, const std::string &index_name, ql::backtrace_id_t bt,
                                              const std::string &table_name, const ql::datumspec_t &datumspec,
                                              sorting_t sorting, read_mode_t mode) override {
    index_reads.push_back({index_name, bt.get(), table_name, sorting, mode, datumspec.enclosing_range().print()});
    const bool primary = index_name == get_pkey();
    ql::changefeed::keyspec_t::range_t range{{}, primary ? std::nullopt : std::optional<std::string>(index_name),
                                             sorting, datumspec};
    return make_counted<index_rows_stream_t>(
        entries(index_name, datumspec, sorting),
        ql::changefeed::keyspec_t(std::move(range), counted_t<base_table_t>(this), table_name), bt);
  }

 private:
  // The (row, index value) pairs the datumspec selects, in the sorting's order (ascending when unordered).
  std::vector<std::pair<ql::datum_t, ql::datum_t>> entries(const std::string &index_name,
                                                           const ql::datumspec_t &datumspec, sorting_t sorting) const {
    const bool primary = index_name == get_pkey();
    std::vector<std::pair<ql::datum_t, ql::datum_t>> out;
    for (const auto &[key, row] : rows) {
      const ql::datum_t value = primary ? key : row.get_field(index_name.c_str(), ql::NOTHROW);
      if (!value.has()) continue;
      for (uint64_t n = datumspec.copies_of(value); n > 0; --n) out.emplace_back(row, value);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    if (sorting == sorting_t::DESCENDING) std::reverse(out.begin(), out.end());
    return out;
  }

 public:
  bool feeds = false;
  std::vector<std::string> subscriptions;
};

// A cluster with the database "test" whose table "test.t" is an index table of the rows given (JSON objects).
struct index_cluster_t : public fake_cluster_t {
  explicit index_cluster_t(std::initializer_list<const char *> rows) : t(make_counted<index_table_t>()) {
    dbs["test"] = generate_uuid();
    for (const char *row : rows) t->put(parse_json(row));
    tables["test.t"] = t;
  }
  counted_t<index_table_t> t;
};

// A query answered with a stream's single batch, which ends it.
inline answer_case_t sequence_case(const std::string &term, const std::string &rows, const std::string &optargs = "") {
  return {start_query(term, optargs), {"SUCCESS_SEQUENCE", rows, "", ""}};
}

// A CONTINUE of the query of token 7, answered.
inline answer_t continue_query(ql::query_cache_t *cache) {
  query_params_t params(7, cache, cache->get_outstanding_query_ids(), make_query("[2]"));
  ql::response_t res;
  cond_t never;
  cache->get(&params, &never)->fill_response(&res);
  std::vector<ql::datum_t> data = res.data();
  return {Response::ResponseType_Name(res.type()),
          to_json(ql::datum_t(std::move(data), ql::configured_limits_t::unlimited)), "", ""};
}

}  // namespace test_support
