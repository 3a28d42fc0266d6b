// The terms that convert and name types: COERCE_TO converts a value to a named type, TYPE_OF names the type of a
// value, UNGROUP turns grouped data into an array of {"group", "reduction"} objects.

#include <stdlib.h>

#include <string>
#include <vector>

#include "datum/datum_builder.hpp"
#include "datum/profile.hpp"
#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/grouped.hpp"
#include "query/op.hpp"
#include "query/terms/terms.hpp"
#include "query/terms/type_names.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Builds three operator terms that change or report the type of a value. Coercion turns the source
// value and the wanted type name into numeric codes and picks a conversion by comparing the two.
// It tries the value itself first, then a truth value, then a datum-to-datum conversion, then a
// route through a stream, and ends in an error when none fits. The other two terms switch off
// mapping over groups, so that grouped data reaches them whole. The make functions at the end hand
// the terms out.
constexpr int datum_code = 60;
// For a number this gives 60 + 6 = 66, the code the name table holds for NUMBER. The table writes
// its own 60, so the two must stay in step.
constexpr int code_of(datum_t::type_t type) { return datum_code + type; }

class coerce_term_t : public op_term_t {
 public:
  coerce_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  const char *name() const override { return "coerce_to"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    std::unique_ptr<val_t> value = args->arg(scope, 0, NO_FLAGS);
    const val_t::type_t kind = value->get_type();
    const bool is_datum = kind.converts_to(val_t::type_t::DATUM);
    datum_t d;
    // Whatever can be read as a datum is classified by its datum type, and `d` stays empty for the
    // rest.
    if (is_datum) {
      d = value->as_datum();
    }
    // A selection is a stream here, whatever it streams over.
    const int start = is_datum ? code_of(d.get_type()) : kind.get_raw_type() * 10;
    // An unknown type name raises its error here, after the source value has been evaluated.
    const int end = type_code_of_name(args->arg(scope, 1, NO_FLAGS)->as_str().to_std(), this);

    // A code divisible by ten names a whole value kind, so a number (66) asked for as DATUM (60)
    // comes back untouched, since 60 / 10 is a kind it converts to. Equal codes also mean there is
    // nothing to do.
    if ((end % 10 == 0 && kind.converts_to(static_cast<val_t::type_t::raw_type_t>(end / 10))) || start == end) {
      return value;
    }
    // Null becomes false and whatever else gets here becomes true, the number 0 included. A
    // boolean has already been returned above; without that earlier exit, false would turn into
    // true.
    if (end == code_of(datum_t::R_BOOL)) {
      return datum_val(datum_t::boolean(start != code_of(datum_t::R_NULL)));
    }
    if (is_datum) {
      // An empty result is no error yet: an array asked for as OBJECT falls through to the stream
      // route below.
      datum_t converted = coerce_datum(env, d, start, end);
      if (converted.has()) {
        return datum_val(std::move(converted));
      }
    }
    // A datum other than an array is kept out of this route and ends in the error at the bottom.
    if (kind.converts_to(val_t::type_t::SEQUENCE) && (!is_datum || start == code_of(datum_t::R_ARRAY))) {
      counted_t<datum_stream_t> seq;
      // The try block covers the making of the stream alone. Errors raised later, while its
      // elements are read, pass through with their own message.
      try {
        seq = value->as_seq(env);
      } catch (const base_exc_t &) {
        rfail_target(this, base_exc_t::QUERY_LOGIC, "Cannot coerce %s to %s (failed to produce intermediate stream).",
                     type_code_name(start).c_str(), type_code_name(end).c_str());
      }
      // An array never gets here with either target, as the identity test has returned it, so this
      // collects real streams. DATUM means an array for them.
      if (end == code_of(datum_t::R_ARRAY) || end == datum_code) {
        return seq->to_array(env);
      }
      if (end == code_of(datum_t::R_OBJECT)) {
        return datum_val(object_of_pairs(env, seq.get()));
      }
    }
    // Pairs with no conversion, such as a number to ARRAY, end here. The call must not return,
    // because no value follows it.
    value->throw_exc(exc_type_for_val(*value), "", __FILE__, __LINE__,
                     strprintf("Cannot coerce %s to %s.", type_code_name(start).c_str(), type_code_name(end).c_str()));
  }

  // The conversions between datum types, or the empty datum for a pair they do not cover.
  datum_t coerce_datum(env_t *env, const datum_t &d, int start, int end) const {
    const int string_code = code_of(datum_t::R_STR);
    // Binary data is settled before the general string case, which would otherwise write it out in
    // its serialized form instead of taking its bytes as the text.
    if (start == code_of(datum_t::R_BINARY)) {
      return end == string_code ? datum_t::utf8(d.as_binary()) : datum_t();
    }
    if (start == string_code && end == code_of(datum_t::R_BINARY)) {
      return datum_t::binary(d.as_str());
    }
    // The source is neither a string nor binary at this point, so this serializes the remaining
    // datum types. The query's version selects the serializer, which keeps the text that older
    // queries get unchanged.
    if (end == string_code) {
      if (env->quql_version < quql_version_t::v1_16) {
        return datum_t(d.print(env->quql_version));
      }
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      d.write_json(&writer);
      return datum_t(std::string(buffer.GetString(), buffer.GetSize()));
    }
    // An object {"a": 1} becomes [["a", 1]], the same shape that object_of_pairs reads back.
    if (start == code_of(datum_t::R_OBJECT) && end == code_of(datum_t::R_ARRAY)) {
      array_builder_t pairs(env->limits);
      for (size_t i = 0; i < d.obj_size(); ++i) {
        const datum_t::pair_t field = d.get_pair(i);
        pairs.add(datum_t(std::vector<datum_t>{datum_t(field.first), field.second}, env->limits));
      }
      return std::move(pairs).to_datum();
    }
    // Text that is no number raises an error in number_of and does not yield the empty datum.
    if (start == string_code && end == code_of(datum_t::R_NUM)) {
      return datum_t(number_of(d.as_str()));
    }
    return datum_t();
  }

  // The number that the whole text holds after optional leading white space; a NUL byte ends no text early.
  double number_of(const datum_string_t &text) const {
    const std::string s = text.to_std();
    const char *const begin = s.c_str();
    char *rest = nullptr;
    // strtod leaves `rest` at the first character it could not use. For "12 " that is offset 2
    // while the size is 3, so trailing space is refused; for "abc" it is `begin`, so text without
    // a number is refused too.
    const double number = strtod(begin, &rest);
    rcheck_target(this, rest != begin && rest == begin + s.size(), base_exc_t::QUERY_LOGIC,
                  "Could not coerce `%s` to NUMBER.", begin);
    return number;
  }

  // The object whose fields are the stream's [key, value] pairs.
  datum_t object_of_pairs(env_t *env, datum_stream_t *seq) const {
    const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
    object_builder_t obj;
    profile::sampler_t sampler("Coercing to object.", env->trace);
    // The stream signals its end with an empty datum.
    for (datum_t pair; (pair = seq->next(env, batchspec)).has();) {
      sampler.end_sample();
      pair.check_type(datum_t::R_ARRAY);
      rcheck_target(this, pair.arr_size() == 2, base_exc_t::QUERY_LOGIC, "Expected array of size 2, but got size %zu.",
                    pair.arr_size());
      const datum_string_t key = pair.get(0).as_str();
      const datum_t field_value = pair.get(1);
      // Looking the key up before adding it makes a repeated key an error: [["a", 1], ["a", 2]]
      // fails at the second pair, and the message shows both values.
      const datum_t earlier = obj.try_get(key);
      rcheck_target(this, !earlier.has(), base_exc_t::QUERY_LOGIC,
                    "Duplicate key %s in coerced object.  (got %s and %s as values)",
                    datum_t(key).print(env->quql_version).c_str(), earlier.trunc_print().c_str(),
                    field_value.trunc_print().c_str());
      obj.add(key, field_value);
    }
    return std::move(obj).to_datum();
  }
};

class typeof_term_t : public op_term_t {
 public:
  typeof_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "typeof"; }

 private:
  // With mapping left on, the answer would be a type per group and not the type of the grouped
  // value itself.
  bool maps_over_groups() const override { return false; }

  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    return datum_val(datum_t(type_name_of(scope->env, *args->arg(scope, 0, NO_FLAGS))));
  }
};

class ungroup_term_t : public op_term_t {
 public:
  ungroup_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "ungroup"; }

 private:
  // The groups are the input here, so the term has to receive them together.
  bool maps_over_groups() const override { return false; }

  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<grouped_data_t> groups = args->arg(scope, 0, NO_FLAGS)->as_promiscuous_grouped_data(scope->env);
    array_builder_t out(scope->env->limits);
    // A group with key "x" and reduction 3 becomes {"group": "x", "reduction": 3}. Elements come
    // out in the iteration order of the group map.
    for (const auto &[key, reduction] : groups->m) {
      r_sanity_check(key.has() && reduction.has());
      object_builder_t group;
      group.add("group", key);
      group.add("reduction", reduction);
      out.add(std::move(group).to_datum());
    }
    return datum_val(std::move(out).to_datum());
  }
};

}  // namespace

counted_t<const term_t> make_coerce_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const coerce_term_t>(scope, term);
}

counted_t<const term_t> make_typeof_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const typeof_term_t>(scope, term);
}

counted_t<const term_t> make_ungroup_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const ungroup_term_t>(scope, term);
}

}  // namespace ql
