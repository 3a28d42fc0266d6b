// The write terms: INSERT hands documents to the table batch by batch, generating the primary keys that are missing;
// REPLACE rewrites the rows of a selection through a function; FOR_EACH sums the write statistics of a function
// called on every element of a sequence. Each folds the tables' answers into one statistics object.
#include "query/terms/write.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/uuid.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_merge.hpp"
#include "datum/profile.hpp"
#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "query/op.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/val.hpp"
#include "query/wire_func_wrappers.hpp"

namespace ql {

namespace {

// The builder variable of the function that maps a selection's rows to their primary keys.
constexpr int64_t primary_key_var = 25;

// For merges in which no field can be on both sides.
datum_t fail_on_generated_key_conflict(const datum_string_t &, datum_t, datum_t, const configured_limits_t &,
                                       std::set<std::string> *) {
  // Evaluates the write terms and reads their options. Insert and replace first settle their
  // options, then pull batches from a stream, pass each batch to the table and merge the answer
  // into running statistics. The for-each term instead calls a function per element and merges the
  // statistics it returns. Warnings raised by those merges gather in a set of conditions beside
  // the statistics and are added once at the end. Option readers shared by the terms turn optional
  // arguments into enum values, with a default for an absent one.
  r_sanity_check(false);
  unreachable();
}

// The keys generated while one INSERT runs: the first ones up to the array size limit, and how many more there were.
struct generated_keys_t {
  // Grows no further than the array size limit, so that it can become a datum array under the same
  // limits. With a limit of 3 and 5 generated keys, 3 are kept and `left_out` is 2.
  std::vector<datum_t> kept;
  size_t left_out = 0;
};

// Gives the document a generated primary key when it has none (a key that is null is a key); the flag tells
// whether it did.
void assign_missing_primary_key(const table_t &table, const configured_limits_t &limits, generated_keys_t *keys,
                                datum_t *doc, bool *generated) {
  const datum_string_t pkey(table.get_pkey());
  // NOTHROW makes a missing field come back as an empty datum. A null field is a datum that is
  // present, so such a document is left as it is.
  if (doc->get_field(pkey, NOTHROW).has()) {
    *generated = false;
    return;
  }
  const datum_t key(uuid_to_str(generate_uuid()));
  std::map<datum_string_t, datum_t> field;
  field[pkey] = key;
  // The merge needs a set for its warnings. Adding a field the document lacks gives it nothing to
  // warn about, and the check below holds it to that.
  std::set<std::string> conditions;
  *doc = doc->merge(datum_t(std::move(field)), fail_on_generated_key_conflict, limits, &conditions);
  r_sanity_check(conditions.empty());
  // The limit affects the report alone: a document whose key is left out of the list still has
  // that key and is still inserted.
  if (keys->kept.size() < limits.array_size_limit()) {
    keys->kept.push_back(key);
  } else {
    ++keys->left_out;
  }
  *generated = true;
}

// The statistics with the warnings of the merges added.
datum_t with_warnings(datum_t stats, const std::set<std::string> &conditions, const configured_limits_t &limits) {
  // The builder starts from the existing statistics, so their fields are carried over.
  object_builder_t out(stats);
  out.add_warnings(conditions, limits);
  return std::move(out).to_datum();
}

class insert_term_t : public op_term_t {
 public:
  // `return_vals` is accepted here so that it gets as far as read_return_changes_option, which
  // refuses it with a hint to use `return_changes`.
  insert_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2),
                  optargspec_t({"conflict", "durability", "return_vals", "return_changes"})) {}
  const char *name() const override { return "insert"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const return_changes_t return_changes = read_return_changes_option(scope, args, this);
    // Kept in a local because the conflict function is taken from this same value further down.
    // The durability value is needed only while it is being read.
    const std::unique_ptr<val_t> conflict_value = args->optarg(scope, "conflict");
    const conflict_behavior_t conflict = read_conflict_option(conflict_value.get());
    const durability_choice_t durability = read_durability_option(args->optarg(scope, "durability").get());

    counted_t<const func_t> conflict_func;
    // The function is checked before the source is evaluated, so an unsuitable one fails before
    // any document is written.
    if (conflict == conflict_behavior_t::FUNCTION) {
      conflict_func = conflict_value->as_func();
      rcheck_target(this, conflict_func->is_deterministic() == deterministic_t::always, base_exc_t::QUERY_LOGIC,
                    "The conflict function passed to `insert` must be deterministic.");
      const std::optional<size_t> arity = conflict_func->arity();
      // An arity of 0 is let through as well as 3, while a function that reports no arity is
      // refused.
      rcheck_target(this, arity.has_value() && (*arity == 3 || *arity == 0), base_exc_t::QUERY_LOGIC,
                    "The conflict function passed to `insert` should expect 3 arguments.");
    }

    // Starting from zeros gives the answer its six counters even when the source yields no
    // documents.
    datum_t stats = make_zero_write_stats();
    std::set<std::string> conditions;
    generated_keys_t keys;
    // Writes one batch. The flags sit at the same index as their documents, and both vectors are
    // moved into the table call, so neither may be used after it.
    auto write = [&](std::vector<datum_t> &&docs) {
      std::vector<bool> generated(docs.size(), false);
      for (size_t i = 0; i < docs.size(); ++i) {
        // A vector<bool> has no addressable elements, so the flag goes through a plain bool.
        bool flag;
        assign_missing_primary_key(*table, env->limits, &keys, &docs[i], &flag);
        generated[i] = flag;
      }
      const datum_t answer = table->batched_insert(env, std::move(docs), std::move(generated), conflict, conflict_func,
                                                   durability, return_changes);
      // `stats_merge` decides how a field present on both sides is combined, so the counts run
      // across batches.
      stats = stats.merge(answer, stats_merge, env->limits, &conditions);
    };

    const std::unique_ptr<val_t> source = args->arg(scope, 1);
    datum_t single;
    // A source that is no datum leaves `single` empty and is read as a sequence.
    if (source->get_type().converts_to(val_t::type_t::DATUM)) {
      single = source->as_datum();
    }
    // One object is one document. An array is a datum too, but it goes to the other branch, where
    // its elements are the documents.
    if (single.has() && single.get_type() == datum_t::R_OBJECT) {
      write(std::vector<datum_t>{single});
    } else {
      const counted_t<datum_stream_t> seq = source->as_seq(env);
      const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
      // An empty batch marks the end of the stream. Each batch is written before the next is
      // fetched, so the documents are not all held at once.
      for (std::vector<datum_t> batch = seq->next_batch(env, batchspec); !batch.empty();
           batch = seq->next_batch(env, batchspec)) {
        write(std::move(batch));
      }
    }

    // The count is taken now because the vector is moved away below, and the warning still needs
    // it.
    const size_t kept = keys.kept.size();
    if (kept != 0) {
      std::map<datum_string_t, datum_t> field;
      field[datum_string_t("generated_keys")] = datum_t(std::move(keys.kept), env->limits);
      // No table answer may bring a `generated_keys` field of its own, as the conflict function
      // used here fails on a field present on both sides.
      stats = stats.merge(datum_t(std::move(field)), fail_on_generated_key_conflict, env->limits, &conditions);
    }
    object_builder_t out(stats);
    out.add_warnings(conditions, env->limits);
    // With 3 keys kept and 2 left out the warning reads "Too many generated keys (5), array
    // truncated to 3."
    if (keys.left_out != 0) {
      out.add_warning(
          strprintf("Too many generated keys (%zu), array truncated to %zu.", kept + keys.left_out, kept).c_str(),
          env->limits);
    }
    return std::make_unique<val_t>(std::move(out).to_datum(), backtrace());
  }
};

class replace_term_t : public op_term_t {
 public:
  replace_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2),
                  optargspec_t({"non_atomic", "durability", "return_vals", "return_changes"})) {}
  const char *name() const override { return "replace"; }

 private:
  // The selection is evaluated last, after the function's determinism was proven: the operator-term base would
  // evaluate it first, to look for grouped data (which is no selection in any case).
  bool maps_over_groups() const override { return false; }

  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    bool non_atomic = false;
    if (const std::unique_ptr<val_t> value = args->optarg(scope, "non_atomic")) {
      non_atomic = value->as_bool();
    }
    const return_changes_t return_changes = read_return_changes_option(scope, args, this);
    const durability_choice_t durability = read_durability_option(args->optarg(scope, "durability").get());
    // This asks about the argument term without evaluating it, so an unproven function is refused
    // before the selection is touched. Setting `non_atomic` skips the proof.
    rcheck_target(this, non_atomic || args->arg_is_deterministic(1) == deterministic_t::always, base_exc_t::QUERY_LOGIC,
                  "Could not prove argument deterministic.  Maybe you want to use the non_atomic flag?");
    const counted_t<const func_t> func = args->arg(scope, 1)->as_func(function_shortcut_t::CONSTANT_SHORTCUT);
    const std::unique_ptr<val_t> target = args->arg(scope, 0);

    datum_t stats = make_zero_write_stats();
    std::set<std::string> conditions;
    // A single row needs no stream or batches: the selection replaces itself and gives one answer.
    if (target->get_type().converts_to(val_t::type_t::SINGLE_SELECTION)) {
      const datum_t answer = target->as_single_selection()->replace(func, non_atomic, durability, return_changes);
      stats = stats.merge(answer, stats_merge, env->limits, &conditions);
    } else {
      const counted_t<selection_t> selection = target->as_selection(env);
      const datum_string_t pkey(selection->table->get_pkey());
      // A function that is deterministic everywhere runs where the rows are: the query needs only their keys.
      const bool keys_only = func->is_deterministic() == deterministic_t::always;
      // With `non_atomic` set the function may still be nondeterministic, so its determinism is
      // asked for again here. Such a function takes the branch that fetches whole rows.
      if (keys_only) {
        term_builder_t r(backtrace());
        // Builds a function from a row to its primary key field, which the stream then applies to
        // each row. It has to be attached before the first batch is read, since the loop takes the
        // elements of a batch to be keys.
        const built_term_t key_of =
            r.fun(primary_key_var, r.var(primary_key_var).get_field(datum_t(selection->table->get_pkey())));
        selection->seq->add_transformation(map_wire_func_t(compile_builtin_func(key_of.root_term())), backtrace());
      }
      const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
      for (std::vector<datum_t> batch = selection->seq->next_batch(env, batchspec); !batch.empty();
           batch = selection->seq->next_batch(env, batchspec)) {
        std::vector<datum_t> keys;
        std::vector<datum_t> rows;
        if (keys_only) {
          keys = std::move(batch);
          // The rows become empty datums, as many as there are keys, so that the two vectors
          // passed to the table stay equal in length.
          rows.resize(keys.size());
        } else {
          // The keys are copied out in row order before the batch is moved into `rows`, so that
          // index i means the same row in both vectors.
          keys.reserve(batch.size());
          for (const datum_t &row : batch) {
            keys.push_back(row.get_field(pkey));
          }
          rows = std::move(batch);
        }
        const datum_t answer =
            selection->table->batched_replace(env, rows, keys, func, non_atomic, durability, return_changes);
        stats = stats.merge(answer, stats_merge, env->limits, &conditions);
      }
    }
    return std::make_unique<val_t>(with_warnings(stats, conditions, env->limits), backtrace());
  }
};

class foreach_term_t : public op_term_t {
 public:
  foreach_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}
  const char *name() const override { return "foreach"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    static const char *const fail_msg = "FOR_EACH expects one or more basic write queries.";
    env_t *const env = scope->env;
    const counted_t<datum_stream_t> seq = args->arg(scope, 0)->as_seq(env);
    // Unlike insert and replace this starts from an empty object, so a sequence without elements
    // answers with no counters at all.
    datum_t stats = datum_t::empty_object();
    std::set<std::string> conditions;
    const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
    profile::sampler_t sampler("Evaluating elements in for each.", env->trace);
    const counted_t<const func_t> func = args->arg(scope, 1)->as_func(function_shortcut_t::CONSTANT_SHORTCUT);
    for (datum_t row = seq->next(env, batchspec); row.has(); row = seq->next(env, batchspec)) {
      const std::unique_ptr<val_t> result = func->call(env, row);
      // The function call stays outside the try block, so its own errors keep their message.
      // Errors in reading or merging its result are the ones reported as a wrong kind of query.
      try {
        const datum_t answer = result->as_datum();
        // A function may return one statistics object or an array of them, whose elements are
        // merged in turn. For another datum, such as a number, arr_size raises an error that is
        // handled below.
        if (answer.get_type() == datum_t::R_OBJECT) {
          stats = stats.merge(answer, stats_merge, env->limits, &conditions);
        } else {
          const size_t n = answer.arr_size();
          for (size_t i = 0; i < n; ++i) {
            stats = stats.merge(answer.get(i), stats_merge, env->limits, &conditions);
          }
        }
      } catch (const exc_t &e) {
        // The type, backtrace and frames are kept and the message is replaced.
        throw exc_t(e.get_type(), fail_msg, e.backtrace(), e.dummy_frames());
      } catch (const datum_exc_t &e) {
        // A datum error has no place in the query, so it is raised through the result value, with
        // its own text after the general message.
        result->throw_exc(e.get_type(), "", __FILE__, __LINE__, strprintf("%s  %s", fail_msg, e.what()));
      }
      sampler.end_sample();
    }
    return std::make_unique<val_t>(with_warnings(stats, conditions, env->limits), backtrace());
  }
};

}  // namespace

datum_t make_zero_write_stats() {
  // Built once and shared: a datum never changes, and its count is safe on every thread. Never destroyed, so that
  // no thread meets it gone at exit.
  static const datum_t *const zero = [] {
    std::map<datum_string_t, datum_t> stats;
    // These six names are the counters that insert and replace report from the start; other fields
    // enter the statistics by merging.
    for (const char *field : {"inserted", "deleted", "skipped", "replaced", "unchanged", "errors"}) {
      stats[datum_string_t(field)] = datum_t(0.0);
    }
    return new datum_t(std::move(stats));
  }();
  return *zero;
}

// An absent option means NO, the text "always" means ALWAYS, and other values are read as a
// boolean. The text "true" is therefore an error, while the boolean true means YES.
return_changes_t read_return_changes_option(eval_scope_t *scope, eval_args_t *args, const bt_rcheckable_t *term) {
  // Merely giving the old option is an error, whatever its value.
  rcheck_target(term, args->optarg(scope, "return_vals") == nullptr, base_exc_t::QUERY_LOGIC,
                "Error: encountered obsolete optarg `return_vals`.  Use `return_changes` instead.");
  const std::unique_ptr<val_t> value = args->optarg(scope, "return_changes");
  if (value == nullptr) {
    return return_changes_t::NO;
  }
  const datum_t d = value->as_datum();
  if (d.get_type() == datum_t::R_STR) {
    rcheck_target(term, d.as_str() == "always", base_exc_t::QUERY_LOGIC,
                  "Invalid return_changes value `%s` (options are `true`, `false`, and `'always'`.)",
                  d.as_str().to_std().c_str());
    return return_changes_t::ALWAYS;
  }
  return d.as_bool() ? return_changes_t::YES : return_changes_t::NO;
}

// Null means the option was not given and yields ERROR. FUNCTION reports the kind of value only,
// so the caller still has to take the function out of the value and check it.
conflict_behavior_t read_conflict_option(const val_t *value) {
  if (value == nullptr) {
    return conflict_behavior_t::ERROR;
  }
  // Functions are told apart first, since the code below expects text.
  if (value->get_type().converts_to(val_t::type_t::FUNCTION)) {
    return conflict_behavior_t::FUNCTION;
  }
  const std::string text = value->as_str().to_std();
  // The comparison is exact, so "Error" or "REPLACE" is refused with the message below.
  if (text == "error")
    return conflict_behavior_t::ERROR;
  if (text == "replace")
    return conflict_behavior_t::REPLACE;
  if (text == "update")
    return conflict_behavior_t::UPDATE;
  // The call has to throw, as there is no result to return for an unknown text. Raising it through
  // the value ties the error to the option and not to the whole term.
  value->throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                   strprintf("Conflict option `%s` unrecognized (options are \"error\", \"replace\" and \"update\").",
                             text.c_str()));
}

// An absent option yields DEFAULT, which the terms pass on to the table, so it stays distinct from
// an explicit "hard" or "soft".
durability_choice_t read_durability_option(const val_t *value) {
  if (value == nullptr) {
    return durability_choice_t::DEFAULT;
  }
  const std::string text = value->as_str().to_std();
  if (text == "hard")
    return durability_choice_t::HARD;
  if (text == "soft")
    return durability_choice_t::SOFT;
  value->throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                   strprintf("Durability option `%s` unrecognized (options are \"hard\" and \"soft\").", text.c_str()));
}

// The term classes are local to this file, so these functions are how other code obtains them.
// Construction passes the term to the operator base with its argument and option specifications.
counted_t<const term_t> make_insert_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<insert_term_t>(scope, term);
}
counted_t<const term_t> make_replace_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<replace_term_t>(scope, term);
}
counted_t<const term_t> make_foreach_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<foreach_term_t>(scope, term);
}

}  // namespace ql
