#include "query/wire_func.hpp"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>

#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "base/archive/vector_stream.hpp"
#include "base/errors.hpp"
#include "query/compile_scope.hpp"
#include "query/js_func.hpp"
#include "query/term_registry.hpp"
#include "query/term_storage.hpp"
#include "query/term_wire.hpp"

namespace ql {

namespace {

enum class wire_func_kind_t : uint8_t { QUQL = 0, JS = 1 };

class wire_func_serialization_visitor_t : public func_visitor_t {
 public:
  explicit wire_func_serialization_visitor_t(write_message_t *wm) : wm_(wm) {}

  void on_quql_func(const quql_func_t *func) override {
    serialize_universal(wm_, static_cast<uint8_t>(wire_func_kind_t::QUQL));
    serialize_var_scope(wm_, func->get_captured_scope());
    serialize_varint_uint64(wm_, func->get_arg_names().size());
    for (const var_id_t id : func->get_arg_names()) {
      serialize_universal(wm_, id);
    }
    write_term_wire(wm_, func->get_body()->get_src());
    serialize_universal(wm_, func->backtrace().get());
  }

  void on_js_func(const js_func_t *func) override {
    serialize_universal(wm_, static_cast<uint8_t>(wire_func_kind_t::JS));
    archive_internal::serialize_string(wm_, func->get_source());
    serialize_universal(wm_, func->get_timeout_ms());
    serialize_universal(wm_, func->backtrace().get());
  }

 private:
  write_message_t *wm_;
};

// Versions up to 2.0 wrote a position as a `Backtrace` message; it is passed over unread, as no position of theirs
// means anything now. The bytes are read in pieces, so a length that never arrives costs no memory.
archive_result_t skip_legacy_backtrace(read_stream_t *s) {
  int32_t length;
  archive_result_t res = deserialize_universal(s, &length);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  if (length < 0) {
    return archive_result_t::RANGE_ERROR;
  }
  char piece[4096];
  for (int64_t left = length; left > 0;) {
    const int64_t n = std::min<int64_t>(left, sizeof(piece));
    if (force_read(s, piece, n) != n) {
      return archive_result_t::SOCK_ERROR;
    }
    left -= n;
  }
  return archive_result_t::SUCCESS;
}

bool legacy_backtrace(cluster_version_t version) { return version <= cluster_version_t::v2_0; }
bool legacy_body(cluster_version_t version) { return version <= cluster_version_t::v2_1; }

// The position field of the version: the id, or 0 where a `Backtrace` message stands.
archive_result_t read_backtrace(cluster_version_t version, read_stream_t *s, backtrace_id_t *bt) {
  if (legacy_backtrace(version)) {
    *bt = backtrace_id_t::empty();
    return skip_legacy_backtrace(s);
  }
  uint32_t id;
  const archive_result_t res = deserialize_universal(s, &id);
  if (res == archive_result_t::SUCCESS) {
    *bt = backtrace_id_t(id);
  }
  return res;
}

archive_result_t read_js_func(cluster_version_t version, read_stream_t *s, counted_t<const func_t> *out) {
  std::string source;
  archive_result_t res = archive_internal::deserialize_string(s, &source);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  uint64_t timeout_ms;
  res = deserialize_universal(s, &timeout_ms);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  backtrace_id_t bt = backtrace_id_t::empty();
  res = read_backtrace(version, s, &bt);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  *out = make_counted<const js_func_t>(std::move(source), timeout_ms, bt);
  return archive_result_t::SUCCESS;
}

// A function's parts as they were read, before its body is compiled.
struct quql_func_parts_t {
  var_scope_t scope;
  std::vector<var_id_t> arg_names;
  std::unique_ptr<wire_term_storage_t> body;
};

archive_result_t read_quql_func_parts(cluster_version_t version, read_stream_t *s, quql_func_parts_t *parts) {
  archive_result_t res = deserialize_var_scope(s, &parts->scope);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  uint64_t count;
  res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  for (uint64_t i = 0; i < count; ++i) {
    var_id_t id;
    res = deserialize_universal(s, &id);
    if (res != archive_result_t::SUCCESS) {
      return res;
    }
    parts->arg_names.push_back(id);
  }
  res = legacy_body(version) ? read_term_wire_legacy(s, &parts->body) : read_term_wire(s, &parts->body);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // Read but not used: the function's position is its body's.
  backtrace_id_t unused_bt = backtrace_id_t::empty();
  return read_backtrace(version, s, &unused_bt);
}

archive_result_t read_quql_func(cluster_version_t version, read_stream_t *s, counted_t<const func_t> *out) {
  quql_func_parts_t parts;
  const archive_result_t res = read_quql_func_parts(version, s, &parts);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  compile_scope_t compile_scope(parts.scope.compute_visibility().with_func_arg_name_list(parts.arg_names));
  counted_t<const term_t> compiled = compile_term_tree(&compile_scope, parts.body->root_term());
  const backtrace_id_t bt = compiled->backtrace();
  *out = make_counted<const quql_func_t>(std::move(parts.body), bt, std::move(parts.scope), std::move(parts.arg_names),
                                         std::move(compiled));
  return archive_result_t::SUCCESS;
}

// Passes the bytes of another stream through, keeping a copy of each.
class recording_read_stream_t : public read_stream_t {
 public:
  recording_read_stream_t(read_stream_t *source, std::vector<char> *record) : source_(source), record_(record) {}
  int64_t read(void *p, int64_t n) override {
    const int64_t got = source_->read(p, n);
    if (got > 0) {
      record_->insert(record_->end(), static_cast<const char *>(p), static_cast<const char *>(p) + got);
    }
    return got;
  }

 private:
  read_stream_t *source_;
  std::vector<char> *record_;
};

}  // namespace

archive_result_t read_wire_func_uncompiled(read_stream_t *s, std::vector<char> *bytes) {
  std::vector<char> record;
  recording_read_stream_t recording(s, &record);
  uint8_t kind;
  archive_result_t res = deserialize_universal(&recording, &kind);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  switch (kind) {
    case static_cast<uint8_t>(wire_func_kind_t::QUQL): {
      quql_func_parts_t parts;
      res = read_quql_func_parts(cluster_version_t::CLUSTER, &recording, &parts);
      break;
    }
    case static_cast<uint8_t>(wire_func_kind_t::JS): {
      counted_t<const func_t> unused;
      res = read_js_func(cluster_version_t::CLUSTER, &recording, &unused);
      break;
    }
    default:
      return archive_result_t::RANGE_ERROR;
  }
  if (res == archive_result_t::SUCCESS) {
    *bytes = std::move(record);
  }
  return res;
}

counted_t<const func_t> compile_wire_func(const std::vector<char> &bytes) {
  vector_read_stream_t stream{std::vector<char>(bytes)};
  wire_func_t func;
  const archive_result_t res = deserialize_wire_func(cluster_version_t::CLUSTER, &stream, &func);
  r_sanity_check(res == archive_result_t::SUCCESS);
  return func.get_func();
}

wire_func_t::wire_func_t(counted_t<const func_t> func) : func_(std::move(func)) { r_sanity_check(func_.has()); }

wire_func_t::wire_func_t(std::shared_ptr<const std::vector<char>> wire) : wire_(std::move(wire)) {
  r_sanity_check(wire_ != nullptr);
}

wire_func_t::wire_func_t(const raw_term_t &body, const std::vector<var_id_t> &arg_names) {
  compile_scope_t scope(var_visibility_t().with_func_arg_name_list(arg_names));
  counted_t<const term_t> compiled = compile_term_tree(&scope, body);
  const backtrace_id_t bt = compiled->backtrace();
  func_ = make_counted<const quql_func_t>(bt, var_scope_t(), arg_names, std::move(compiled));
}

const counted_t<const func_t> &wire_func_t::get_func() const {
  if (!func_.has()) {
    const wire_func_t &func = *this;
    r_sanity_check(func.has());
    func_ = compile_wire_func(*wire_);
  }
  return func_;
}

void wire_func_t::prepare_for_another_thread() {
  if (!func_.has())
    return;
  if (wire_ == nullptr)
    wire_ = std::make_shared<const std::vector<char>>(wire_func_bytes(*this));
  func_.reset();
}

backtrace_id_t wire_func_t::get_bt() const { return get_func()->backtrace(); }

void serialize_wire_func(write_message_t *wm, const wire_func_t &wf) {
  if (wf.wire_ != nullptr) {
    wm->append(wf.wire_->data(), static_cast<int64_t>(wf.wire_->size()));
    return;
  }
  r_sanity_check(wf.func_.has());
  wire_func_serialization_visitor_t visitor(wm);
  wf.func_->visit(&visitor);
}

archive_result_t deserialize_wire_func(cluster_version_t version, read_stream_t *s, wire_func_t *wf) {
  uint8_t kind;
  archive_result_t res = deserialize_universal(s, &kind);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  counted_t<const func_t> func;
  switch (kind) {
    case static_cast<uint8_t>(wire_func_kind_t::QUQL):
      res = read_quql_func(version, s, &func);
      break;
    case static_cast<uint8_t>(wire_func_kind_t::JS):
      res = read_js_func(version, s, &func);
      break;
    default:
      return archive_result_t::RANGE_ERROR;
  }
  if (res == archive_result_t::SUCCESS) {
    wf->func_ = std::move(func);
    wf->wire_.reset();
  }
  return res;
}

std::vector<char> wire_func_bytes(const wire_func_t &wf) {
  write_message_t wm;
  serialize_wire_func(&wm, wf);
  vector_stream_t stream;
  const int res = send_write_message(&stream, &wm);
  guarantee(res == 0);
  return stream.vector();
}

}  // namespace ql
