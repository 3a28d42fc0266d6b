/*
 * Compiles a raw term by switching on its type and handing the term, with the caller's scope, to
 * what builds that type. Control is meant to enter through compile_term_tree, which secures stack
 * space and then runs the switch; the switch itself secures none. Nothing is kept here between
 * calls, so what a compiled term depends on comes from the scope, the raw term and the few
 * constants written in the cases. A type without a case ends in an exception that carries the
 * term's backtrace, so a caller gets either a term or a throw.
 */
#include "query/term_registry.hpp"

#include "query/func_term.hpp"
#include "query/ql2.pb.h"
#include "query/terms/changes.hpp"
#include "query/terms/combine.hpp"
#include "query/terms/db_admin.hpp"
#include "query/terms/db_table.hpp"
#include "query/terms/geo.hpp"
#include "query/terms/group.hpp"
#include "query/terms/obj_or_seq.hpp"
#include "query/terms/range.hpp"
#include "query/terms/rewrite.hpp"
#include "query/terms/seq.hpp"
#include "query/terms/sindex.hpp"
#include "query/terms/sort.hpp"
#include "query/terms/table_or_db.hpp"
#include "query/terms/terms.hpp"
#include "query/terms/time.hpp"
#include "query/terms/write.hpp"

namespace ql {

// Looks at nothing but the type: the number and kinds of the arguments are left to the callee,
// which gets the whole raw term. The order of the cases has no meaning, since each label names a
// distinct value. Where several labels share one call, the callee has to read t.type() again to
// tell them apart. For example, a term of type Term::LT reaches make_predicate_term with no other
// sign that it is a less-than.
counted_t<const term_t> compile_term(compile_scope_t *scope, const raw_term_t &t) {
  switch (t.type()) {
    case Term::DATUM:
      return make_datum_term(scope, t);
    case Term::MAKE_ARRAY:
      return make_make_array_term(scope, t);
    case Term::MAKE_OBJ:
      return make_make_obj_term(scope, t);
    case Term::BINARY:
      return make_binary_term(scope, t);
    // The days count from 1 for Monday to 7 for Sunday, as ISO 8601 does, and not from 0 for
    // Sunday as tm_wday does in C. The number and the name are written separately in each case, so
    // the compiler cannot notice a pair that disagrees.
    case Term::MONDAY:
      return make_constant_term(scope, t, 1, "monday");
    case Term::TUESDAY:
      return make_constant_term(scope, t, 2, "tuesday");
    case Term::WEDNESDAY:
      return make_constant_term(scope, t, 3, "wednesday");
    case Term::THURSDAY:
      return make_constant_term(scope, t, 4, "thursday");
    case Term::FRIDAY:
      return make_constant_term(scope, t, 5, "friday");
    case Term::SATURDAY:
      return make_constant_term(scope, t, 6, "saturday");
    case Term::SUNDAY:
      return make_constant_term(scope, t, 7, "sunday");
    // The months count from 1 to 12, where tm_mon in C counts from 0 to 11: January is 1 and
    // December is 12. Code that mixes these values with a struct tm has to shift them by one.
    case Term::JANUARY:
      return make_constant_term(scope, t, 1, "january");
    case Term::FEBRUARY:
      return make_constant_term(scope, t, 2, "february");
    case Term::MARCH:
      return make_constant_term(scope, t, 3, "march");
    case Term::APRIL:
      return make_constant_term(scope, t, 4, "april");
    case Term::MAY:
      return make_constant_term(scope, t, 5, "may");
    case Term::JUNE:
      return make_constant_term(scope, t, 6, "june");
    case Term::JULY:
      return make_constant_term(scope, t, 7, "july");
    case Term::AUGUST:
      return make_constant_term(scope, t, 8, "august");
    case Term::SEPTEMBER:
      return make_constant_term(scope, t, 9, "september");
    case Term::OCTOBER:
      return make_constant_term(scope, t, 10, "october");
    case Term::NOVEMBER:
      return make_constant_term(scope, t, 11, "november");
    case Term::DECEMBER:
      return make_constant_term(scope, t, 12, "december");
    case Term::VAR:
      return make_var_term(scope, t);
    case Term::IMPLICIT_VAR:
      return make_implicit_var_term(scope, t);
    // The one case that constructs its class in place, through make_counted, where the others call
    // a factory function. It therefore needs the full definition of func_term_t, and not just a
    // declaration of a function that returns a term.
    case Term::FUNC:
      return make_counted<const func_term_t>(scope, t);
    case Term::FUNCALL:
      return make_funcall_term(scope, t);
    case Term::BRANCH:
      return make_branch_term(scope, t);
    case Term::AND:
      return make_and_term(scope, t);
    case Term::OR:
      return make_or_term(scope, t);
    // The six comparisons share one factory and no operator is passed along, so the factory has to
    // take it from the type in t. A further comparison added to this group needs support there
    // too; a new label alone would send it to code that does not know it.
    case Term::EQ:
    case Term::NE:
    case Term::LT:
    case Term::LE:
    case Term::GT:
    case Term::GE:
      return make_predicate_term(scope, t);
    case Term::NOT:
      return make_not_term(scope, t);
    // The four basic operations share a factory in the same way and are told apart by the type in
    // t. MOD is not part of the group and has a factory of its own, as do FLOOR, CEIL and ROUND.
    case Term::ADD:
    case Term::SUB:
    case Term::MUL:
    case Term::DIV:
      return make_arith_term(scope, t);
    case Term::MOD:
      return make_mod_term(scope, t);
    case Term::FLOOR:
      return make_floor_term(scope, t);
    case Term::CEIL:
      return make_ceil_term(scope, t);
    case Term::ROUND:
      return make_round_term(scope, t);
    case Term::ERROR:
      return make_error_term(scope, t);
    case Term::DEFAULT:
      return make_default_term(scope, t);
    case Term::KEYS:
      return make_keys_term(scope, t);
    case Term::VALUES:
      return make_values_term(scope, t);
    case Term::OBJECT:
      return make_object_term(scope, t);
    case Term::JSON:
      return make_json_term(scope, t);
    case Term::JAVASCRIPT:
      return make_javascript_term(scope, t);
    case Term::TO_JSON_STRING:
      return make_to_json_string_term(scope, t);
    case Term::UUID:
      return make_uuid_term(scope, t);
    case Term::RANDOM:
      return make_random_term(scope, t);
    case Term::SAMPLE:
      return make_sample_term(scope, t);
    case Term::ARGS:
      return make_args_term(scope, t);
    case Term::DB:
      return make_db_term(scope, t);
    case Term::TABLE:
      return make_table_term(scope, t);
    case Term::GET:
      return make_get_term(scope, t);
    case Term::GET_ALL:
      return make_get_all_term(scope, t);
    case Term::DB_CREATE:
      return make_db_create_term(scope, t);
    case Term::DB_DROP:
      return make_db_drop_term(scope, t);
    case Term::DB_LIST:
      return make_db_list_term(scope, t);
    case Term::TABLE_CREATE:
      return make_table_create_term(scope, t);
    case Term::TABLE_DROP:
      return make_table_drop_term(scope, t);
    case Term::TABLE_LIST:
      return make_table_list_term(scope, t);
    case Term::SYNC:
      return make_sync_term(scope, t);
    // The term types say INDEX where the factories say sindex, so a search for one name does not
    // find the other. The six index types, from INDEX_CREATE to INDEX_WAIT, follow this pattern.
    case Term::INDEX_CREATE:
      return make_sindex_create_term(scope, t);
    case Term::INDEX_DROP:
      return make_sindex_drop_term(scope, t);
    case Term::INDEX_RENAME:
      return make_sindex_rename_term(scope, t);
    case Term::INDEX_LIST:
      return make_sindex_list_term(scope, t);
    case Term::INDEX_STATUS:
      return make_sindex_status_term(scope, t);
    case Term::INDEX_WAIT:
      return make_sindex_wait_term(scope, t);
    case Term::CONFIG:
      return make_config_term(scope, t);
    case Term::STATUS:
      return make_status_term(scope, t);
    case Term::GRANT:
      return make_grant_term(scope, t);
    case Term::WAIT:
      return make_wait_term(scope, t);
    case Term::RECONFIGURE:
      return make_reconfigure_term(scope, t);
    case Term::REBALANCE:
      return make_rebalance_term(scope, t);
    case Term::MATCH:
      return make_match_term(scope, t);
    case Term::SPLIT:
      return make_split_term(scope, t);
    case Term::UPCASE:
      return make_upcase_term(scope, t);
    case Term::DOWNCASE:
      return make_downcase_term(scope, t);
    case Term::COERCE_TO:
      return make_coerce_term(scope, t);
    case Term::TYPE_OF:
      return make_typeof_term(scope, t);
    case Term::UNGROUP:
      return make_ungroup_term(scope, t);
    case Term::INFO:
      return make_info_term(scope, t);
    case Term::NTH:
      return make_nth_term(scope, t);
    case Term::SLICE:
      return make_slice_term(scope, t);
    case Term::LIMIT:
      return make_limit_term(scope, t);
    case Term::IS_EMPTY:
      return make_is_empty_term(scope, t);
    case Term::CONTAINS:
      return make_contains_term(scope, t);
    case Term::OFFSETS_OF:
      return make_offsets_of_term(scope, t);
    case Term::APPEND:
      return make_append_term(scope, t);
    case Term::PREPEND:
      return make_prepend_term(scope, t);
    case Term::SET_INSERT:
      return make_set_insert_term(scope, t);
    case Term::SET_UNION:
      return make_set_union_term(scope, t);
    case Term::SET_INTERSECTION:
      return make_set_intersection_term(scope, t);
    case Term::SET_DIFFERENCE:
      return make_set_difference_term(scope, t);
    case Term::INSERT_AT:
      return make_insert_at_term(scope, t);
    case Term::SPLICE_AT:
      return make_splice_at_term(scope, t);
    case Term::DELETE_AT:
      return make_delete_at_term(scope, t);
    case Term::CHANGE_AT:
      return make_change_at_term(scope, t);
    case Term::MAP:
      return make_map_term(scope, t);
    case Term::FILTER:
      return make_filter_term(scope, t);
    case Term::CONCAT_MAP:
      return make_concatmap_term(scope, t);
    case Term::COUNT:
      return make_count_term(scope, t);
    case Term::SUM:
      return make_sum_term(scope, t);
    case Term::AVG:
      return make_avg_term(scope, t);
    case Term::MIN:
      return make_min_term(scope, t);
    case Term::MAX:
      return make_max_term(scope, t);
    case Term::REDUCE:
      return make_reduce_term(scope, t);
    case Term::FOLD:
      return make_fold_term(scope, t);
    case Term::ORDER_BY:
      return make_orderby_term(scope, t);
    case Term::ASC:
      return make_asc_term(scope, t);
    case Term::DESC:
      return make_desc_term(scope, t);
    case Term::DISTINCT:
      return make_distinct_term(scope, t);
    case Term::GROUP:
      return make_group_term(scope, t);
    // BETWEEN_DEPRECATED is a term type of its own, with its own factory, and not another label
    // for BETWEEN. A serialized function that holds this type compiles only while the case stays:
    // without it the term would fall to the default branch and fail its query.
    case Term::BETWEEN_DEPRECATED:
      return make_between_deprecated_term(scope, t);
    case Term::BETWEEN:
      return make_between_term(scope, t);
    case Term::MINVAL:
      return make_minval_term(scope, t);
    case Term::MAXVAL:
      return make_maxval_term(scope, t);
    case Term::RANGE:
      return make_range_term(scope, t);
    case Term::UNION:
      return make_union_term(scope, t);
    case Term::ZIP:
      return make_zip_term(scope, t);
    case Term::EQ_JOIN:
      return make_eq_join_term(scope, t);
    case Term::CHANGES:
      return make_changes_term(scope, t);
    case Term::GET_FIELD:
      return make_get_field_term(scope, t);
    case Term::BRACKET:
      return make_bracket_term(scope, t);
    case Term::HAS_FIELDS:
      return make_has_fields_term(scope, t);
    case Term::PLUCK:
      return make_pluck_term(scope, t);
    case Term::WITHOUT:
      return make_without_term(scope, t);
    case Term::MERGE:
      return make_merge_term(scope, t);
    case Term::LITERAL:
      return make_literal_term(scope, t);
    case Term::ISO8601:
      return make_iso8601_term(scope, t);
    case Term::TO_ISO8601:
      return make_to_iso8601_term(scope, t);
    case Term::EPOCH_TIME:
      return make_epoch_time_term(scope, t);
    case Term::TO_EPOCH_TIME:
      return make_to_epoch_time_term(scope, t);
    case Term::NOW:
      return make_now_term(scope, t);
    case Term::IN_TIMEZONE:
      return make_in_timezone_term(scope, t);
    case Term::DURING:
      return make_during_term(scope, t);
    case Term::DATE:
      return make_date_term(scope, t);
    case Term::TIME_OF_DAY:
      return make_time_of_day_term(scope, t);
    case Term::TIMEZONE:
      return make_timezone_term(scope, t);
    // The eight portions of a time, from YEAR to SECONDS, share a factory but, unlike the
    // comparisons, are told apart by an argument. The pseudo:: enumerators are spelled like the
    // Term:: ones and are different constants. Two of them exchanged by mistake would still
    // compile, and a query for the month would then be given the day, so each label must match the
    // argument beneath it.
    case Term::YEAR:
      return make_portion_term(scope, t, pseudo::YEAR);
    case Term::MONTH:
      return make_portion_term(scope, t, pseudo::MONTH);
    case Term::DAY:
      return make_portion_term(scope, t, pseudo::DAY);
    case Term::DAY_OF_WEEK:
      return make_portion_term(scope, t, pseudo::DAY_OF_WEEK);
    case Term::DAY_OF_YEAR:
      return make_portion_term(scope, t, pseudo::DAY_OF_YEAR);
    case Term::HOURS:
      return make_portion_term(scope, t, pseudo::HOURS);
    case Term::MINUTES:
      return make_portion_term(scope, t, pseudo::MINUTES);
    case Term::SECONDS:
      return make_portion_term(scope, t, pseudo::SECONDS);
    case Term::TIME:
      return make_time_term(scope, t);
    case Term::INSERT:
      return make_insert_term(scope, t);
    case Term::REPLACE:
      return make_replace_term(scope, t);
    case Term::FOR_EACH:
      return make_foreach_term(scope, t);
    case Term::UPDATE:
      return make_update_term(scope, t);
    case Term::DELETE:
      return make_delete_term(scope, t);
    case Term::DIFFERENCE:
      return make_difference_term(scope, t);
    case Term::SKIP:
      return make_skip_term(scope, t);
    case Term::WITH_FIELDS:
      return make_with_fields_term(scope, t);
    case Term::INNER_JOIN:
      return make_inner_join_term(scope, t);
    case Term::OUTER_JOIN:
      return make_outer_join_term(scope, t);
    case Term::GEOJSON:
      return make_geojson_term(scope, t);
    case Term::TO_GEOJSON:
      return make_to_geojson_term(scope, t);
    case Term::POINT:
      return make_point_term(scope, t);
    case Term::LINE:
      return make_line_term(scope, t);
    case Term::POLYGON:
      return make_polygon_term(scope, t);
    case Term::DISTANCE:
      return make_distance_term(scope, t);
    case Term::INTERSECTS:
      return make_intersects_term(scope, t);
    case Term::INCLUDES:
      return make_includes_term(scope, t);
    case Term::CIRCLE:
      return make_circle_term(scope, t);
    case Term::GET_INTERSECTING:
      return make_get_intersecting_term(scope, t);
    case Term::FILL:
      return make_fill_term(scope, t);
    case Term::GET_NEAREST:
      return make_get_nearest_term(scope, t);
    case Term::POLYGON_SUB:
      return make_polygon_sub_term(scope, t);
    case Term::HTTP:
      return make_http_term(scope, t);
    // Because of this branch a compiler's usual switch warning stays silent about a term type that
    // has no case, so one added to the protocol alone builds and then fails when it is used. The
    // type is printed as a number, since an unknown value has no name to print: a type of 9999
    // gives "Unrecognized TermType: 9999." No return follows the switch, so raise_exc must not
    // return.
    default:
      // A client's query never gets here: its walk refuses every number that is not a term type. A function read
      // in its serialized form (of a stored index, from a peer) is not walked, and a damaged or newer one must
      // fail its query, not stop the server.
      raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                strprintf("Unrecognized TermType: %d.", static_cast<int>(t.type())), t.bt());
  }
}

// The stack is checked on each call and not once for a whole query, because compiling a term
// compiles its arguments, and the depth of that recursion is set by the query. Code that compiles
// a nested term should call this function: a direct call of compile_term spends stack that nobody
// has checked, and a chain of such calls could use up the margin.
counted_t<const term_t> compile_term_tree(compile_scope_t *scope, const raw_term_t &t) {
  // The lambda captures scope and t by reference, which is sound because its result is what this
  // function returns, so it has finished before either goes away.
  return run_with_stack_margin(compile_stack_margin, [&]() { return compile_term(scope, t); });
}

}  // namespace ql
