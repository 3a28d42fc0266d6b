#pragma once
// The terms that write table data (INSERT, REPLACE, FOR_EACH) and the readers of the write options they share with
// the terms that create tables: the conflict mode, the durability request and the return_changes mode.

#include <memory>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/shard_settings.hpp"
#include "query/term.hpp"
#include "query/write_results.hpp"

namespace ql {

class bt_rcheckable_t;
class eval_args_t;
struct eval_scope_t;
class val_t;

counted_t<const term_t> make_insert_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_replace_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_foreach_term(compile_scope_t *scope, const raw_term_t &term);

// {"inserted": 0, "deleted": 0, "skipped": 0, "replaced": 0, "unchanged": 0, "errors": 0}.
datum_t make_zero_write_stats();

// `return_changes` (false when absent, true, false or "always"); the obsolete `return_vals` is refused. Errors are
// raised at the term.
return_changes_t read_return_changes_option(eval_scope_t *scope, eval_args_t *args, const bt_rcheckable_t *term);
// `conflict`: "error" when absent, "error", "replace", "update" or a function; errors at the option's value.
conflict_behavior_t read_conflict_option(const val_t *value);
// `durability`: the table's own setting when absent, "hard" or "soft"; errors at the option's value.
durability_choice_t read_durability_option(const val_t *value);

}  // namespace ql
