#pragma once
// A query's global optional arguments: each accepted name maps to a function of no parameters whose body is the
// option's term, evaluated anew wherever and whenever some part of the query asks for the option. Also the one list
// of option names the server accepts, which serves the optional arguments of every term as well.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "containers/counted.hpp"
#include "qmo_protocol/func.hpp"

namespace ql {
class env_t;
class val_t;
}  // namespace ql

class global_optargs_t {
 public:
  global_optargs_t() = default;

  // Adds the option `name` with the function that make_func builds from its term. An unaccepted name fails before
  // make_func runs (so it is reported even when its term would not compile), a name given twice after; both are
  // logic errors of no position in the query.
  void add(const std::string &name, const std::function<counted_t<const ql::func_t>()> &make_func);

  bool contains(const std::string &name) const { return optargs.count(name) != 0; }

  // The option's function called with no arguments in the environment, or null when the query has no such option.
  std::unique_ptr<ql::val_t> get_optarg(ql::env_t *env, const std::string &name) const;

  // Whether the name is one the server accepts, as a global option or as a term's optional argument.
  static bool optarg_is_valid(const std::string &name);
  static const std::set<std::string> &acceptable_keys();

 private:
  // Ordered by name, bytewise.
  std::map<std::string, counted_t<const ql::func_t>> optargs;
};
