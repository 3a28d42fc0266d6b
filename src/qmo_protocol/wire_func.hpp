#pragma once
// Functions as they travel to the servers that hold a table's shards and as secondary-index definitions store them:
// a handle of a compiled function, written in the current form and read back, its body compiled again, from the
// forms of every cluster version since 2. The functions of a query language function are written as the JSON text
// of its body (versions 7 and 8) and were written as the query protocol's `Term` message before.

#include <vector>

#include "containers/archive/archive.hpp"
#include "containers/counted.hpp"
#include "qmo_protocol/backtrace_id.hpp"
#include "qmo_protocol/func.hpp"
#include "qmo_protocol/raw_term.hpp"
#include "qmo_protocol/var_types.hpp"

namespace ql {

class wire_func_t {
 public:
  // Empty.
  wire_func_t() = default;
  // The function must be there.
  explicit wire_func_t(counted_t<const func_t> func);
  // The term compiled as the body of a function of those parameters, with nothing else visible and nothing captured.
  wire_func_t(const raw_term_t &body, const std::vector<var_id_t> &arg_names);

  bool has() const { return func_.has(); }
  // Both need a function.
  const counted_t<const func_t> &get_func() const;
  backtrace_id_t get_bt() const;
  bool is_simple_selector() const { return get_func()->is_simple_selector(); }

 private:
  friend void serialize_wire_func(write_message_t *wm, const wire_func_t &wf);
  friend archive_result_t deserialize_wire_func(cluster_version_t version, read_stream_t *s, wire_func_t *wf);

  counted_t<const func_t> func_;
};

// The current form; the function must be there. Reading, in the form of the version: a failure to compile the body
// is a query error thrown, every other failure a result; the target keeps its function unless the read succeeds.
void serialize_wire_func(write_message_t *wm, const wire_func_t &wf);
archive_result_t deserialize_wire_func(cluster_version_t version, read_stream_t *s, wire_func_t *wf);

template <cluster_version_t W>
void serialize(write_message_t *wm, const wire_func_t &wf) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_wire_func(wm, wf);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, wire_func_t *wf) {
  return deserialize_wire_func(W, s, wf);
}

}  // namespace ql
