// The INFO term: a value described as an object, its "type" always, and by its kind its name and id (databases and
// tables), the table's primary key, estimated document counts and index names, a slice's index, order and bounds,
// the table of a selection, a function's source, or a datum's printed form.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "auth/permission_error.hpp"
#include "datum/datum_builder.hpp"
#include "query/cluster_interface.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/op.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/terms/db_table.hpp"
#include "query/terms/terms.hpp"
#include "query/terms/type_names.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

datum_t id_or_null(const uuid_u &id) { return id.is_nil() ? datum_t::null() : datum_t(uuid_to_str(id)); }

datum_t db_info(const db_t &db) {
  object_builder_t info;
  info.add("type", datum_t("DB"));
  info.add("name", datum_t(db.name.str()));
  info.add("id", id_or_null(db.id));
  return std::move(info).to_datum();
}

class info_term_t : public op_term_t {
 public:
  info_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "info"; }

 private:
  bool maps_over_groups() const override { return false; }

  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    return datum_val(val_info(scope->env, *args->arg(scope, 0, NO_FLAGS)));
  }

  datum_t val_info(env_t *env, const val_t &value) const {
    const int code = type_code_of(value);
    if (code == 10) {
      return db_info(*value.as_db());
    }
    object_builder_t info;
    info.add("type", datum_t(type_name_of(env, value)));
    switch (code) {
      case 20:
        return table_info(env, *value.as_table());
      case 90:
        add_slice_fields(env, *value.as_table_slice(), &info);
        break;
      case 30:
      case 32:
        info.add("table", table_info(env, *value.as_selection(env)->table));
        break;
      case 50:
        info.add("table", table_info(env, *value.as_single_selection()->get_tbl()));
        break;
      case 70:
        info.add("source_code", datum_t(value.as_func()->print_source()));
        break;
      case 63:
        info.add("count", datum_t(static_cast<double>(value.as_datum().as_binary().size())));
        info.add("value", datum_t(value.as_datum().print(env->quql_version)));
        break;
      case 62:
      case 64:
      case 66:
      case 67:
      case 68:
        info.add("value", datum_t(value.as_datum().print(env->quql_version)));
        break;
      default:
        break;
    }
    return std::move(info).to_datum();
  }

  // The estimates are read first; a refusal to read them is a permission error.
  datum_t table_info(env_t *env, table_t &table) const {
    quql_cluster_interface_t *const cluster = cluster_of(this, env);
    std::vector<int64_t> doc_counts;
    run_admin_op(this, true, [&](admin_err_t *error) {
      return cluster->table_estimate_doc_counts(env->user_context, table.db, table_name_of(table), env, &doc_counts,
                                                error);
    });
    std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> indexes;
    run_admin_op(this, true, [&](admin_err_t *error) {
      return cluster->sindex_list(env->user_context, table.db, table_name_of(table), env->interruptor, error, &indexes);
    });
    std::vector<datum_t> counts;
    for (const int64_t count : doc_counts) {
      counts.emplace_back(static_cast<double>(count));
    }
    std::vector<datum_t> index_names;
    for (const auto &index : indexes) {
      index_names.emplace_back(index.first);
    }
    object_builder_t info;
    info.add("type", datum_t("TABLE"));
    info.add("name", datum_t(table.name));
    info.add("primary_key", datum_t(table.get_pkey()));
    info.add("db", db_info(*table.db));
    info.add("id", id_or_null(table.get_table_id()));
    info.add("doc_count_estimates", datum_t(std::move(counts), configured_limits_t::unlimited));
    info.add("indexes", datum_t(std::move(index_names), configured_limits_t::unlimited));
    return std::move(info).to_datum();
  }

  void add_slice_fields(env_t *env, const table_slice_t &slice, object_builder_t *info) const {
    info->add("table", table_info(env, *slice.get_tbl()));
    info->add("index", slice.get_idx().has_value() ? datum_t(*slice.get_idx()) : datum_t::null());
    const char *const sortings[] = {"UNORDERED", "ASCENDING", "DESCENDING"};
    info->add("sorting", datum_t(sortings[static_cast<int>(slice.get_sorting())]));
    const datum_range_t &bounds = slice.get_bounds();
    add_bound("left", bounds.left_bound, bounds.left_bound_type, datum_t::minval(), info);
    add_bound("right", bounds.right_bound, bounds.right_bound_type, datum_t::maxval(), info);
  }

  // A bound at the end of its own side is no bound; one at the far end can never be reached.
  static void add_bound(const std::string &side, const datum_t &bound, key_range_t::bound_t type,
                        const datum_t &unbounded, object_builder_t *info) {
    const datum_string_t type_key(side + "_bound_type");
    if (bound.get_type() == datum_t::MINVAL || bound.get_type() == datum_t::MAXVAL) {
      info->add(type_key, datum_t(bound == unbounded ? "unbounded" : "unachievable"));
      return;
    }
    info->add(datum_string_t(side + "_bound"), bound);
    info->add(type_key, datum_t(type == key_range_t::open ? "open" : "closed"));
  }
};

}  // namespace

counted_t<const term_t> make_info_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const info_term_t>(scope, term);
}

}  // namespace ql
