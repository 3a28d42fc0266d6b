// The time terms: each checks its arguments, hands the calendar and clock work to the TIME pseudo-type and wraps
// its answer as a datum.

#include "query/terms/time.hpp"

#include <string>
#include <utility>

#include "base/errors.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/terms/int32_arg.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Parses a string into a TIME. The zone from `default_timezone` is handed to the parser next to
// the text, and the parser decides when it applies.
class iso8601_term_t : public op_term_t {
 public:
  iso8601_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({"default_timezone"})) {}
  const char *name() const override { return "iso8601"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // Kept in a variable because the parser is given both its string and a pointer to the value
    // itself, which must stay alive during the call.
    const std::unique_ptr<val_t> text = args->arg(scope, 0);
    std::string default_tz;
    // The option is looked up once; when it is absent, default_tz keeps its initial empty value
    // and is passed on like that.
    if (const std::unique_ptr<val_t> tz = args->optarg(scope, "default_timezone")) {
      default_tz = tz->as_str().to_std();
    }
    return datum_val(pseudo::parse_iso8601_time(text->as_str().to_std(), default_tz, text.get()));
  }
};

class epoch_time_term_t : public op_term_t {
 public:
  epoch_time_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}
  const char *name() const override { return "epoch_time"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // The result is always in UTC, whatever the client's zone: epoch_time(0) is
    // 1970-01-01T00:00:00+00:00. The number is read as a double, so fractions of a second are
    // possible.
    return datum_val(pseudo::make_time(args->arg(scope, 0)->as_num(), "+00:00"));
  }
};

// Exists so that NOW can be compiled, named and marked as non-deterministic. Its value does not
// come from eval_impl, so it has to be supplied before evaluation would reach this term.
class now_term_t : public op_term_t {
 public:
  now_term_t(compile_scope_t *scope, const raw_term_t &term) : op_term_t(scope, term, argspec_t(0), optargspec_t({})) {}
  const char *name() const override { return "now"; }
  // Two evaluations of NOW may differ, so code that needs repeatable results must be able to see
  // that this term does not give them.
  deterministic_t is_deterministic() const override { return deterministic_t::no; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *, eval_args_t *, eval_flags_t) const override {
    // Getting here is an internal error and not a mistake in the query. The return below only
    // satisfies the function's signature.
    r_sanity_check(false);
    return nullptr;
  }
};

// Gives the time with another zone attached through with_time_zone; the zone is passed on as a
// datum, without a check of its content here.
class in_timezone_term_t : public op_term_t {
 public:
  in_timezone_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}
  const char *name() const override { return "in_timezone"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // The zone, argument 1, is evaluated before the time, argument 0. If both would fail, the
    // error of the zone is the one reported.
    const datum_t tz = args->arg(scope, 1)->as_datum();
    return datum_val(pseudo::with_time_zone(args->arg(scope, 0)->as_ptype(pseudo::time_string), tz));
  }
};

// By default the interval holds its start and not its end; each bound's option is read only when the time falls on
// that bound.
class during_term_t : public bounded_op_term_t {
 public:
  during_term_t(compile_scope_t *scope, const raw_term_t &term)
      : bounded_op_term_t(scope, term, argspec_t(3), optargspec_t({})) {}
  const char *name() const override { return "during"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // All three times are evaluated and checked before any comparison, so a bad end is an error
    // even when the time lies before the start.
    const datum_t t = args->arg(scope, 0)->as_ptype(pseudo::time_string);
    const datum_t start = args->arg(scope, 1)->as_ptype(pseudo::time_string);
    const datum_t end = args->arg(scope, 2)->as_ptype(pseudo::time_string);
    return datum_val(datum_t::boolean(during(scope, args, t, start, end)));
  }

  bool during(eval_scope_t *scope, const eval_args_t *args, const datum_t &t, const datum_t &start,
              const datum_t &end) const {
    // The sign follows the order of the arguments: positive means that the start is later than t.
    // With start 10 and end 20, t = 5 gives a positive value and the answer is false without a
    // look at the end.
    const int from_start = pseudo::compare_times(start, t);
    if (from_start > 0 || (from_start == 0 && left_bound_is_open(scope, args))) {
      return false;
    }
    // Here t comes first, so negative means before the end. With the default bounds and the
    // interval 10 to 20, t = 10 and t = 19 are inside and t = 20 is not. When start and end are
    // equal, even that very time is outside.
    const int to_end = pseudo::compare_times(t, end);
    return to_end < 0 || (to_end == 0 && !right_bound_is_open(scope, args));
  }
};

// The terms that read one TIME and give something of it.
class time_reader_term_t : public op_term_t {
 public:
  time_reader_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

 protected:
  // The one step a subclass supplies. It receives a value that has already passed as_ptype for
  // TIME, so implementations do not check the type again, and the datum it returns is wrapped by
  // eval_impl.
  virtual datum_t read(const datum_t &time) const = 0;

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    return datum_val(read(args->arg(scope, 0)->as_ptype(pseudo::time_string)));
  }
};

class to_iso8601_term_t : public time_reader_term_t {
 public:
  using time_reader_term_t::time_reader_term_t;
  const char *name() const override { return "to_iso8601"; }

 private:
  datum_t read(const datum_t &time) const override { return datum_t(pseudo::format_iso8601_time(time)); }
};

class to_epoch_time_term_t : public time_reader_term_t {
 public:
  using time_reader_term_t::time_reader_term_t;
  const char *name() const override { return "to_epoch_time"; }

 private:
  datum_t read(const datum_t &time) const override { return datum_t(pseudo::time_to_epoch_time(time)); }
};

class date_term_t : public time_reader_term_t {
 public:
  using time_reader_term_t::time_reader_term_t;
  const char *name() const override { return "date"; }

 private:
  // The term itself goes along as an argument, unlike in the other readers, which pass only the
  // time or the time and a component.
  datum_t read(const datum_t &time) const override { return pseudo::start_of_day(time, this); }
};

class time_of_day_term_t : public time_reader_term_t {
 public:
  using time_reader_term_t::time_reader_term_t;
  const char *name() const override { return "time_of_day"; }

 private:
  datum_t read(const datum_t &time) const override { return pseudo::seconds_into_day(time); }
};

class timezone_term_t : public time_reader_term_t {
 public:
  using time_reader_term_t::time_reader_term_t;
  const char *name() const override { return "timezone"; }

 private:
  datum_t read(const datum_t &time) const override { return pseudo::time_zone_of(time); }
};

// One class serves eight terms, from year to seconds. The component fixed at construction decides
// both the name used in messages and the part that read extracts, so the two cannot disagree.
class portion_term_t : public time_reader_term_t {
 public:
  portion_term_t(compile_scope_t *scope, const raw_term_t &term, pseudo::time_component_t component)
      : time_reader_term_t(scope, term), component_(component) {}

  const char *name() const override {
    // There is no default case, which lets a compiler warn when a new component lacks a name here.
    // Each listed case returns, so the line after the switch is reached only with a value outside
    // the list.
    switch (component_) {
      case pseudo::YEAR:
        return "year";
      case pseudo::MONTH:
        return "month";
      case pseudo::DAY:
        return "day";
      case pseudo::DAY_OF_WEEK:
        return "day_of_week";
      case pseudo::DAY_OF_YEAR:
        return "day_of_year";
      case pseudo::HOURS:
        return "hours";
      case pseudo::MINUTES:
        return "minutes";
      case pseudo::SECONDS:
        return "seconds";
    }
    unreachable();
  }

 private:
  datum_t read(const datum_t &time) const override { return datum_t(pseudo::time_component(time, component_)); }

  // Set once by the constructor; the terms are handed out as pointers to const, so it does not
  // change afterwards.
  pseudo::time_component_t component_;
};

// TIME(year, month, day, zone) at local midnight, or TIME(year, month, day, hours, minutes, seconds, zone).
class time_term_t : public op_term_t {
 public:
  time_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(4, 7), optargspec_t({})) {}
  const char *name() const override { return "time"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const size_t n = args->num_args();
    // The argument spec can only express a range and lets 5 and 6 through. This check refuses
    // them, so from here on n == 7 means that the clock fields are present and otherwise n is 4.
    rcheck_target(this, n == 4 || n == 7, base_exc_t::QUERY_LOGIC, "Got %zu arguments to TIME (expected 4 or 7).", n);
    // Only the conversion to a 32-bit integer happens here. Whether the fields form a real date,
    // such as 30 February, is left to make_time_from_fields, which gets the term as its last
    // argument.
    const int32_t year = int32_arg(*args->arg(scope, 0));
    const int32_t month = int32_arg(*args->arg(scope, 1));
    const int32_t day = int32_arg(*args->arg(scope, 2));
    // These zeros are what makes the four-argument form mean midnight in the given zone.
    int32_t hours = 0;
    int32_t minutes = 0;
    double seconds = 0;
    if (n == 7) {
      hours = int32_arg(*args->arg(scope, 3));
      minutes = int32_arg(*args->arg(scope, 4));
      // Seconds are read as a double, unlike the other fields, so a value like 12.5 keeps its
      // fraction.
      seconds = args->arg(scope, 5)->as_num();
    }
    // The zone is the last argument in both forms: index 3 of time(2024, 2, 29, zone) and index 6
    // when hours, minutes and seconds are given.
    const std::string tz = args->arg(scope, n - 1)->as_str().to_std();
    return datum_val(pseudo::make_time_from_fields(year, month, day, hours, minutes, seconds, tz, this));
  }
};

}  // namespace

counted_t<const term_t> make_iso8601_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const iso8601_term_t>(scope, term);
}
counted_t<const term_t> make_to_iso8601_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const to_iso8601_term_t>(scope, term);
}
counted_t<const term_t> make_epoch_time_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const epoch_time_term_t>(scope, term);
}
counted_t<const term_t> make_to_epoch_time_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const to_epoch_time_term_t>(scope, term);
}
counted_t<const term_t> make_now_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const now_term_t>(scope, term);
}
counted_t<const term_t> make_in_timezone_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const in_timezone_term_t>(scope, term);
}
counted_t<const term_t> make_during_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const during_term_t>(scope, term);
}
counted_t<const term_t> make_date_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const date_term_t>(scope, term);
}
counted_t<const term_t> make_time_of_day_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const time_of_day_term_t>(scope, term);
}
counted_t<const term_t> make_timezone_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const timezone_term_t>(scope, term);
}
// Takes the component as an extra parameter, since the class covers several term types; the caller
// must pass the one that belongs to the raw term.
counted_t<const term_t> make_portion_term(compile_scope_t *scope, const raw_term_t &term,
                                          pseudo::time_component_t component) {
  return make_counted<const portion_term_t>(scope, term, component);
}
counted_t<const term_t> make_time_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const time_term_t>(scope, term);
}

}  // namespace ql
