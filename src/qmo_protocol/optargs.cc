// The global optional arguments of a query and the names the server accepts.
#include "qmo_protocol/optargs.hpp"

#include <utility>

#include "qmo_protocol/error.hpp"
#include "qmo_protocol/val.hpp"

// The set is built on the first call and shared by reference afterwards. A new option has to be
// listed here, or add() rejects it by name.
const std::set<std::string> &global_optargs_t::acceptable_keys() {
  static const std::set<std::string> keys = {
      // Given by terms the server builds to the funcall, bracket and object-or-sequence terms.
      "_EVAL_FLAGS_", "_NO_RECURSE_", "_SHORTCUT_",
      // Given by clients.
      "array_limit", "attempts", "auth", "base", "binary_format", "changefeed_queue_size", "conflict", "data", "db",
      "default", "default_timezone", "dry_run", "durability", "emergency_repair", "emit", "fill", "final_emit",
      "first_batch_scaledown_factor", "float", "geo", "geo_system", "group_format", "header", "identifier_format",
      "include_initial", "include_offsets", "include_states", "include_types", "index", "interleave", "left_bound",
      "max_batch_bytes", "max_batch_rows", "max_batch_seconds", "max_dist", "max_results", "method", "min_batch_rows",
      "multi", "non_atomic", "nonvoting_replica_tags", "noreply", "num_vertices", "ordered", "overwrite", "page",
      "page_limit", "params", "primary_key", "primary_replica_tag", "profile", "read_mode", "redirects", "replicas",
      "result_format", "return_changes", "return_vals", "right_bound", "shards", "squash", "time_format", "timeout",
      "unit", "use_outdated", "verify", "wait_for"};
  return keys;
}

bool global_optargs_t::optarg_is_valid(const std::string &name) { return acceptable_keys().count(name) != 0; }

// An option enters the map only through here, so every stored name is an accepted one. Both errors
// carry the empty backtrace id, as no frame of the query is at hand.
void global_optargs_t::add(const std::string &name, const std::function<counted_t<const ql::func_t>()> &make_func) {
  if (!optarg_is_valid(name)) {
    ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "optarg_is_valid(name)", __FILE__, __LINE__,
                  strprintf("Unrecognized global optional argument `%s`.", name.c_str()), ql::backtrace_id_t::empty());
  }
  // Runs before the test for duplicates, so for a repeated name the second term is still built,
  // and an error in building it is raised instead of the duplicate error.
  counted_t<const ql::func_t> func = make_func();
  // emplace does not overwrite: when `db` is given twice, the first function stays in the map and
  // the second call raises.
  if (!optargs.emplace(name, std::move(func)).second) {
    ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "res.second", __FILE__, __LINE__,
                  strprintf("Duplicate global optional argument: `%s`.", name.c_str()), ql::backtrace_id_t::empty());
  }
}

// Nothing is cached, so each call evaluates the option's body again and may raise whatever that
// body raises. An unaccepted name is not an error here; it gives null like an accepted one that
// the query left out.
std::unique_ptr<ql::val_t> global_optargs_t::get_optarg(ql::env_t *env, const std::string &name) const {
  auto it = optargs.find(name);
  if (it == optargs.end())
    return nullptr;
  return it->second->call(env, std::vector<ql::datum_t>(), ql::NO_FLAGS);
}
