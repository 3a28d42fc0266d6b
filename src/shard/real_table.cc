// The reads and writes of a user table, sent through its query interface.

#include "shard/real_table.hpp"

#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "auth/permission_error.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_merge.hpp"
#include "datum/error.hpp"
#include "datum/profile.hpp"
#include "geo/distances.hpp"
#include "query/changefeed_subscriber.hpp"
#include "query/env.hpp"
#include "query/write_batches.hpp"
#include "shard/empty_reader.hpp"
#include "shard/lazy_datum_stream.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"
#include "shard/readgen.hpp"
#include "shard/rget_reader.hpp"

namespace {

// The profile task of a read in that mode; an unknown mode reads as a majority read.
const char *read_task_text(read_mode_t read_mode) {
  switch (read_mode) {
    case read_mode_t::SINGLE:
      return "Perform read.";
    case read_mode_t::OUTDATED:
      return "Perform outdated read.";
    case read_mode_t::DEBUG_DIRECT:
      return "Perform debug_direct read.";
    default:
      return "Perform majority read.";
  }
}

// The interface's failures as the query errors the client sees.
// A read that failed had no effect whatever the interface says; a write may have had one.
template <class call_fn_t>
void guarded_call(bool is_write, call_fn_t &&call) {
  // Exceptions of these two types are turned into query errors; one of another type leaves as it
  // came. For example, an INDETERMINATE failure becomes OP_INDETERMINATE when is_write is true,
  // but OP_FAILED for the same failure of a read, which the client may then simply repeat.
  try {
    call();
  } catch (const cannot_perform_query_exc_t &e) {
    const bool may_have_happened = is_write && e.get_query_state() == query_state_t::INDETERMINATE;
    ql::raise_datum_exc(may_have_happened ? ql::base_exc_t::OP_INDETERMINATE : ql::base_exc_t::OP_FAILED, "",
                        __FILE__, __LINE__,
                        strprintf("Cannot perform %s: %s", is_write ? "write" : "read", e.what()));
  } catch (const auth::permission_error_t &e) {
    ql::raise_datum_exc(ql::base_exc_t::PERMISSION_ERROR, "", __FILE__, __LINE__, e.what());
  }
}

}  // namespace

// The table keeps the changefeed registry as a plain pointer, and it may be null:
// subscribe_changes tests it before use. The primary key name given here decides later whether an
// index name means the primary index, and it travels with each batched replace and insert.
real_table_t::real_table_t(uuid_u table_id, namespace_interface_access_t namespace_access, std::string pkey,
                           ql::changefeed::table_subscriber_t *changefeed_registry,
                           table_meta_client_t *table_meta_client)
    : table_id_(table_id),
      namespace_access_(std::move(namespace_access)),
      pkey_(std::move(pkey)),
      changefeed_registry_(changefeed_registry),
      table_meta_client_(table_meta_client) {}

// Fills the response in place; picking the expected alternative out of it is left to the caller.
// The call can end in a query error, and then the response must not be used.
void real_table_t::send_read(ql::env_t *env, const read_t &read, read_response_t *response) {
  // The optional lets the task start under a condition and still last until the method returns. It
  // is declared before the split scope, so the split is destroyed first and stays nested inside
  // the task.
  std::optional<profile::task_scope_t> task;
  if (env->profile() == ql::profile_flag_t::PROFILE)
    task.emplace(read_task_text(read.read_mode), env->trace);
  profile::split_scope_t split(env->trace);
  // The read was built earlier with its own profile flag, and it is const here, so a mismatch
  // cannot be repaired and counts as a programming error. Whoever builds a read for this method
  // must pass env->profile().
  r_sanity_check(read.profile == env->profile());
  guarded_call(false, [&] {
    namespace_access_.get()->read(env->user_context, read, response, order_token_t(), env->interruptor);
  });
  // Has to come after the call, because the shard count and event log are filled in by the answer.
  // When guarded_call throws, this step is skipped.
  split.give_splits(response->shard_count, response->event_log);
}

void real_table_t::send_write(ql::env_t *env, write_t *write, write_response_t *response) {
  std::optional<profile::task_scope_t> task;
  if (env->profile() == ql::profile_flag_t::PROFILE)
    task.emplace("Perform write", env->trace);
  profile::split_scope_t split(env->trace);
  // Unlike send_read, which checks the flag, this overwrites whatever the caller put in the write;
  // that is why the write comes as a non-const pointer.
  write->profile = env->profile();
  // Passing true lets an unclear outcome reach the client as indeterminate, so that it does not
  // take a write that may have landed for one that did not.
  guarded_call(true, [&] {
    namespace_access_.get()->write(env->user_context, *write, response, order_token_t(), env->interruptor);
  });
  split.give_splits(response->shard_count, response->event_log);
}

std::unique_ptr<ql::reader_t> real_table_t::make_reader(ql::env_t *env, const std::string &index_name,
                                                        const std::string &table_name, const ql::datumspec_t &datumspec,
                                                        sorting_t sorting, read_mode_t read_mode,
                                                        require_sindex_val_t keep_sindex_values) {
  // An empty datumspec can match no row, so no read generator is built and nothing is sent to the
  // shards. The reader still gets the table and its name.
  if (datumspec.is_empty())
    return std::make_unique<ql::empty_reader_t>(counted_t<base_table_t>(this), table_name);
  // The primary index is recognised by name alone: an index name equal to pkey_ takes the first
  // branch, and another name is treated as a secondary index. keep_sindex_values matters just for
  // the second branch.
  std::unique_ptr<ql::rget_readgen_t> readgen =
      index_name == pkey_ ? ql::primary_readgen_t::make(env, table_name, read_mode, datumspec, sorting)
                          : ql::sindex_readgen_t::make(env, table_name, read_mode, index_name, datumspec, sorting,
                                                       keep_sindex_values);
  // The reader holds a counted reference to this table, so the table lives at least as long as a
  // reader that is still fetching batches. This needs the table itself to be managed by counted_t.
  return std::make_unique<ql::rget_reader_t>(counted_t<real_table_t>(this), std::move(readgen));
}

std::unique_ptr<ql::reader_t> real_table_t::reader_by_index(ql::env_t *env, const std::string &index_name,
                                                            ql::backtrace_id_t, const std::string &table_name,
                                                            const ql::datumspec_t &datumspec, sorting_t sorting,
                                                            read_mode_t read_mode) {
  // Hands back the bare reader and asks for the index values to be kept with the rows;
  // read_by_index asks for the opposite and wraps the reader in a stream. With no stream to attach
  // it to, the backtrace goes unused.
  return make_reader(env, index_name, table_name, datumspec, sorting, read_mode, require_sindex_val_t::YES);
}

counted_t<ql::datum_stream_t> real_table_t::read_by_index(ql::env_t *env, const std::string &index_name,
                                                          ql::backtrace_id_t bt, const std::string &table_name,
                                                          const ql::datumspec_t &datumspec, sorting_t sorting,
                                                          read_mode_t read_mode) {
  return make_counted<ql::lazy_datum_stream_t>(
      make_reader(env, index_name, table_name, datumspec, sorting, read_mode, require_sindex_val_t::NO), bt);
}

counted_t<ql::datum_stream_t> real_table_t::subscribe_changes(ql::env_t *env, const ql::changefeed::streamspec_t &spec,
                                                              ql::backtrace_id_t bt) {
  // A missing registry is an expected state and not a broken invariant, so it is reported as an
  // ordinary query failure and not by a sanity check.
  if (changefeed_registry_ == nullptr) {
    ql::raise_datum_exc(ql::base_exc_t::OP_FAILED, "", __FILE__, __LINE__,
                        "Changefeeds are not available on this server yet.");
  }
  return changefeed_registry_->subscribe(env, spec, table_id_, bt);
}

counted_t<ql::datum_stream_t> real_table_t::read_intersecting(ql::env_t *env, const std::string &index_name,
                                                              ql::backtrace_id_t bt, const std::string &table_name,
                                                              read_mode_t read_mode, ql::datum_t query_geometry) {
  // Takes the same path as read_by_index, a reader inside a lazy stream, but with no shortcut for
  // an empty query and no primary index branch: index_name goes to the generator as given.
  return make_counted<ql::lazy_datum_stream_t>(
      std::make_unique<ql::intersecting_reader_t>(
          counted_t<real_table_t>(this),
          ql::intersecting_readgen_t::make(env, table_name, read_mode, index_name, std::move(query_geometry))),
      bt);
}

ql::datum_t real_table_t::read_nearest(ql::env_t *env, const std::string &index_name, const std::string &table_name,
                                       read_mode_t read_mode, lat_lon_point_t center, double max_dist,
                                       uint64_t max_results, const ellipsoid_spec_t &geo_system, distance_unit_t dist_unit,
                                       const ql::configured_limits_t &limits) {
  // The optargs and user context are moved out of this local object into the read, so env keeps
  // its own and can be used again below.
  ql::portable_env_t portable(env->global_optargs, env->user_context);
  nearest_geo_read_t nearest;
  nearest.optargs = std::move(portable.global_optargs);
  nearest.user_context = std::move(portable.user_context);
  nearest.center = center;
  nearest.max_dist = max_dist;
  nearest.max_results = max_results;
  nearest.geo_system = geo_system;
  // The read starts out covering the whole table; a row near the center can lie in any region, so
  // narrowing it here would lose results.
  nearest.region = region_t::universe();
  nearest.table_name = table_name;
  nearest.sindex_id = index_name;
  const read_t read(std::move(nearest), env->profile(), read_mode);
  read_response_t res;
  // Not profiled on its own: the shards' answer is one array.
  guarded_call(false, [&] {
    namespace_access_.get()->read(env->user_context, read, &res, order_token_t(), env->interruptor);
  });
  // The pointers taken from here on point into res, which therefore has to live until the array is
  // built. The answer is checked in two layers: first that it is of the nearest kind, then whether
  // its outcome is an error or rows.
  const nearest_geo_read_response_t *g_res = std::get_if<nearest_geo_read_response_t>(&res.response.as_variant());
  r_sanity_check(g_res);
  if (const ql::exc_t *error = std::get_if<ql::exc_t>(&g_res->outcome.as_variant()))
    throw *error;
  const nearest_geo_read_response_t::result_t *result =
      std::get_if<nearest_geo_read_response_t::result_t>(&g_res->outcome.as_variant());
  guarantee(result != 0);
  // The limits argument governs this array, not env->limits. Rows are added in the order of the
  // answer, with no sorting here.
  ql::array_builder_t out(limits);
  for (const auto &[meters, row] : *result) {
    ql::object_builder_t one;
    // The shards answer in metres, and the unit is converted only now: a row 1500 metres away gets
    // a dist of 1.5 when kilometres are asked for. add reports whether the field was already
    // there, which cannot be so in a new object.
    bool dup = one.add("dist", ql::datum_t(convert_distance_unit(meters, distance_unit_t::METER, dist_unit)));
    r_sanity_check(!dup);
    dup = one.add("doc", row);
    r_sanity_check(!dup);
    out.add(std::move(one).to_datum());
  }
  return std::move(out).to_datum();
}

ql::datum_t real_table_t::read_point(ql::env_t *env, ql::datum_t key, read_mode_t read_mode) {
  // The key is encoded in the same way as in write_batched_replace; both must agree, or a row
  // would be looked up under another key than the one it is replaced under.
  const read_t read(point_read_t(store_key_t(key.print_primary())), env->profile(), read_mode);
  read_response_t response;
  send_read(env, read, &response);
  const point_read_response_t *p_res = std::get_if<point_read_response_t>(&response.response.as_variant());
  r_sanity_check(p_res);
  return p_res->data;
}

// Sends the batches one after another, each only after the one before has been answered, and folds
// their statistics into one object. The batches are not atomic together: a failure stops the loop
// and leaves the earlier batches applied. With no batch at all, the result starts from the empty
// object.
template <class item_t, class make_write_fn_t>
ql::datum_t real_table_t::write_in_batches(ql::env_t *env, const std::vector<item_t> &items,
                                           make_write_fn_t &&make_write) {
  ql::datum_t stats = ql::datum_t::empty_object();
  // Being a set, it reports a condition once even if several batches raise the same one.
  std::set<std::string> conditions;
  bool batch_applied = false;
  for (std::vector<item_t> &batch : split_into_batches(items)) {
    try {
      write_t write = make_write(std::move(batch));
      write_response_t response;
      send_write(env, &write, &response);
      const ql::datum_t *dp = std::get_if<ql::datum_t>(&response.response.as_variant());
      r_sanity_check(dp != 0);
      stats = stats.merge(*dp, ql::stats_merge, env->limits, &conditions);
      batch_applied = true;
    } catch (const ql::datum_exc_t &e) {
      // With three batches, if the second fails with OP_FAILED, the first is already written and
      // the third is never sent. Passing OP_FAILED on would claim that nothing changed, so the
      // error is rethrown as OP_INDETERMINATE. If the first batch fails, its own error is kept.
      if (batch_applied)
        throw ql::datum_exc_t(ql::base_exc_t::OP_INDETERMINATE, e.what());
      throw;
    } catch (const ql::exc_t &e) {
      // The same rule for errors that carry a backtrace, which is copied over so that the client
      // still sees where in the query it happened.
      if (batch_applied)
        throw ql::exc_t(ql::base_exc_t::OP_INDETERMINATE, e.what(), e.backtrace(), e.dummy_frames());
      throw;
    }
  }
  ql::object_builder_t out(stats);
  out.add_warnings(conditions, env->limits);
  return std::move(out).to_datum();
}

ql::datum_t real_table_t::write_batched_replace(ql::env_t *env, const std::vector<ql::datum_t> &keys,
                                                const counted_t<const ql::func_t> &func,
                                                return_changes_t return_changes, durability_choice_t durability) {
  // Every key is encoded before anything is written, so that an over-long key changes nothing.
  std::vector<store_key_t> store_keys;
  store_keys.reserve(keys.size());
  for (const ql::datum_t &key : keys) store_keys.emplace_back(key.print_primary());
  return write_in_batches(env, store_keys, [&](std::vector<store_key_t> &&batch) {
    // Built anew for each batch because its parts are moved into the write; one shared by the
    // batches would be left moved-from after the first.
    ql::portable_env_t portable(env->global_optargs, env->user_context);
    return write_t(batched_replace_t(std::move(batch), pkey_, func, std::move(portable.global_optargs),
                                     std::move(portable.user_context), return_changes),
                   durability, env->profile(), env->limits);
  });
}

ql::datum_t real_table_t::write_batched_insert(ql::env_t *env, std::vector<ql::datum_t> &&inserts,
                                               std::vector<bool> &&, conflict_behavior_t conflict_behavior,
                                               const counted_t<const ql::func_t> &conflict_func,
                                               return_changes_t return_changes, durability_choice_t durability) {
  // A null function pointer becomes an empty optional, so the write states plainly that there is
  // no conflict function.
  std::optional<counted_t<const ql::func_t>> optional_conflict_func;
  if (conflict_func.has())
    optional_conflict_func = conflict_func;
  return write_in_batches(env, inserts, [&](std::vector<ql::datum_t> &&batch) {
    return write_t(batched_insert_t(std::move(batch), pkey_, conflict_behavior, optional_conflict_func, env->limits,
                                    env->user_context, return_changes),
                   durability, env->profile(), env->limits);
  });
}

bool real_table_t::sync(ql::env_t *env, durability_choice_t durability) {
  // Goes through send_write like the other writes, so a failure is thrown as a query error and the
  // return value is true whenever the method returns. The region is the universe, so the sync
  // covers the whole table.
  write_t write(sync_t(region_t::universe()), durability, env->profile(), env->limits);
  write_response_t res;
  send_write(env, &write, &res);
  const sync_response_t *response = std::get_if<sync_response_t>(&res.response.as_variant());
  r_sanity_check(response);
  return true;
}
