// ORDER_BY, ASC, DESC and DISTINCT. An ordering by an index becomes an ordered table slice that the read follows
// (rows of equal index values sorted again by further orderings); a distinct by an index drops repeats on the shards
// and where shard answers meet. Any other input is collected in memory under the array size limit: sorted stably by
// the orderings, or gathered into an ordered set.

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "datum/profile.hpp"
#include "query/array_datum_stream.hpp"
#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func_builders.hpp"
#include "query/indexed_sort_datum_stream.hpp"
#include "query/op.hpp"
#include "query/order_util.hpp"
#include "query/ql2.pb.h"
#include "query/row_pacer.hpp"
#include "query/table.hpp"
#include "query/terms/sort.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// A table slice, or a table and a stream of its rows, or a stream alone: what ORDER_BY orders.
struct order_source_t {
  // Also decides the form of the result: when set, the sorted rows are returned as a selection on
  // its table.
  counted_t<table_slice_t> slice;
  // Empty for a slice that has not been read yet, the only state in which an index can still order
  // it.
  counted_t<datum_stream_t> seq;
};

class orderby_term_t : public op_term_t {
 public:
  orderby_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1, -1), optargspec_t({"index"})) {}

  const char *name() const override { return "orderby"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    // These are moved into a comparator on either path below, so each check for emptiness has to
    // come before that move.
    std::vector<comparison_t> comparisons = comparisons_from_order_by(this, args, scope, get_src());
    order_source_t source = source_of(env, args->arg(scope, 0));
    const std::unique_ptr<val_t> index = args->optarg(scope, "index");

    // An exhausted stream has nothing to sort and is returned as it is, ahead of the check that
    // would refuse an index on a stream. Naming neither an index nor an ordering is still an
    // error.
    if (source.seq.has() && source.seq->is_exhausted()) {
      rcheck_target(this, index != nullptr || !comparisons.empty(), base_exc_t::QUERY_LOGIC,
                    "Must specify something to order by.");
      return result(env, source.slice, std::move(source.seq));
    }
    if (index != nullptr) {
      // A selection has both members set and is refused too: its rows already come from a stream,
      // whose order an index can no longer decide.
      rcheck_target(this, source.slice.has() && !source.seq.has(), base_exc_t::QUERY_LOGIC,
                    "Indexed order_by can only be performed on a TABLE or TABLE_SLICE.");
      // The evaluated optarg is only the index name, because ASC and DESC return their argument.
      // The direction has to be read from the unevaluated term: desc("age") gives the name "age"
      // here and DESCENDING below, and a bare "age" gives ASCENDING.
      const std::optional<raw_term_t> index_term = get_src().optarg("index");
      const sorting_t sorting =
          index_term && index_term->type() == Term::DESC ? sorting_t::DESCENDING : sorting_t::ASCENDING;
      counted_t<table_slice_t> slice = source.slice->with_sorting(index->as_str().to_std(), sorting);
      // With no further orderings the slice is returned unread, so the terms around this one can
      // still treat it as a table slice.
      if (comparisons.empty()) {
        return std::make_unique<val_t>(std::move(slice), backtrace());
      }
      // Rows come in index order; those of equal index values are sorted by the orderings.
      auto lt = std::make_shared<const lt_cmp_t>(std::move(comparisons));
      // The stream outlives this call, so the comparator is shared with it instead of captured by
      // reference. Rows (1, b), (1, a), (2, c), with the index value first and then ordered by the
      // letter, come out as (1, a), (1, b), (2, c).
      counted_t<datum_stream_t> sorted = make_counted<indexed_sort_datum_stream_t>(
          slice->as_seq(env, backtrace()),
          [lt](env_t *e, profile::sampler_t *sampler, const datum_t &l, const datum_t &r) {
            return (*lt)(e, sampler, l, r);
          });
      return std::make_unique<val_t>(make_counted<selection_t>(slice->get_tbl(), std::move(sorted)), backtrace());
    }

    if (!source.seq.has()) {
      source.seq = source.slice->as_seq(env, backtrace());
    }
    // Checked before read_all, so that a query without an ordering fails without reading its
    // input.
    rcheck_target(this, !comparisons.empty(), base_exc_t::QUERY_LOGIC, "Must specify something to order by.");
    std::vector<datum_t> rows = read_all(env, source.seq.get());
    {
      const lt_cmp_t lt(std::move(comparisons));
      profile::sampler_t sampler("Sorting in-memory.", env->trace);
      row_pacer_t pacer(env->interruptor);
      // Stability keeps rows that are equal under all the orderings in the order they arrived.
      std::stable_sort(rows.begin(), rows.end(),
                       [&](const datum_t &l, const datum_t &r) {
                         // The sort is a single library call, so the comparator is the place where
                         // the pacer can be told of progress.
                         pacer.note_rows();
                         return lt(env, &sampler, l, r);
                       });
    }
    counted_t<datum_stream_t> sorted =
        make_counted<array_datum_stream_t>(datum_t(std::move(rows), env->limits), backtrace());
    return result(env, source.slice, std::move(sorted));
  }

  // Sorts the input into the three forms of order_source_t without reading rows itself.
  order_source_t source_of(env_t *env, std::unique_ptr<val_t> value) const {
    order_source_t source;
    // Tested before SELECTION, so that a value convertible to both stays a slice that an index can
    // order.
    if (value->get_type().converts_to(val_t::type_t::TABLE_SLICE)) {
      source.slice = value->as_table_slice();
    } else if (value->get_type().converts_to(val_t::type_t::SELECTION)) {
      const counted_t<selection_t> selection = value->as_selection(env);
      // This slice only carries the table for the result; the rows to sort come from `seq`, not
      // from the whole table.
      source.slice = make_counted<table_slice_t>(selection->table);
      source.seq = selection->seq;
    } else {
      source.seq = value->as_seq(env);
    }
    return source;
  }

  // Every row of the stream, the array size limit checked after each batch.
  std::vector<datum_t> read_all(env_t *env, datum_stream_t *seq) const {
    const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
    const size_t limit = env->limits.array_size_limit();
    std::vector<datum_t> rows;
    row_pacer_t pacer(env->interruptor);
    // An empty batch marks the end of the stream.
    for (std::vector<datum_t> batch = seq->next_batch(env, batchspec); !batch.empty();
         batch = seq->next_batch(env, batchspec)) {
      pacer.note_rows(batch.size());
      std::move(batch.begin(), batch.end(), std::back_inserter(rows));
      // With a limit of 100 and batches of 60, the first passes and the second fails at 120, so at
      // most one batch is held beyond the limit.
      rcheck_target(this, rows.size() <= limit, base_exc_t::RESOURCE_LIMIT, "Array over size limit `%zu`.", limit);
    }
    return rows;
  }

  // A selection when the rows are a table's, so that they can still be written to.
  std::unique_ptr<val_t> result(env_t *env, const counted_t<table_slice_t> &slice,
                                counted_t<datum_stream_t> seq) const {
    if (slice.has()) {
      return std::make_unique<val_t>(make_counted<selection_t>(slice->get_tbl(), std::move(seq)), backtrace());
    }
    return std::make_unique<val_t>(env, std::move(seq), backtrace());
  }
};

// ASC and DESC are their argument; ORDER_BY reads the direction from the term's type.
class direction_term_t : public op_term_t {
 public:
  direction_term_t(compile_scope_t *scope, const raw_term_t &term, const char *name)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})), name_(name) {}

  const char *name() const override { return name_; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    return args->arg(scope, 0, NO_FLAGS);
  }

  // Only the pointer is kept; the factories pass string literals, which last as long as the
  // program.
  const char *name_;
};

// Takes one of three paths: primary key values for an index optarg naming the primary key, an
// ordered read for a table slice that can follow the index, and an in-memory set for everything
// else.
class distinct_term_t : public op_term_t {
 public:
  distinct_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({"index"})) {}

  const char *name() const override { return "distinct"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const std::unique_ptr<val_t> source = args->arg(scope, 0);
    const std::unique_ptr<val_t> index = args->optarg(scope, "index");
    if (source->get_type().converts_to(val_t::type_t::TABLE_SLICE)) {
      counted_t<table_slice_t> slice = source->as_table_slice();
      const std::string &pkey = slice->get_tbl()->get_pkey();
      // Without the optarg the primary key serves only to order the read; whether an index was
      // given is passed on separately below.
      const std::string index_name = index != nullptr ? index->as_str().to_std() : pkey;
      if (index != nullptr && index_name == pkey) {
        // Primary keys are unique: nothing to drop.
        counted_t<datum_stream_t> keys = slice->as_seq(env, backtrace());
        // Each row is replaced by its primary key value, so the result holds keys and not
        // documents.
        keys->add_transformation(map_wire_func_t(make_field_getter_func(datum_t(pkey.c_str()), backtrace())),
                                 backtrace());
        return std::make_unique<val_t>(env, std::move(keys), backtrace());
      }
      // A slice already bound to one index cannot be read in the order of another. A slice on
      // "age" takes the ordered path for index "age"; without an optarg the name is the primary
      // key's, so the slice is reduced in memory.
      const bool on_other_index = slice->get_idx().has_value() && *slice->get_idx() != index_name;
      if (!on_other_index) {
        // The reduction relies on an ordered read. A slice that already has a direction keeps it.
        if (slice->get_sorting() == sorting_t::UNORDERED) {
          slice = slice->with_sorting(index_name, sorting_t::ASCENDING);
        }
        counted_t<datum_stream_t> seq = slice->as_seq(env, backtrace());
        // If two shards both hold the value 5 several times, this step leaves one on each, and
        // ordered_distinct drops the second where their answers meet.
        seq->add_transformation(distinct_wire_func_t(index != nullptr), backtrace());
        return std::make_unique<val_t>(env, seq->ordered_distinct(), backtrace());
      }
    }
    // Reached with an index when the input is no table slice or is a slice bound to a different
    // index.
    rcheck_target(this, index == nullptr, base_exc_t::QUERY_LOGIC, "Can only perform an indexed distinct on a TABLE.");
    return datum_val(distinct_in_memory(env, source->as_seq(env)));
  }

  // The distinct elements in ascending order, the array size limit checked after each one.
  datum_t distinct_in_memory(env_t *env, const counted_t<datum_stream_t> &seq) const {
    const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
    const size_t limit = env->limits.array_size_limit();
    std::set<datum_t> members;
    {
      profile::sampler_t sampler("Evaluating elements in distinct.", env->trace);
      row_pacer_t pacer(env->interruptor);
      // A datum without a value marks the end of the stream.
      for (datum_t d = seq->next(env, batchspec); d.has(); d = seq->next(env, batchspec)) {
        pacer.note_rows();
        members.insert(std::move(d));
        // The limit counts distinct members, not elements read: a thousand copies of one value
        // count as one.
        rcheck_target(this, members.size() <= limit, base_exc_t::RESOURCE_LIMIT, "Array over size limit `%zu`.",
                      limit);
        sampler.end_sample();
      }
    }
    // Set iteration gives the ascending order. The elements of a set are const, so they are copied
    // out.
    return datum_t(std::vector<datum_t>(members.begin(), members.end()), env->limits);
  }
};

}  // namespace

counted_t<const term_t> make_orderby_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const orderby_term_t>(scope, term);
}

// Both directions build the same class and differ only in the name; the direction itself is not
// stored in the term.
counted_t<const term_t> make_asc_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const direction_term_t>(scope, term, "asc");
}

counted_t<const term_t> make_desc_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const direction_term_t>(scope, term, "desc");
}

counted_t<const term_t> make_distinct_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const distinct_term_t>(scope, term);
}

}  // namespace ql
