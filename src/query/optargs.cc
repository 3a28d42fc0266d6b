// The global optional arguments of a query and the names the server accepts.
#include "query/optargs.hpp"

#include <utility>

#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "datum/error.hpp"
#include "query/val.hpp"
#include "query/wire_func.hpp"

// Looked up by any view of a name: the terms check the literals of their specs without making strings of them.
const std::set<std::string, std::less<>> &global_optargs_t::acceptable_keys() {
  // Built on the first call and shared by every later one; the language runs that construction
  // once even when several threads arrive together. A new option needs its name here: without it
  // add raises an error and add_wire fails its guarantee.
  static const std::set<std::string, std::less<>> keys = {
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

bool global_optargs_t::optarg_is_valid(std::string_view name) { return acceptable_keys().count(name) != 0; }

// Runs make_func at most once and before returning, and does not keep it, so the function passed
// in may refer to the caller's locals.
void global_optargs_t::add(const std::string &name, const std::function<counted_t<const ql::func_t>()> &make_func) {
  if (!optarg_is_valid(name)) {
    ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "optarg_is_valid(name)", __FILE__, __LINE__,
                  strprintf("Unrecognized global optional argument `%s`.", name.c_str()), ql::backtrace_id_t::empty());
  }
  // Built before the duplicate test: when a repeated option's term also fails to build, that
  // failure is what the user sees, not the repetition.
  counted_t<const ql::func_t> func = make_func();
  // contains also looks at default_db_, so a `db` added after add_default_db is refused as a
  // duplicate. The default therefore has to come after the query's own options, and only when `db`
  // is not among them.
  if (contains(name)) {
    ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "res.second", __FILE__, __LINE__,
                  strprintf("Duplicate global optional argument: `%s`.", name.c_str()), ql::backtrace_id_t::empty());
  }
  optargs.emplace(name, ql::wire_func_t(std::move(func)));
}

// Both conditions are guarantees here and not query errors as in add, so the caller must have
// settled them before the call.
void global_optargs_t::add_wire(const std::string &name, std::shared_ptr<const std::vector<char>> wire) {
  guarantee(optarg_is_valid(name) && !contains(name));
  optargs.emplace(name, ql::wire_func_t(std::move(wire)));
}

// The guarantee covers a `db` in the map as well as an earlier default. Together with the test in
// add it keeps `db` in at most one of the two places, which the count and the order in
// serialize_global_optargs rely on.
void global_optargs_t::add_default_db(std::shared_ptr<const std::vector<char>> wire) {
  guarantee(!contains("db"));
  default_db_ = ql::wire_func_t(std::move(wire));
}

void global_optargs_t::add_from_term(const ql::raw_term_t &term, const std::string &name) {
  add(name, [&term] { return ql::wire_func_t(term, {}).get_func(); });
}

// The map is searched first and the default answers to the exact name `db` alone. The pointer
// leads into this object, so it must not be kept past a change to the options or their
// destruction.
const ql::wire_func_t *global_optargs_t::find(std::string_view name) const {
  const auto it = optargs.find(name);
  if (it != optargs.end())
    return &it->second;
  return name == "db" && default_db_.has() ? &default_db_ : nullptr;
}

std::unique_ptr<ql::val_t> global_optargs_t::get_optarg(ql::env_t *env, std::string_view name) const {
  const ql::wire_func_t *func = find(name);
  if (func == nullptr)
    return nullptr;
  return func->get_func()->call(env, std::vector<ql::datum_t>(), ql::NO_FLAGS);
}

void global_optargs_t::prepare_for_another_thread() {
  for (auto &[name, func] : optargs) func.prepare_for_another_thread();
  // The default is not in the map, so the loop above does not reach it and it needs its own step.
  if (default_db_.has())
    default_db_.prepare_for_another_thread();
}

void serialize_global_optargs(write_message_t *wm, const global_optargs_t &optargs) {
  const auto write_entry = [wm](const std::string &name, const ql::wire_func_t &func) {
    archive_internal::serialize_string(wm, name);
    ql::serialize_wire_func(wm, func);
  };
  const bool default_db = optargs.default_db_.has();
  // With `array_limit` and `timeout` in the map and a default database, the count is 3 and the
  // entries go out as `array_limit`, `db`, `timeout`.
  serialize_varint_uint64(wm, optargs.optargs.size() + (default_db ? 1 : 0));
  // The default database goes in its place by name, as if it were in the map.
  const auto after_db = optargs.optargs.upper_bound("db");
  for (auto it = optargs.optargs.begin(); it != optargs.optargs.end(); ++it) {
    // upper_bound gave the first name greater than `db`, here `timeout`, so the default is written
    // just before it and the name order holds.
    if (default_db && it == after_db)
      write_entry("db", optargs.default_db_);
    write_entry(it->first, it->second);
  }
  // When the map is empty or all its names sort before `db`, the loop never meets after_db and the
  // default goes last.
  if (default_db && after_db == optargs.optargs.end())
    write_entry("db", optargs.default_db_);
}

archive_result_t deserialize_global_optargs(cluster_version_t version, read_stream_t *s, global_optargs_t *optargs) {
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // Filled entry by entry as the bytes arrive, so that a count the sender never backs costs nothing.
  std::map<std::string, ql::wire_func_t, std::less<>> read;
  for (uint64_t i = 0; i < count; ++i) {
    std::string name;
    res = archive_internal::deserialize_string(s, &name);
    if (res != archive_result_t::SUCCESS) {
      return res;
    }
    ql::wire_func_t func;
    if (version == cluster_version_t::CLUSTER) {
      std::vector<char> wire;
      res = ql::read_wire_func_uncompiled(s, &wire);
      if (res == archive_result_t::SUCCESS)
        func = ql::wire_func_t(std::make_shared<const std::vector<char>>(std::move(wire)));
    } else {
      res = ql::deserialize_wire_func(version, s, &func);
    }
    // One test serves both branches; on a failure func may still be empty, and it is dropped here
    // before it can enter the map.
    if (res != archive_result_t::SUCCESS) {
      return res;
    }
    // A repeated name is ignored by emplace, but its bytes have been read by now, so the next
    // entry still starts at the right place. The map may then hold fewer entries than count.
    read.emplace(std::move(name), std::move(func));
  }
  optargs->optargs = std::move(read);
  // A sender's default arrives as an ordinary `db` entry in the map. A default left over in the
  // target would put `db` in both places, and the next serialization would write it twice.
  optargs->default_db_ = ql::wire_func_t();
  return archive_result_t::SUCCESS;
}
