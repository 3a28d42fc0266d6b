// The terms whose values are not a function of their input alone: UUID (random, or name-based and then the same on
// every server), RANDOM (a number in a range) and SAMPLE (a uniform random sample of a sequence).

#include <math.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "core/uuid.hpp"
#include "datum/datum_builder.hpp"
#include "datum/profile.hpp"
#include "query/array_datum_stream.hpp"
#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/ql2.pb.h"
#include "query/table.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// The namespace of the name-based identifiers; changing it would change every one of them.
const uuid_u &name_uuid_namespace() {
  static const uuid_u id = parse_uuid("91461c99-f89d-49d2-af96-d8e2e14e9b58");
  return id;
}

class uuid_term_t : public op_term_t {
 public:
  uuid_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(0, 1), optargspec_t({})) {}

  const char *name() const override { return "uuid"; }

  // Only the name-based form is deterministic; r.args may turn out empty and so stands for no name.
  deterministic_t is_deterministic() const override {
    const argvec_t &args = argument_terms();
    if (args.empty() || static_cast<const term_t *>(args[0].get())->get_src().type() == Term::ARGS) {
      return deterministic_t::no;
    }
    return op_term_t::is_deterministic();
  }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    if (args->num_args() == 0) {
      return datum_val(datum_t(uuid_to_str(generate_uuid())));
    }
    const datum_string_t name = args->arg(scope, 0, NO_FLAGS)->as_str();
    return datum_val(datum_t(uuid_to_str(uuid_u::from_hash(name_uuid_namespace(), name.to_std()))));
  }
};

// A uniform value in [0, 1), of the 2^53 evenly spaced doubles there.
double unit_random() {
  constexpr uint64_t steps = uint64_t(1) << 53;
  return static_cast<double>(randuint64(steps)) / static_cast<double>(steps);
}

class random_term_t : public op_term_t {
 public:
  random_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(0, 2), optargspec_t({"float"})) {}

  const char *name() const override { return "random"; }
  deterministic_t is_deterministic() const override { return deterministic_t::no; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const std::unique_ptr<val_t> float_arg = args->optarg(scope, "float");
    const bool use_float = float_arg != nullptr ? float_arg->as_bool() : args->num_args() == 0;
    return datum_val(datum_t(use_float ? random_float(scope, args) : random_integer(scope, args)));
  }

  // In [lower, upper), or (upper, lower] when the bounds come the other way round.
  static double random_float(eval_scope_t *scope, eval_args_t *args) {
    double lower = 0;
    double upper = 1;
    if (args->num_args() == 1) {
      upper = args->arg(scope, 0, NO_FLAGS)->as_num();
    } else if (args->num_args() == 2) {
      lower = args->arg(scope, 0, NO_FLAGS)->as_num();
      upper = args->arg(scope, 1, NO_FLAGS)->as_num();
    }
    // Bounds of opposite signs far apart would overflow upper - lower: work at a quarter of the scale.
    constexpr double half_max = 8.988465674311579e307;
    double scale = 1;
    if ((lower > 0) != (upper > 0) && fabs(lower) > half_max - fabs(upper)) {
      lower *= 0.25;
      upper *= 0.25;
      scale = 4;
    }
    double x = lower + unit_random() * (upper - lower);
    // Rounding may reach the excluded bound.
    if (upper > lower ? x >= upper : x <= upper) {
      x = lower;
    }
    return x * scale;
  }

  double random_integer(eval_scope_t *scope, eval_args_t *args) const {
    rcheck_target(this, args->num_args() != 0, base_exc_t::QUERY_LOGIC,
                  "Generating a random integer requires one or two bounds.");
    int64_t lower = 0;
    int64_t upper = 0;
    if (args->num_args() == 1) {
      upper = bound(args->arg(scope, 0, NO_FLAGS)->as_num(), "Upper");
    } else {
      lower = bound(args->arg(scope, 0, NO_FLAGS)->as_num(), "Lower");
      upper = bound(args->arg(scope, 1, NO_FLAGS)->as_num(), "Upper");
    }
    rcheck_target(this, lower < upper, base_exc_t::QUERY_LOGIC,
                  "Lower bound (%lli) is not less than upper bound (%lli).", static_cast<long long>(lower),
                  static_cast<long long>(upper));
    // Both bounds are within 2^53, so the range fits and every result is exact. Drawing below a power of two and
    // throwing away what is out of range keeps every value equally likely.
    const uint64_t range = static_cast<uint64_t>(upper - lower);
    uint64_t power = 1;
    while (power < range) {
      power <<= 1;
    }
    uint64_t drawn;
    do {
      drawn = randuint64(power);
    } while (drawn >= range);
    return static_cast<double>(lower + static_cast<int64_t>(drawn));
  }

  int64_t bound(double number, const char *which) const {
    int64_t out = 0;
    rcheck_target(this, datum_t::number_as_integer(number, &out), base_exc_t::QUERY_LOGIC,
                  "%s bound (%.20g) could not be safely converted to an integer.", which, number);
    return out;
  }
};

class sample_term_t : public op_term_t {
 public:
  sample_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  const char *name() const override { return "sample"; }
  deterministic_t is_deterministic() const override { return deterministic_t::no; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const int64_t count = args->arg(scope, 1, NO_FLAGS)->as_int();
    rcheck_target(this, count >= 0, base_exc_t::QUERY_LOGIC,
                  "Number of items to sample must be non-negative, got `%lld`.", static_cast<long long>(count));
    const size_t limit = env->limits.array_size_limit();
    rcheck_target(this, static_cast<uint64_t>(count) <= limit, base_exc_t::RESOURCE_LIMIT,
                  "Array over size limit `%zu`.", limit);
    const size_t wanted = static_cast<size_t>(count);

    const std::unique_ptr<val_t> source = args->arg(scope, 0, NO_FLAGS);
    counted_t<table_t> table;
    counted_t<datum_stream_t> seq;
    if (source->get_type().converts_to(val_t::type_t::SELECTION)) {
      const counted_t<selection_t> selection = source->as_selection(env);
      table = selection->table;
      seq = selection->seq;
    } else {
      seq = source->as_seq(env);
    }

    // Reservoir sampling: after i elements, each of them is kept with the same chance.
    std::vector<datum_t> kept;
    {
      profile::sampler_t sampler("Sampling elements.", env->trace);
      size_t seen = 0;
      const batchspec_t batchspec = batchspec_t::all();
      for (datum_t row = seq->next(env, batchspec); row.has(); row = seq->next(env, batchspec)) {
        ++seen;
        if (kept.size() < wanted) {
          kept.push_back(std::move(row));
        } else {
          const size_t j = randsize(seen);
          if (j < wanted) {
            kept[j] = std::move(row);
          }
        }
        sampler.end_sample();
      }
    }
    // The reservoir keeps the first elements in order; shuffling makes the order random as well.
    for (size_t i = kept.size(); i > 1; --i) {
      std::swap(kept[i - 1], kept[randsize(i)]);
    }
    datum_t sample(std::move(kept), env->limits);
    if (table.has()) {
      return std::make_unique<val_t>(
          make_counted<selection_t>(table, make_counted<array_datum_stream_t>(std::move(sample), backtrace())),
          backtrace());
    }
    return datum_val(std::move(sample));
  }
};

}  // namespace

counted_t<const term_t> make_uuid_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const uuid_term_t>(scope, term);
}

counted_t<const term_t> make_random_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const random_term_t>(scope, term);
}

counted_t<const term_t> make_sample_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sample_term_t>(scope, term);
}

}  // namespace ql
