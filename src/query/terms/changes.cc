// The CHANGES term: it checks its options and what its argument reads, and asks each table read for its change
// stream.
#include "query/terms/changes.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "query/base_table.hpp"
#include "query/changefeed_streamspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/terms/seq.hpp"
#include "query/union_datum_stream.hpp"
#include "query/val.hpp"
#include "query/vector_datum_stream.hpp"

namespace ql {

namespace {

// Evaluates the options, then the source, and returns a stream of changes for it. A sequence is
// broken into change specs, each checked by rcheck_spec_visitor_t and then subscribed to on its
// table, with several feeds joined in a union. A single selection subscribes directly on its table
// with the selection's own key spec. Both paths build their request through one lambda, so the
// options reach each subscription in the same form.
class changes_term_t : public op_term_t {
 public:
  changes_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1),
                  optargspec_t({"squash", "changefeed_queue_size", "include_initial", "include_offsets",
                                "include_states", "include_types"})) {}

  const char *name() const override { return "changes"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    // squash and the flags are evaluated before the source, so a bad value here is reported
    // without the source being evaluated.
    const datum_t squash = squash_arg(scope, args);
    const bool include_states = flag_arg(scope, args, "include_states");
    const bool include_types = flag_arg(scope, args, "include_types");
    const bool include_initial = flag_arg(scope, args, "include_initial");
    const bool include_offsets = flag_arg(scope, args, "include_offsets");
    const std::unique_ptr<val_t> source = args->arg(scope, 0);
    // A working copy: the queue size option replaces only the first value of these limits, the
    // array size limit is carried over, and the environment's own limits stay as they are.
    configured_limits_t limits = env->limits;
    if (const std::unique_ptr<val_t> queue_size = args->optarg(scope, "changefeed_queue_size")) {
      limits = configured_limits_t(check_limit_value("changefeed queue size", queue_size->as_int()),
                                   env->limits.array_size_limit());
    }
    // The captured options are read and not moved from, so the lambda can be called once per spec.
    // Only its own parameters are moved into the result. It captures by reference and must not
    // outlive this call.
    auto request = [&](counted_t<datum_stream_t> initial, std::string table_name, changefeed::keyspec_t::spec_t spec) {
      return changefeed::streamspec_t{std::move(initial),
                                      std::move(table_name),
                                      include_offsets,
                                      include_states,
                                      include_types,
                                      limits,
                                      squash,
                                      std::move(spec),
                                      backtrace()};
    };

    if (source->get_type().converts_to(val_t::type_t::SEQUENCE)) {
      const std::vector<changefeed::changespec_t> specs = source->as_seq(env)->changespecs();
      r_sanity_check(!specs.empty());
      std::vector<counted_t<datum_stream_t>> feeds;
      for (const changefeed::changespec_t &changespec : specs) {
        // With include_initial the spec must bring a stream, since that stream is handed to the
        // subscription as the source of the initial values.
        r_sanity_check(!include_initial || changespec.stream.has());
        // The check comes before the subscription of the same spec, so a spec that fails it is
        // never subscribed to.
        std::visit(rcheck_spec_visitor_t(env, backtrace()), changespec.keyspec.spec);
        feeds.push_back(changespec.keyspec.table->subscribe_changes(
            env,
            request(include_initial ? changespec.stream : counted_t<datum_stream_t>(), changespec.keyspec.table_name,
                    changespec.keyspec.spec),
            backtrace()));
      }
      // A lone feed is returned as it is, without a union around it.
      if (feeds.size() == 1) {
        return std::make_unique<val_t>(env, std::move(feeds[0]), backtrace());
      }
      // Read before the vector is moved from: function arguments have no fixed order of
      // evaluation, so calling size() beside the std::move could give 0.
      const size_t count = feeds.size();
      return std::make_unique<val_t>(env, make_counted<union_datum_stream_t>(env, std::move(feeds), backtrace(), count),
                                     backtrace());
    }

    if (source->get_type().converts_to(val_t::type_t::SINGLE_SELECTION)) {
      const counted_t<single_selection_t> selection = source->as_single_selection();
      const counted_t<table_t> table = selection->get_tbl();
      counted_t<datum_stream_t> initial;
      // An empty stream is not the same as none: with the flag set, the request carries a stream
      // that holds no rows, and otherwise a null pointer.
      if (include_initial) {
        initial = make_counted<vector_datum_stream_t>(selection->get_bt(), std::vector<datum_t>(), std::nullopt);
      }
      return std::make_unique<val_t>(
          env,
          table->tbl->subscribe_changes(
              env, request(std::move(initial), table->display_name(), selection->get_spec().spec), backtrace()),
          backtrace());
    }

    // Neither: the type error of a selection.
    source->as_selection(env);
    // The call above is made for the error it raises on a source of the wrong type, so control is
    // not expected to get here.
    unreachable();
  }

  // `squash`: false by default, else a boolean or a number not below 0.
  datum_t squash_arg(eval_scope_t *scope, eval_args_t *args) const {
    const std::unique_ptr<val_t> value = args->optarg(scope, "squash");
    if (value == nullptr) {
      return datum_t::boolean(false);
    }
    const datum_t squash = value->as_datum();
    if (squash.get_type() == datum_t::R_NUM) {
      // Zero passes and -1 fails. The number itself is returned, so the subscription can receive
      // either a number or a boolean.
      rcheck_target(this, squash.as_num() >= 0, base_exc_t::QUERY_LOGIC,
                    "Expected BOOL or a positive NUMBER but found a negative NUMBER.");
    } else {
      rcheck_target(this, squash.get_type() == datum_t::R_BOOL, base_exc_t::QUERY_LOGIC,
                    "Expected BOOL or NUMBER but found %s.", squash.get_type_name().c_str());
    }
    return squash;
  }

  // A missing option counts as false, and the null test must come first because as_bool is called
  // through the pointer.
  bool flag_arg(eval_scope_t *scope, eval_args_t *args, const char *name) const {
    const std::unique_ptr<val_t> value = args->optarg(scope, name);
    return value != nullptr && value->as_bool();
  }
};

}  // namespace

counted_t<const term_t> make_changes_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const changes_term_t>(scope, term);
}

}  // namespace ql
