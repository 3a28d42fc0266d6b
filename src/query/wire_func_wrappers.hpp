#pragma once
// The functions that range reads carry to the shards: the transforms (map, group, filter, concat-map, distinct,
// zip) and terminals (count, sum, average, minimum, maximum, reduce), each a small value written field by field in
// every cluster version's form. A wrapper read from the wire has position 0 where its position is not written.

#include <stdint.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "query/wire_func.hpp"

namespace ql {

// A transform or terminal of one function.
template <class tag_t>
class single_wire_func_t {
 public:
  single_wire_func_t() = default;
  explicit single_wire_func_t(wire_func_t func) : func_(std::move(func)) {}
  explicit single_wire_func_t(counted_t<const func_t> func) : func_(std::move(func)) {}

  const wire_func_t &get_wire_func() const { return func_; }
  const counted_t<const func_t> &compile_wire_func() const { return func_.get_func(); }

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const single_wire_func_t &x) {
    serialize<W>(wm, x.func_);
  }
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, single_wire_func_t *x) {
    return deserialize<W>(s, &x->func_);
  }

 private:
  wire_func_t func_;
};

struct map_func_tag_t {};
struct concatmap_func_tag_t {};
struct reduce_func_tag_t {};
typedef single_wire_func_t<map_func_tag_t> map_wire_func_t;
typedef single_wire_func_t<reduce_func_tag_t> reduce_wire_func_t;

// A concat-map, with what its maker tells of the function's results: 0 for any sequence (the concat_map term), 1
// for at most the one value of a row, none where it lacks what the function reads. A changefeed accepts only the
// latter, whose effect on one changed row is known. The hint stays where it was made: only the function is written.
class concatmap_wire_func_t : public single_wire_func_t<concatmap_func_tag_t> {
 public:
  concatmap_wire_func_t() = default;
  explicit concatmap_wire_func_t(wire_func_t func, uint32_t result_hint = 0)
      : single_wire_func_t(std::move(func)), result_hint_(result_hint) {}
  explicit concatmap_wire_func_t(counted_t<const func_t> func, uint32_t result_hint = 0)
      : single_wire_func_t(std::move(func)), result_hint_(result_hint) {}

  uint32_t result_hint() const { return result_hint_; }

 private:
  uint32_t result_hint_ = 0;
};

// A predicate and the function that decides for rows lacking what the predicate reads.
class filter_wire_func_t {
 public:
  filter_wire_func_t() = default;
  filter_wire_func_t(wire_func_t filter_func, std::optional<wire_func_t> default_filter_val)
      : filter_func_(std::move(filter_func)), default_filter_val_(std::move(default_filter_val)) {}

  const wire_func_t &get_filter_func() const { return filter_func_; }
  const std::optional<wire_func_t> &get_default_filter_val() const { return default_filter_val_; }
  // The default's function, or an empty handle.
  counted_t<const func_t> compile_default() const {
    return default_filter_val_ ? default_filter_val_->get_func() : counted_t<const func_t>();
  }

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const filter_wire_func_t &x) {
    serialize<W>(wm, x.filter_func_);
    serialize<W>(wm, x.default_filter_val_);
  }
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, filter_wire_func_t *x) {
    const archive_result_t res = deserialize<W>(s, &x->filter_func_);
    if (res != archive_result_t::SUCCESS) {
      return res;
    }
    return deserialize<W>(s, &x->default_filter_val_);
  }

 private:
  wire_func_t filter_func_;
  std::optional<wire_func_t> default_filter_val_;
};

// The grouping functions, whether the index of a row is added, and whether a function's array value puts a row in
// several groups.
class group_wire_func_t {
 public:
  group_wire_func_t() : append_index_(false), multi_(false), bt_(backtrace_id_t::empty()) {}
  group_wire_func_t(const std::vector<counted_t<const func_t>> &funcs, bool append_index, bool multi);

  // Each function must be there.
  std::vector<counted_t<const func_t>> compile_funcs() const;
  bool should_append_index() const { return append_index_; }
  bool is_multi() const { return multi_; }
  backtrace_id_t get_bt() const { return bt_; }

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const group_wire_func_t &x) {
    serialize<W>(wm, x.funcs_);
    serialize<W>(wm, x.append_index_);
    serialize<W>(wm, x.multi_);
    serialize_universal(wm, x.bt_.get());
  }
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, group_wire_func_t *x) {
    archive_result_t res = deserialize<W>(s, &x->funcs_);
    if (res == archive_result_t::SUCCESS) res = deserialize<W>(s, &x->append_index_);
    if (res == archive_result_t::SUCCESS) res = deserialize<W>(s, &x->multi_);
    if (res != archive_result_t::SUCCESS) {
      return res;
    }
    uint32_t bt;
    res = deserialize_universal(s, &bt);
    if (res == archive_result_t::SUCCESS) {
      x->bt_ = backtrace_id_t(bt);
    }
    return res;
  }

 private:
  std::vector<wire_func_t> funcs_;
  bool append_index_;
  bool multi_;
  backtrace_id_t bt_;
};

class distinct_wire_func_t {
 public:
  distinct_wire_func_t() : by_index_(false) {}
  explicit distinct_wire_func_t(bool by_index) : by_index_(by_index) {}

  bool use_index() const { return by_index_; }

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const distinct_wire_func_t &x) {
    serialize<W>(wm, x.by_index_);
  }
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, distinct_wire_func_t *x) {
    return deserialize<W>(s, &x->by_index_);
  }

 private:
  bool by_index_;
};

// A transform or terminal without a function: nothing is written.
template <class tag_t>
class empty_wire_func_t {
 public:
  template <cluster_version_t W>
  friend void serialize(write_message_t *, const empty_wire_func_t &) {}
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *, empty_wire_func_t *) {
    return archive_result_t::SUCCESS;
  }
};

struct zip_func_tag_t {};
struct count_func_tag_t {};
typedef empty_wire_func_t<zip_func_tag_t> zip_wire_func_t;
typedef empty_wire_func_t<count_func_tag_t> count_wire_func_t;

// A terminal over the rows themselves or over a function of them, with the position its errors are reported at,
// which is not written.
template <class tag_t>
class terminal_wire_func_t {
 public:
  terminal_wire_func_t() : bt_(backtrace_id_t::empty()) {}
  // `func` may be empty.
  terminal_wire_func_t(const counted_t<const func_t> &func, backtrace_id_t bt)
      : func_(func.has() ? wire_func_t(func) : wire_func_t()), bt_(bt) {}

  // The function, or an empty handle.
  counted_t<const func_t> compile_wire_func_or_null() const {
    return func_.has() ? func_.get_func() : counted_t<const func_t>();
  }
  backtrace_id_t get_bt() const { return bt_; }

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const terminal_wire_func_t &x) {
    serialize<W>(wm, x.func_.has());
    if (x.func_.has()) {
      serialize<W>(wm, x.func_);
    }
  }
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, terminal_wire_func_t *x) {
    bool present;
    const archive_result_t res = deserialize<W>(s, &present);
    if (res != archive_result_t::SUCCESS) {
      return res;
    }
    x->bt_ = backtrace_id_t::empty();
    if (!present) {
      x->func_ = wire_func_t();
      return archive_result_t::SUCCESS;
    }
    return deserialize<W>(s, &x->func_);
  }

 private:
  wire_func_t func_;
  backtrace_id_t bt_;
};

struct sum_func_tag_t {};
struct avg_func_tag_t {};
struct min_func_tag_t {};
struct max_func_tag_t {};
typedef terminal_wire_func_t<sum_func_tag_t> sum_wire_func_t;
typedef terminal_wire_func_t<avg_func_tag_t> avg_wire_func_t;
typedef terminal_wire_func_t<min_func_tag_t> min_wire_func_t;
typedef terminal_wire_func_t<max_func_tag_t> max_wire_func_t;

}  // namespace ql
