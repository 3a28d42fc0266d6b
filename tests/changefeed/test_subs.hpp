#pragma once
// Test helper: subscriptions of each kind a feed files, whose documents are "key:old->new" strings of their queued
// changes and which accept every stamp; the range one also records the changes it is handed with the thread it ran
// on.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "changefeed/feed.hpp"
#include "changefeed/feed_subs.hpp"
#include "datum/error.hpp"
#include "query/batchspec.hpp"
#include "query/env.hpp"

namespace changefeed_test {

// The default options: no squash, the default queue size.
struct sub_options_t {
  ql::configured_limits_t limits;
  ql::datum_t squash = ql::datum_t::boolean(false);
  query_context_t *query_context = nullptr;
};

// What a subscription is made with.
inline ql::changefeed::sub_args_t sub_args(ql::changefeed::feed_t *feed, const sub_options_t &o) {
  return ql::changefeed::sub_args_t{o.query_context, auth::user_context_t(), feed, o.limits, o.squash, false, false};
}

// An environment without a context for the subscriptions' transformations.
inline ql::env_t *plain_env() {
  static cond_t never;
  static ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  return &env;
}

// The whole table, by primary key.
inline ql::changefeed::keyspec_t::range_t whole_table() {
  return ql::changefeed::keyspec_t::range_t{{}, std::nullopt, sorting_t::UNORDERED,
                                           ql::datumspec_t(ql::datum_range_t::universe()), std::nullopt};
}

// A subscription of the kind that registers itself with the feed and leaves it when destroyed, but hands out its
// queued changes as strings and takes every stamp.
template <class base_t>
class test_sub_t : public base_t {
 public:
  template <class... extra_t>
  explicit test_sub_t(ql::changefeed::feed_t *feed, const sub_options_t &o, extra_t &&...extra)
      : base_t(sub_args(feed, o), std::forward<extra_t>(extra)...) {}

  // One batch of a reader's batch type.
  std::vector<std::string> batch(ql::batch_type_t type, const signal_t *interruptor,
                                 ql::return_empty_normal_batches_t empty = ql::return_empty_normal_batches_t::NO) {
    ql::batcher_t batcher = ql::batchspec_t::default_for(type).make_batcher();
    std::vector<std::string> out;
    for (const ql::datum_t &d : this->collect_batch(&batcher, empty, interruptor)) {
      out.push_back(d.get_type() == ql::datum_t::R_STR ? d.as_str().to_std() : d.print(quql_version_t::LATEST));
    }
    return out;
  }

  // The error a stopped subscription's reader gets; empty while it works.
  std::string stopped_with() {
    if (this->active())
      return std::string();
    cond_t never;
    try {
      batch(ql::batch_type_t::NORMAL, &never);
    } catch (const ql::base_exc_t &e) {
      return e.what();
    }
    return "no error";
  }

  threadnum_t ran_on = -1;

 protected:
  bool has_el() override { return this->queue()->size() != 0; }
  ql::datum_t take_queued() override {
    const ql::changefeed::change_val_t c = this->take_change();
    const auto side = [](const std::optional<ql::changefeed::indexed_datum_t> &v) {
      return v ? v->val.print(quql_version_t::LATEST) : std::string("-");
    };
    return ql::datum_t((c.pkey.as_string() + ":" + side(c.old_val) + "->" + side(c.new_val)).c_str());
  }
  bool accept_stamp(const uuid_u &, uint64_t) override { return true; }
};

// A point subscription of the string key; the feed files it under the key's primary-key bytes (point_key).
class test_point_sub_t : public test_sub_t<ql::changefeed::point_sub_t> {
 public:
  explicit test_point_sub_t(ql::changefeed::feed_t *feed, const sub_options_t &o = sub_options_t(),
                            const std::string &key = "k")
      : test_sub_t(feed, o, ql::datum_t(key.c_str())) {}
};

inline store_key_t point_key(const std::string &key) { return store_key_t(ql::datum_t(key.c_str()).print_primary()); }

class test_empty_sub_t : public test_sub_t<ql::changefeed::empty_sub_t> {
 public:
  explicit test_empty_sub_t(ql::changefeed::feed_t *feed, const sub_options_t &o = sub_options_t())
      : test_sub_t(feed, o) {}
};

// A range subscription of the whole table that also records each change it is handed as
// "S<server's first byte>:stamp:key".
class test_range_sub_t : public test_sub_t<ql::changefeed::range_sub_t> {
 public:
  explicit test_range_sub_t(ql::changefeed::feed_t *feed, const sub_options_t &o = sub_options_t())
      : test_sub_t(feed, o, plain_env(), whole_table()) {}
  // Leaves the feed before the records go.
  ~test_range_sub_t() override { leave_feed([this]() { feed()->unregister_range_sub(this); }); }
  void apply_change(const uuid_u &server, uint64_t stamp, const ql::changefeed::msg_t::change_t &change) override {
    ran_on = get_thread_id();
    handed.push_back("S" + std::to_string(server.data()[0]) + ":" + std::to_string(stamp) + ":" +
                     change.pkey.as_string());
    const auto side = [](const ql::datum_t &d) {
      return d.has() ? std::optional<ql::changefeed::indexed_datum_t>(ql::changefeed::indexed_datum_t(d, std::nullopt))
                     : std::nullopt;
    };
    queue_change(server, stamp, change.pkey, std::nullopt, side(change.old_val), side(change.new_val));
  }
  std::vector<std::string> handed;
};

}  // namespace changefeed_test
