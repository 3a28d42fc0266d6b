#pragma once
// Helpers of the stream tests: a stream that hands out scripted batches (and can stand for a changefeed or an
// endless source), functions of several arguments computed here, transformations built from them, and the texts of
// batches.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/counted.hpp"
#include "query/array_datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "query/eager_datum_stream.hpp"
#include "query/func_test_util.hpp"
#include "query/val.hpp"
#include "query/wire_func.hpp"
#include "query/wire_func_wrappers.hpp"

namespace test_support {

// The batches a scripted stream hands out, and what it was asked.
struct stream_script_t {
  std::deque<std::vector<ql::datum_t>> batches;
  ql::feed_type_t feed = ql::feed_type_t::not_feed;
  bool infinite = false;
  // A datum error (QUERY_LOGIC "scripted failure") raised instead of the batch with this 0-based number.
  std::optional<size_t> fail_at;
  std::vector<ql::batch_type_t> batch_types;
  std::vector<int64_t> max_els;
};

// Hands out the script's batches one per read, whatever the batch settings; exhausted once they are all out
// (a changefeed or an endless stream never is).
class script_stream_t : public ql::eager_datum_stream_t {
 public:
  explicit script_stream_t(stream_script_t *script, ql::backtrace_id_t bt = ql::backtrace_id_t(4))
      : eager_datum_stream_t(bt), script_(script) {}

  bool is_array() const override { return false; }
  bool is_exhausted() const override {
    return script_->feed == ql::feed_type_t::not_feed && !script_->infinite && script_->batches.empty() &&
           batch_cache_exhausted();
  }
  ql::feed_type_t cfeed_type() const override { return script_->feed; }
  bool is_infinite() const override { return script_->infinite || script_->feed != ql::feed_type_t::not_feed; }

 private:
  std::vector<ql::datum_t> next_raw_batch(ql::env_t *, const ql::batchspec_t &batchspec) override {
    script_->batch_types.push_back(batchspec.get_batch_type());
    script_->max_els.push_back(batchspec.get_max_els());
    if (script_->fail_at == script_->batch_types.size() - 1)
      ql::raise_datum_exc(ql::base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "scripted failure");
    if (script_->batches.empty())
      return {};
    std::vector<ql::datum_t> batch = std::move(script_->batches.front());
    script_->batches.pop_front();
    return batch;
  }

  stream_script_t *script_;
};

// The elements of a JSON array, as a batch.
inline std::vector<ql::datum_t> rows_of(const std::string &json) {
  const ql::datum_t array = parse_json(json);
  std::vector<ql::datum_t> rows;
  for (size_t i = 0; i < array.arr_size(); ++i) rows.push_back(array.get(i));
  return rows;
}

inline counted_t<ql::datum_stream_t> array_stream(const std::string &json,
                                                  ql::backtrace_id_t bt = ql::backtrace_id_t(1)) {
  return make_counted<ql::array_datum_stream_t>(parse_json(json), bt);
}

// A batch as a JSON array.
inline std::string text_of(const std::vector<ql::datum_t> &batch) {
  std::string out = "[";
  for (const ql::datum_t &d : batch) out += (out.size() > 1 ? "," : "") + to_json(d);
  return out + "]";
}

// Every element of the stream, read in batches of the settings until an empty one, as a JSON array.
inline std::string read_all(ql::datum_stream_t *s, ql::env_t *env, const ql::batchspec_t &spec) {
  std::vector<ql::datum_t> all;
  for (std::vector<ql::datum_t> b = s->next_batch(env, spec); !b.empty(); b = s->next_batch(env, spec)) {
    all.insert(all.end(), b.begin(), b.end());
  }
  return text_of(all);
}

// A function of all its arguments, computed here.
class args_func_t : public test_func_t {
 public:
  explicit args_func_t(std::function<ql::datum_t(const std::vector<ql::datum_t> &)> body)
      : test_func_t(ql::backtrace_id_t(6)), body_(std::move(body)) {}

  std::unique_ptr<ql::val_t> call(ql::env_t *, const std::vector<ql::datum_t> &args, ql::eval_flags_t) const override {
    return std::make_unique<ql::val_t>(body_(args), backtrace());
  }

 private:
  std::function<ql::datum_t(const std::vector<ql::datum_t> &)> body_;
};

inline counted_t<const ql::func_t> args_func(std::function<ql::datum_t(const std::vector<ql::datum_t> &)> body) {
  return make_counted<args_func_t>(std::move(body));
}

inline ql::transform_spec_t map_of(counted_t<const ql::func_t> f) { return ql::map_wire_func_t(std::move(f)); }
inline ql::transform_spec_t filter_of(counted_t<const ql::func_t> f) {
  return ql::filter_wire_func_t(ql::wire_func_t(std::move(f)), std::nullopt);
}
inline ql::transform_spec_t group_of(counted_t<const ql::func_t> f) {
  return ql::group_wire_func_t({std::move(f)}, false, false);
}

}  // namespace test_support
