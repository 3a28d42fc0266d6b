#pragma once
// The time terms: TIME values made from ISO 8601 text, epoch seconds or calendar parts, taken apart into their
// text, epoch seconds, zone, date, time of day and calendar fields, moved to another zone, and tested for lying in
// an interval.

#include "base/containers/counted.hpp"
#include "datum/pseudo_time.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

counted_t<const term_t> make_iso8601_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_to_iso8601_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_epoch_time_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_to_epoch_time_term(compile_scope_t *scope, const raw_term_t &term);
// Never evaluated: a query's NOW terms are replaced by the query's time before it is compiled.
counted_t<const term_t> make_now_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_in_timezone_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_during_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_date_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_time_of_day_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_timezone_term(compile_scope_t *scope, const raw_term_t &term);
// YEAR to SECONDS, by the calendar field.
counted_t<const term_t> make_portion_term(compile_scope_t *scope, const raw_term_t &term,
                                          pseudo::time_component_t component);
counted_t<const term_t> make_time_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
