#pragma once
// Functions as they travel to the servers that hold a table's shards and as secondary-index definitions store them:
// a handle of a compiled function, written in the current form and read back, its body compiled again, from the
// forms of every cluster version since 2. A handle may hold the bytes of the current form instead, compiled when the
// function is first asked for. The functions of a query language function are written as the JSON text
// of its body (versions 7 and 8) and were written as the query protocol's `Term` message before.

#include <memory>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/containers/counted.hpp"
#include "datum/backtrace_id.hpp"
#include "query/func.hpp"
#include "query/raw_term.hpp"
#include "query/var_types.hpp"

namespace ql {

class wire_func_t {
 public:
  // Empty.
  wire_func_t() = default;
  // The function must be there.
  explicit wire_func_t(counted_t<const func_t> func);
  // The term compiled as the body of a function of those parameters, with nothing else visible and nothing captured.
  wire_func_t(const raw_term_t &body, const std::vector<var_id_t> &arg_names);
  // The function of bytes of the current form that read_wire_func_uncompiled accepted (or serialize_wire_func
  // wrote), compiled when first asked for.
  explicit wire_func_t(std::shared_ptr<const std::vector<char>> wire);

  bool has() const { return wire_ != nullptr || func_.has(); }
  // Both need a function; a function held as bytes is compiled by the first call, on the calling thread, a failure
  // to compile its body a query error.
  const counted_t<const func_t> &get_func() const;
  backtrace_id_t get_bt() const;
  bool is_simple_selector() const { return get_func()->is_simple_selector(); }

  // Fits a copy for another thread of this process: a function compiled here is kept as the bytes of its wire form
  // instead, to be compiled there when first asked for, as one read from a message is (a compiled function belongs
  // to the query that compiled it).
  void prepare_for_another_thread();

 private:
  friend void serialize_wire_func(write_message_t *wm, const wire_func_t &wf);
  friend archive_result_t deserialize_wire_func(cluster_version_t version, read_stream_t *s, wire_func_t *wf);

  // The compiled function, or, until it is first asked for, none beside the bytes of its wire form. A copy made
  // before then compiles on its own.
  mutable counted_t<const func_t> func_;
  std::shared_ptr<const std::vector<char>> wire_;
};

// The current form; the function must be there. Reading, in the form of the version: a failure to compile the body
// is a query error thrown, every other failure a result; the target keeps its function unless the read succeeds.
void serialize_wire_func(write_message_t *wm, const wire_func_t &wf);
archive_result_t deserialize_wire_func(cluster_version_t version, read_stream_t *s, wire_func_t *wf);

ARCHIVE_READ_BY_VERSION(wire_func_t, serialize_wire_func, deserialize_wire_func)

// The bytes serialize_wire_func writes.
std::vector<char> wire_func_bytes(const wire_func_t &wf);

// A function of the current form read and checked as deserialize_wire_func reads it, but not compiled: on success
// `bytes` holds what was read, for compile_wire_func to compile when the function is first needed.
archive_result_t read_wire_func_uncompiled(read_stream_t *s, std::vector<char> *bytes);
// The function of bytes that read_wire_func_uncompiled accepted; a failure to compile its body is a query error.
counted_t<const func_t> compile_wire_func(const std::vector<char> &bytes);

}  // namespace ql
