#pragma once
// Variables of query-language functions: what a term being compiled may refer to (the visibility), the values a
// function has captured from the functions around it (the scope, which travels with the function to other servers
// and into stored index functions), and what a function body uses (the captures). A one-parameter function also
// makes its argument available as the implicit variable; it is usable only directly inside one such function.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/archive/archive.hpp"
#include "datum/datum.hpp"

class printf_buffer_t;

namespace ql {

// Clients number their variables from 0 upward; functions the server builds itself use -1 - k.
typedef int64_t var_id_t;

// Whether a function with these parameters makes its argument the implicit variable: exactly one parameter, whose
// id is not negative.
bool function_emits_implicit_variable(const std::vector<var_id_t> &arg_names);

class var_visibility_t {
 public:
  var_visibility_t() : implicit_depth_(0) {}

  // The visibility inside a function with these parameters.
  var_visibility_t with_func_arg_name_list(const std::vector<var_id_t> &arg_names) const;

  bool contains_var(var_id_t id) const { return visibles_.count(id) != 0; }
  // At depth 0 there is no implicit variable, above 1 it would be ambiguous.
  bool implicit_is_accessible() const { return implicit_depth_ == 1; }
  uint32_t implicit_depth() const { return implicit_depth_; }

 private:
  friend class var_scope_t;
  friend void debug_print(printf_buffer_t *buf, const var_visibility_t &v);

  std::set<var_id_t> visibles_;
  uint32_t implicit_depth_;
};

// "var_visibility{implicit_depth=1, visibles=#{\nvar_1, \nvar_2}}".
void debug_print(printf_buffer_t *buf, const var_visibility_t &v);

struct var_captures_t {
  std::set<var_id_t> captured_vars;
  bool captures_implicit = false;
};

class var_scope_t {
 public:
  var_scope_t() : implicit_depth_(0) {}

  // The scope inside a call of a function with these parameters and argument values.
  var_scope_t with_func_arg_list(const std::vector<var_id_t> &arg_names, const std::vector<datum_t> &arg_values) const;
  // Only what a body uses; the depth stays.
  var_scope_t filtered_by_captures(const var_captures_t &captures) const;
  var_visibility_t compute_visibility() const;

  datum_t lookup_var(var_id_t id) const;
  datum_t lookup_implicit() const;

  // The number of variables, the implicit one not counted.
  size_t size() const { return vars_.size(); }
  uint32_t implicit_depth() const { return implicit_depth_; }

  // The form a function prints itself with: "[implicit: 5, 1: \"a\"]".
  std::string print() const;

 private:
  friend void serialize_var_scope(write_message_t *wm, const var_scope_t &scope);
  friend archive_result_t deserialize_var_scope(read_stream_t *s, var_scope_t *scope);

  std::map<var_id_t, datum_t> vars_;
  uint32_t implicit_depth_;
  // Held only at depth 1.
  datum_t maybe_implicit_;
};

// The same in every cluster version; the values use the datum form. A failed read leaves the scope unchanged.
void serialize_var_scope(write_message_t *wm, const var_scope_t &scope);
archive_result_t deserialize_var_scope(read_stream_t *s, var_scope_t *scope);

ARCHIVE_SAME_IN_EVERY_VERSION(var_scope_t, serialize_var_scope, deserialize_var_scope)

}  // namespace ql
