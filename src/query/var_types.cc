#include "query/var_types.hpp"

#include <utility>

#include "base/archive/stl_types.hpp"
#include "base/containers/printf_buffer.hpp"
#include "datum/serialize_datum.hpp"

namespace ql {

bool function_emits_implicit_variable(const std::vector<var_id_t> &arg_names) {
  return arg_names.size() == 1 && arg_names[0] >= 0;
}

var_visibility_t var_visibility_t::with_func_arg_name_list(const std::vector<var_id_t> &arg_names) const {
  var_visibility_t ret = *this;
  ret.visibles_.insert(arg_names.begin(), arg_names.end());
  if (function_emits_implicit_variable(arg_names)) {
    ++ret.implicit_depth_;
  }
  return ret;
}

void debug_print(printf_buffer_t *buf, const var_visibility_t &v) {
  buf->appendf("var_visibility{implicit_depth=%u, visibles=#{", v.implicit_depth_);
  bool first = true;
  for (var_id_t id : v.visibles_) {
    buf->appendf("%s\nvar_%lli", first ? "" : ", ", static_cast<long long>(id));
    first = false;
  }
  buf->appendf("}}");
}

var_scope_t var_scope_t::with_func_arg_list(const std::vector<var_id_t> &arg_names,
                                            const std::vector<datum_t> &arg_values) const {
  r_sanity_check(arg_names.size() == arg_values.size());
  var_scope_t ret = *this;
  if (function_emits_implicit_variable(arg_names)) {
    if (ret.implicit_depth_ == 0) {
      ret.maybe_implicit_ = arg_values[0];
    } else {
      ret.maybe_implicit_.reset();
    }
    ++ret.implicit_depth_;
  }
  for (size_t i = 0; i < arg_names.size(); ++i) {
    r_sanity_check(arg_values[i].has());
    ret.vars_.emplace(arg_names[i], arg_values[i]);
  }
  return ret;
}

// The checks below name the fields by the names of the scope's data, which is what their failures report.

var_scope_t var_scope_t::filtered_by_captures(const var_captures_t &captures) const {
  const std::map<var_id_t, datum_t> &vars = vars_;
  const uint32_t implicit_depth = implicit_depth_;
  var_scope_t ret;
  ret.implicit_depth_ = implicit_depth;
  for (var_id_t id : captures.captured_vars) {
    auto vars_it = vars.find(id);
    r_sanity_check(vars_it != vars.end());
    ret.vars_.insert(ret.vars_.end(), *vars_it);
  }
  if (captures.captures_implicit) {
    r_sanity_check(implicit_depth == 1);
    ret.maybe_implicit_ = maybe_implicit_;
  }
  return ret;
}

var_visibility_t var_scope_t::compute_visibility() const {
  var_visibility_t ret;
  for (const auto &entry : vars_) {
    ret.visibles_.insert(ret.visibles_.end(), entry.first);
  }
  ret.implicit_depth_ = implicit_depth_;
  return ret;
}

datum_t var_scope_t::lookup_var(var_id_t id) const {
  const std::map<var_id_t, datum_t> &vars = vars_;
  auto it = vars.find(id);
  r_sanity_check(it != vars.end());
  return it->second;
}

datum_t var_scope_t::lookup_implicit() const {
  const uint32_t implicit_depth = implicit_depth_;
  const datum_t &maybe_implicit = maybe_implicit_;
  r_sanity_check(implicit_depth == 1 && maybe_implicit.has());
  return maybe_implicit;
}

std::string var_scope_t::print() const {
  std::string ret = "[";
  if (implicit_depth_ == 0) {
    ret += "(no implicit)";
  } else if (implicit_depth_ == 1) {
    ret += "implicit: ";
    ret += maybe_implicit_.has() ? maybe_implicit_.print(quql_version_t::LATEST) : "(not stored)";
  } else {
    ret += "(multiple implicits)";
  }
  for (const auto &entry : vars_) {
    ret += strprintf(", %lli: ", static_cast<long long>(entry.first));
    ret += entry.second.print(quql_version_t::LATEST);
  }
  return ret + "]";
}

void serialize_var_scope(write_message_t *wm, const var_scope_t &scope) {
  serialize_varint_uint64(wm, scope.vars_.size());
  for (const auto &entry : scope.vars_) {
    serialize<cluster_version_t::CLUSTER>(wm, entry.first);
    datum_serialize(wm, entry.second, datum_serialization_check_t::REUSE_BUFFERS);
  }
  serialize<cluster_version_t::CLUSTER>(wm, scope.implicit_depth_);
  if (scope.implicit_depth_ == 1) {
    const bool has = scope.maybe_implicit_.has();
    serialize<cluster_version_t::CLUSTER>(wm, has);
    if (has) {
      datum_serialize(wm, scope.maybe_implicit_, datum_serialization_check_t::REUSE_BUFFERS);
    }
  }
}

namespace {

// Scopes hold set values only: an empty datum would reach the evaluation of a variable, which cannot make a value of
// it.
archive_result_t deserialize_set_datum(read_stream_t *s, datum_t *value) {
  const archive_result_t res = datum_deserialize(s, value);
  if (res == archive_result_t::SUCCESS && !value->has()) {
    return archive_result_t::RANGE_ERROR;
  }
  return res;
}

}  // namespace

archive_result_t deserialize_var_scope(read_stream_t *s, var_scope_t *scope) {
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS)
    return res;
  std::map<var_id_t, datum_t> vars;
  for (uint64_t i = 0; i < count; ++i) {
    var_id_t id;
    res = deserialize<cluster_version_t::CLUSTER>(s, &id);
    if (res != archive_result_t::SUCCESS)
      return res;
    datum_t value;
    res = deserialize_set_datum(s, &value);
    if (res != archive_result_t::SUCCESS)
      return res;
    // A repeated id keeps its first value.
    vars.emplace(id, std::move(value));
  }
  uint32_t implicit_depth;
  res = deserialize<cluster_version_t::CLUSTER>(s, &implicit_depth);
  if (res != archive_result_t::SUCCESS)
    return res;
  datum_t maybe_implicit;
  if (implicit_depth == 1) {
    bool has;
    res = deserialize<cluster_version_t::CLUSTER>(s, &has);
    if (res != archive_result_t::SUCCESS)
      return res;
    if (has) {
      res = deserialize_set_datum(s, &maybe_implicit);
      if (res != archive_result_t::SUCCESS)
        return res;
    }
  }
  scope->vars_ = std::move(vars);
  scope->implicit_depth_ = implicit_depth;
  scope->maybe_implicit_ = std::move(maybe_implicit);
  return archive_result_t::SUCCESS;
}

}  // namespace ql
