#pragma once
// Test helper: changefeeds on a system-table backend as a query opens them (the whole table, or any key kind), their
// documents as a reader gets them now or waiting for them, the error a feed ended with, and waiting for a condition.

#include <functional>
#include <string>
#include <vector>

#include "changefeed/artificial_table/backend.hpp"
#include "changefeed/test_subs.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"

namespace system_feeds_test {

using ql::datum_t;
using test_support::parse_json;
using test_support::to_json;

inline const char *const aborted = "Changefeed aborted (unavailable).";

inline ql::changefeed::streamspec_t spec_of(ql::changefeed::keyspec_t::spec_t keys, bool initial, bool states) {
  counted_t<ql::datum_stream_t> src;
  if (initial)
    src = ql::as_datum_stream(parse_json("[]"), ql::backtrace_id_t::empty());
  return ql::changefeed::streamspec_t{src,   "t",   false, states, false, ql::configured_limits_t(),
                                      datum_t::boolean(false), std::move(keys), ql::backtrace_id_t::empty()};
}

// The error of a feed the backend refuses; empty when it opens one.
inline std::string refusal(artificial_table_backend_t *backend, const ql::changefeed::keyspec_t::spec_t &keys,
                    bool initial = false, bool states = false, counted_t<ql::datum_stream_t> *stream_out = nullptr) {
  cond_t never;
  counted_t<ql::datum_stream_t> stream;
  admin_err_t error;
  if (!backend->read_changes(changefeed_test::plain_env(), spec_of(keys, initial, states),
                             ql::backtrace_id_t::empty(), &never, &stream, &error))
    return error.msg;
  if (stream_out != nullptr)
    *stream_out = stream;
  return std::string();
}

// A feed of the whole table.
inline counted_t<ql::datum_stream_t> open_feed(artificial_table_backend_t *backend, bool initial = false, bool states = false) {
  counted_t<ql::datum_stream_t> stream;
  EXPECT_EQ("", refusal(backend, changefeed_test::whole_table(), initial, states, &stream));
  return stream;
}

// The documents the feed has now.
inline std::vector<std::string> now(const counted_t<ql::datum_stream_t> &stream) {
  std::vector<std::string> docs;
  const ql::batchspec_t first = ql::batchspec_t::default_for(ql::batch_type_t::NORMAL_FIRST);
  for (const datum_t &d : stream->next_batch(changefeed_test::plain_env(), first)) docs.push_back(to_json(d));
  return docs;
}

// The next `count` documents, waiting up to five seconds for them; fewer when they don't come.
inline std::vector<std::string> next(const counted_t<ql::datum_stream_t> &stream, size_t count = 1) {
  signal_timer_t timeout(5000);
  ql::env_t env(&timeout, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  std::vector<std::string> docs;
  try {
    while (docs.size() < count) {
      for (const datum_t &d : stream->next_batch(&env, ql::batchspec_t::default_for(ql::batch_type_t::NORMAL)))
        docs.push_back(to_json(d));
    }
  } catch (const interrupted_exc_t &) {
  }
  return docs;
}

inline void nap(int64_t ms) {
  cond_t never;
  sleep_interruptible(ms, &never);
}

// The error the feed ends with; empty when it goes on.
inline std::string ended_with(const counted_t<ql::datum_stream_t> &stream) {
  try {
    now(stream);
  } catch (const ql::base_exc_t &e) {
    return e.what();
  }
  return std::string();
}

inline bool eventually(const std::function<bool()> &holds) {
  for (int i = 0; i < 100; ++i) {
    if (holds())
      return true;
    nap(50);
  }
  return holds();
}

}  // namespace system_feeds_test
