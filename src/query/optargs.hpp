#pragma once
// A query's global optional arguments: each accepted name maps to a function of no parameters whose body is the
// option's term, evaluated anew wherever and whenever some part of the query asks for the option. Also the one list
// of option names the server accepts, which serves the optional arguments of every term as well. The options travel
// with every read and write sent to the shards.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/containers/counted.hpp"
#include "query/func.hpp"
#include "query/raw_term.hpp"
#include "query/wire_func.hpp"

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
  // Adds a client's option: its term compiled as the body of a function of no parameters, with no variables
  // visible, under the checks of add.
  void add_from_term(const ql::raw_term_t &term, const std::string &name);

  // Adds an option given as the wire form of its function, compiled when the option is first asked for.
  void add_wire(const std::string &name, std::shared_ptr<const std::vector<char>> wire);
  // Adds "db" as add_wire does, for the default database of a query that names none. It is held apart from the
  // other options, so that the copies of such a query's options (one for each shard it reads) allocate nothing.
  void add_default_db(std::shared_ptr<const std::vector<char>> wire);

  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Fits a copy for another thread of this process: each function compiled here is kept as its wire form instead,
  // to be compiled there when first asked for, as for options read from a request (a compiled function belongs to
  // the query that compiled it).
  void prepare_for_another_thread();

  // The option's function called with no arguments in the environment, or null when the query has no such option.
  std::unique_ptr<ql::val_t> get_optarg(ql::env_t *env, std::string_view name) const;

  // Whether the name is one the server accepts, as a global option or as a term's optional argument.
  static bool optarg_is_valid(std::string_view name);
  static const std::set<std::string, std::less<>> &acceptable_keys();

 private:
  friend void serialize_global_optargs(write_message_t *wm, const global_optargs_t &optargs);
  friend archive_result_t deserialize_global_optargs(cluster_version_t version, read_stream_t *s,
                                                     global_optargs_t *optargs);

  // The option's function, in the map or the default database; null when there is none.
  const ql::wire_func_t *find(std::string_view name) const;

  // An option's function: compiled, or, as a shard reads it from its request, the bytes of its wire form, compiled
  // the first time the option is asked for, so that the options no term of a shard's part of the query uses cost
  // no compilation there.
  // Ordered by name, bytewise; found by a view of the name, which the terms' lookups give as a literal.
  std::map<std::string, ql::wire_func_t, std::less<>> optargs;
  // The function of "db" added by add_default_db, which is then not in `optargs`; else empty.
  ql::wire_func_t default_db_;
};

// The count of options as a varint, then each option in name order: its name and its function as wire functions
// are written. Reading, in the form of the version: a count beyond 32 bits is RANGE_ERROR; the first failure of an
// entry is the result, and the target is left as it was unless the whole read succeeds. A name given twice keeps its
// first function. Functions of the current form are checked but compiled only when first asked for (a body that
// does not compile throws then); those of older forms are compiled as they are read, a failure throwing, as reading
// a wire function does.
void serialize_global_optargs(write_message_t *wm, const global_optargs_t &optargs);
archive_result_t deserialize_global_optargs(cluster_version_t version, read_stream_t *s, global_optargs_t *optargs);

ARCHIVE_READ_BY_VERSION(global_optargs_t, serialize_global_optargs, deserialize_global_optargs)
