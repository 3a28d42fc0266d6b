// The terms that build an array (MAKE_ARRAY) or an object (MAKE_OBJ) from values. One whose values are all
// literals (DATUM terms, and MAKE_ARRAYs and MAKE_OBJs of literals, up to `literal_depth_limit` levels) is compiled
// straight into the one datum it makes, without a term per value; so is a long MAKE_ARRAY of bare literals, whose
// values the walk leaves as sent (term_walker.hpp). Such a literal answers, fails and profiles as the terms it was
// sent as: an object whose pseudo-type its evaluation would refuse stays terms, so that it is refused where and
// when it was; a key sent twice is refused as the query is compiled; its profile has a sample per value; and the
// terms one level down are compiled when an array inside is longer than the query's array limit, so that the one
// that fails first names its place, or when a caller asks for the arguments.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datum/datum_builder.hpp"
#include "datum/datum_items.hpp"
#include "datum/datum_string.hpp"
#include "datum/error.hpp"
#include "datum/profile.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/literal_args.hpp"
#include "query/op.hpp"
#include "query/ql2.pb.h"
#include "query/term_registry.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Each value of an array or object built from values is one sample of it.
constexpr const char *make_array_sampler = "Evaluating elements in make_array.";
constexpr const char *make_obj_sampler = "Evaluating elements in make_obj.";

// The most levels of arrays and objects held as one datum: a deeper literal is evaluated level by level above that,
// as every deep query is, so that it meets the limit of the stack a query may take as it did.
constexpr size_t literal_depth_limit = 64;

// What evaluating a literal as the terms it was sent as would do besides making its datum.
struct literal_shape_t {
  // Its own values (elements or fields), one profile sample each.
  size_t values;
  // The most elements of a MAKE_ARRAY inside it, which the query's array limit refuses.
  size_t largest_inner_array;
  // Its levels of MAKE_ARRAYs and MAKE_OBJs: 0 for a DATUM.
  uint32_t depth;
  // Whether it only picks fields, as a string and an array of such values do.
  bool simple_selector;
};

// One value of an array or object term compiled: a literal as its datum, anything else as its term.
struct value_t {
  value_t(const raw_term_t &source_, datum_t datum_, literal_shape_t shape_)
      : source(source_), datum(std::move(datum_)), shape(shape_) {}
  value_t(const raw_term_t &source_, counted_t<const term_t> term_)
      : source(source_), term(std::move(term_)), shape{0, 0, 0, false} {}

  bool is_literal() const { return !term.has(); }
  // The most elements of a MAKE_ARRAY in a literal, itself included.
  size_t largest_array() const {
    return std::max(shape.largest_inner_array, source.type() == Term::MAKE_ARRAY ? shape.values : 0);
  }

  raw_term_t source;
  counted_t<const term_t> term;
  datum_t datum;
  literal_shape_t shape;
};

// The fields of a MAKE_OBJ as sent: keys and terms in the order sent, their indexes in key order, and the index of
// the first key that an earlier one equals (or their count).
struct sent_fields_t {
  std::vector<std::pair<std::string, raw_term_t>> fields;
  std::vector<size_t> by_key;
  size_t first_duplicate;
};

value_t compile_value(compile_scope_t *scope, const raw_term_t &term);
std::vector<value_t> array_values(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> built_array(compile_scope_t *scope, const raw_term_t &term, std::vector<value_t> &&values);
sent_fields_t sent_fields(const raw_term_t &term);
std::vector<value_t> field_values(compile_scope_t *scope, const raw_term_t &term, const sent_fields_t &sent);
counted_t<const term_t> built_object(const raw_term_t &term, sent_fields_t &&sent, std::vector<value_t> &&values);

class make_array_term_t : public op_term_t {
 public:
  make_array_term_t(compile_scope_t *scope, const raw_term_t &term, argvec_t args)
      : op_term_t(scope, term, std::move(args), argspec_t(0, -1), optargspec_t({})) {}

  const char *name() const override { return "make_array"; }
  const char *argument_sampler() const override { return make_array_sampler; }
  bool is_simple_selector() const override {
    for (const counted_t<const runtime_term_t> &arg : argument_terms()) {
      if (!static_cast<const term_t *>(arg.get())->is_simple_selector()) {
        return false;
      }
    }
    return true;
  }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    array_builder_t acc(scope->env->limits);
    for (size_t i = 0; i < args->num_args(); ++i) {
      acc.add(args->arg(scope, i, NO_FLAGS)->as_datum());
      args->end_sample();
    }
    return datum_val(std::move(acc).to_datum());
  }
};

class make_obj_term_t : public term_t {
 public:
  // The fields by name.
  make_obj_term_t(const raw_term_t &term, std::map<std::string, counted_t<const term_t>> &&fields)
      : term_t(term), fields_(std::move(fields)) {}

  ~make_obj_term_t() override {
    release_with_enough_stack([this]() { fields_.clear(); }, compile_stack_margin);
  }

  deterministic_t is_deterministic() const override {
    deterministic_t least = deterministic_t::always;
    for (const auto &field : fields_) {
      least = std::min(least, field.second->is_deterministic());
    }
    return least;
  }
  const char *name() const override { return "make_obj"; }
  void collect_captured_vars(var_captures_t *captures) const override {
    for (const auto &field : fields_) {
      field.second->collect_captured_vars(captures);
    }
  }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t flags) const override {
    profile::sampler_t sampler(make_obj_sampler, scope->env->trace);
    object_builder_t acc;
    for (const auto &field : fields_) {
      acc.add(datum_string_t(field.first), field.second->eval(scope, flags)->as_datum());
      sampler.end_sample();
    }
    return datum_val(std::move(acc).to_datum());
  }

  std::map<std::string, counted_t<const term_t>> fields_;
};

// A MAKE_ARRAY or MAKE_OBJ of literals, held as the datum it makes.
class literal_datum_term_t : public term_t {
 public:
  literal_datum_term_t(const raw_term_t &term, datum_t datum, literal_shape_t shape)
      : term_t(term), datum_(std::move(datum)), shape_(shape) {}

  ~literal_datum_term_t() override {
    if (const term_t *sent = sent_.load(std::memory_order_acquire)) {
      sent->counted_release();
    }
  }

  deterministic_t is_deterministic() const override { return deterministic_t::always; }
  const char *name() const override { return get_src().type() == Term::MAKE_ARRAY ? "make_array" : "make_obj"; }
  void collect_captured_vars(var_captures_t *) const override {}
  bool is_simple_selector() const override { return shape_.simple_selector; }
  const std::vector<counted_t<const runtime_term_t>> &argument_terms() const override {
    return sent_terms().argument_terms();
  }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t flags) const override {
    const size_t limit = scope->env->limits.array_size_limit();
    if (shape_.largest_inner_array > limit) {
      return eval_impl_of(sent_terms(), scope, flags);
    }
    const bool past_limit = get_src().type() == Term::MAKE_ARRAY && shape_.values > limit;
    if (scope->env->trace != nullptr) {
      // The samples of the values' own evaluations, up to the element past the limit; the profile shows their
      // count and mean time only.
      profile::sampler_t sampler(get_src().type() == Term::MAKE_ARRAY ? make_array_sampler : make_obj_sampler,
                                 scope->env->trace);
      const size_t evaluated = past_limit ? limit + 1 : shape_.values;
      for (size_t i = 0; i < evaluated; ++i) {
        { profile::task_scope_t value("Evaluating datum.", scope->env->trace); }
        sampler.end_sample();
      }
    }
    rcheck_datum(!past_limit, base_exc_t::RESOURCE_LIMIT, "Array over size limit `%zu`.", limit);
    return datum_val(datum_);
  }

  // The terms one level down, compiled once when they are first needed.
  const term_t &sent_terms() const {
    if (const term_t *sent = sent_.load(std::memory_order_acquire)) {
      return *sent;
    }
    compile_scope_t scope;
    const raw_term_t &term = get_src();
    counted_t<const term_t> compiled;
    if (term.type() == Term::MAKE_ARRAY) {
      compiled = built_array(&scope, term, array_values(&scope, term));
    } else {
      sent_fields_t sent = sent_fields(term);
      std::vector<value_t> values = field_values(&scope, term, sent);
      compiled = built_object(term, std::move(sent), std::move(values));
    }
    // Without a lock, which a coroutine could wait on with the thread: a second compilation is dropped.
    compiled->counted_add_ref();
    const term_t *expected = nullptr;
    if (sent_.compare_exchange_strong(expected, compiled.get(), std::memory_order_acq_rel)) {
      return *compiled;
    }
    compiled->counted_release();
    return *expected;
  }

  datum_t datum_;
  literal_shape_t shape_;
  // Holds a reference once set.
  mutable std::atomic<const term_t *> sent_{nullptr};
};

counted_t<const term_t> term_of(value_t &&value) {
  if (!value.is_literal()) {
    return std::move(value.term);
  }
  if (value.source.type() == Term::DATUM) {
    return make_datum_term(value.source, std::move(value.datum));
  }
  return make_counted<const literal_datum_term_t>(value.source, std::move(value.datum), value.shape);
}

// Adds a value to the shape of the array or object holding it; false when the value is no literal.
bool add_to_shape(const value_t &value, literal_shape_t *shape) {
  if (!value.is_literal()) {
    return false;
  }
  ++shape->values;
  shape->largest_inner_array = std::max(shape->largest_inner_array, value.largest_array());
  shape->depth = std::max(shape->depth, value.shape.depth + 1);
  shape->simple_selector = shape->simple_selector && value.shape.simple_selector;
  return true;
}

// Compiling a value recurses as deep as the values nest: the steps off that path are kept out of line, so that each
// level takes only the stack of the path.

std::vector<value_t> array_values(compile_scope_t *scope, const raw_term_t &term) {
  std::vector<value_t> values;
  values.reserve(term.num_args());
  for (size_t i = 0; i < term.num_args(); ++i) {
    values.push_back(compile_value(scope, term.arg(i)));
  }
  return values;
}

counted_t<const term_t> built_array(compile_scope_t *scope, const raw_term_t &term, std::vector<value_t> &&values) {
  argvec_t args;
  args.reserve(values.size());
  for (value_t &value : values) {
    args.push_back(term_of(std::move(value)));
  }
  return make_counted<const make_array_term_t>(scope, term, std::move(args));
}

[[gnu::noinline]] value_t literal_args_value(const raw_term_t &term) {
  datum_t array = literal_args_datum(term);
  bool strings = true;
  for (size_t i = 0; i < array.arr_size() && strings; ++i) {
    strings = array.get(i).get_type() == datum_t::R_STR;
  }
  const literal_shape_t shape{array.arr_size(), 0, 1, strings};
  return value_t(term, std::move(array), shape);
}

// The MAKE_ARRAY of the values, a literal when they all are and it has no optional arguments.
[[gnu::noinline]] value_t array_of(compile_scope_t *scope, const raw_term_t &term, std::vector<value_t> &&values) {
  literal_shape_t shape{0, 0, 0, true};
  bool literal = term.num_optargs() == 0;
  for (size_t i = 0; i < values.size() && literal; ++i) {
    literal = add_to_shape(values[i], &shape);
  }
  if (literal && shape.depth <= literal_depth_limit) {
    datum_items_ptr_t<datum_t> elements(datum_items_t<datum_t>::create(values.size()));
    for (const value_t &value : values) {
      elements->emplace_back(value.datum);
    }
    return value_t(term, datum_t(elements.release()), shape);
  }
  return value_t(term, built_array(scope, term, std::move(values)));
}

value_t array_value(compile_scope_t *scope, const raw_term_t &term) {
  if (has_literal_args(term)) {
    return literal_args_value(term);
  }
  return array_of(scope, term, array_values(scope, term));
}

sent_fields_t sent_fields(const raw_term_t &term) {
  if (term.num_args() != 0) {
    raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "MAKE_OBJ term must not have any args.", term.bt());
  }
  sent_fields_t sent;
  sent.fields.reserve(term.num_optargs());
  term.each_optarg([&](const raw_term_t &field, const std::string &key) { sent.fields.emplace_back(key, field); });
  sent.by_key.resize(sent.fields.size());
  std::iota(sent.by_key.begin(), sent.by_key.end(), 0);
  // Equal keys in the order sent.
  const auto key_order = [&](size_t a, size_t b) {
    const int c = sent.fields[a].first.compare(sent.fields[b].first);
    return c != 0 ? c < 0 : a < b;
  };
  if (!std::is_sorted(sent.by_key.begin(), sent.by_key.end(), key_order)) {
    std::sort(sent.by_key.begin(), sent.by_key.end(), key_order);
  }
  sent.first_duplicate = sent.fields.size();
  for (size_t k = 1; k < sent.by_key.size(); ++k) {
    if (sent.fields[sent.by_key[k]].first == sent.fields[sent.by_key[k - 1]].first) {
      sent.first_duplicate = std::min(sent.first_duplicate, sent.by_key[k]);
    }
  }
  return sent;
}

// Each key is checked against the earlier ones once its value is compiled, as adding the fields to a map one by
// one would.
std::vector<value_t> field_values(compile_scope_t *scope, const raw_term_t &term, const sent_fields_t &sent) {
  std::vector<value_t> values;
  values.reserve(sent.fields.size());
  for (size_t i = 0; i < sent.fields.size(); ++i) {
    values.push_back(compile_value(scope, sent.fields[i].second));
    if (i == sent.first_duplicate) {
      raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                strprintf("Duplicate object key: %s.", sent.fields[i].first.c_str()), term.bt());
    }
  }
  return values;
}

counted_t<const term_t> built_object(const raw_term_t &term, sent_fields_t &&sent, std::vector<value_t> &&values) {
  std::map<std::string, counted_t<const term_t>> fields;
  for (const size_t i : sent.by_key) {
    fields.emplace_hint(fields.end(), std::move(sent.fields[i].first), term_of(std::move(values[i])));
  }
  return make_counted<const make_obj_term_t>(term, std::move(fields));
}

// The MAKE_OBJ of the fields, a literal when their values all are and it is no pseudo-type that evaluating it
// would refuse.
[[gnu::noinline]] value_t object_of(const raw_term_t &term, sent_fields_t &&sent, std::vector<value_t> &&values) {
  literal_shape_t shape{0, 0, 0, false};
  bool literal = true;
  for (size_t i = 0; i < values.size() && literal; ++i) {
    literal = add_to_shape(values[i], &shape);
  }
  if (literal && shape.depth <= literal_depth_limit) {
    // The short keys share one buffer.
    size_t room = 0;
    for (const auto &field : sent.fields) {
      room += datum_string_pool_t::room_if_pooled(field.first.size());
    }
    datum_string_pool_t keys(room);
    datum_items_ptr_t<datum_t::pair_t> pairs(datum_items_t<datum_t::pair_t>::create(sent.by_key.size()));
    for (const size_t i : sent.by_key) {
      const std::string &key = sent.fields[i].first;
      pairs->emplace_back(keys.make(key.data(), key.size()), values[i].datum);
    }
    try {
      return value_t(term, datum_t(pairs.release(), datum_t::no_allowed_ptypes), shape);
    } catch (const datum_exc_t &) {
      // Refused when the object is evaluated.
    }
  }
  return value_t(term, built_object(term, std::move(sent), std::move(values)));
}

// A MAKE_OBJ in a term document whose fields are bare scalars (a null, a boolean, a number, a UTF-8 string: the
// walk's [DATUM, value, back-trace id]) or objects of such fields, under distinct keys, none the pseudo-type key, up
// to this many levels, is read in one pass over its document as the field-by-field compile below would make it.
// Any other is left to that compile, which makes or refuses it.
constexpr uint32_t scalar_object_depth_limit = 8;

// A field's value as the walk leaves a bare scalar, or null.
const rapidjson::Value *bare_scalar(const rapidjson::Value &value) {
  if (!value.IsArray() || value.Size() != 3 || !value[0].IsInt() || value[0].GetInt() != Term::DATUM)
    return nullptr;
  const rapidjson::Value &scalar = value[1];
  return scalar.IsArray() || scalar.IsObject() ? nullptr : &scalar;
}

// A field's value as the walk leaves an object written out, [MAKE_OBJ, fields, back-trace id]: its fields, or null.
const rapidjson::Value *bare_object(const rapidjson::Value &value) {
  if (!value.IsArray() || value.Size() != 3 || !value[0].IsInt() || value[0].GetInt() != Term::MAKE_OBJ)
    return nullptr;
  const rapidjson::Value &fields = value[1];
  return fields.IsObject() && fields.MemberCount() != 0 ? &fields : nullptr;
}

// The levels of the fields' object (1 with scalars only), adding the pool room of its keys and strings; 0 when the
// object is not one to read in one pass.
uint32_t scalar_object_depth(const rapidjson::Value &fields, uint32_t level, size_t *room) {
  uint32_t depth = 1;
  for (const auto &member : fields.GetObject()) {
    *room += datum_string_pool_t::room_if_pooled(member.name.GetStringLength());
    if (const rapidjson::Value *scalar = bare_scalar(member.value)) {
      if (scalar->IsString())
        *room += datum_string_pool_t::room_if_pooled(scalar->GetStringLength());
    } else if (const rapidjson::Value *inner = bare_object(member.value);
               inner != nullptr && level < scalar_object_depth_limit) {
      const uint32_t inner_depth = scalar_object_depth(*inner, level + 1, room);
      if (inner_depth == 0)
        return 0;
      depth = std::max(depth, inner_depth + 1);
    } else {
      return 0;
    }
  }
  return depth;
}

// The datum of fields that scalar_object_depth accepted, or none when keys repeat, one is the pseudo-type key, a
// string is no UTF-8 or a number is not finite: the field-by-field compile then refuses the first in the order
// sent.
std::optional<datum_t> scalar_object_datum(const rapidjson::Value &fields, datum_string_pool_t *strings) {
  struct field_t {
    std::string_view key;
    const rapidjson::Value *value;
  };
  std::vector<field_t> sorted;
  sorted.reserve(fields.MemberCount());
  for (const auto &member : fields.GetObject()) {
    const std::string_view key(member.name.GetString(), member.name.GetStringLength());
    if (key == datum_t::quql_type_string.view())
      return std::nullopt;
    sorted.push_back(field_t{key, &member.value});
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const field_t &a, const field_t &b) { return a.key < b.key; });
  datum_items_ptr_t<datum_t::pair_t> pairs(datum_items_t<datum_t::pair_t>::create(sorted.size()));
  for (size_t k = 0; k < sorted.size(); ++k) {
    if (k != 0 && sorted[k].key == sorted[k - 1].key)
      return std::nullopt;
    datum_t value;
    if (const rapidjson::Value *scalar = bare_scalar(*sorted[k].value)) {
      if (scalar->IsNull()) {
        value = datum_t::null();
      } else if (scalar->IsBool()) {
        value = datum_t::boolean(scalar->GetBool());
      } else if (scalar->IsNumber()) {
        if (!std::isfinite(scalar->GetDouble()))
          return std::nullopt;
        value = datum_t(scalar->GetDouble());
      } else {
        const char *const bytes = scalar->GetString();
        if (!str_is_valid(bytes, scalar->GetStringLength()))
          return std::nullopt;
        value = datum_t(strings->make(bytes, scalar->GetStringLength()));
      }
    } else {
      std::optional<datum_t> inner = scalar_object_datum(*bare_object(*sorted[k].value), strings);
      if (!inner.has_value())
        return std::nullopt;
      value = std::move(*inner);
    }
    pairs->emplace_back(strings->make(sorted[k].key.data(), sorted[k].key.size()), std::move(value));
  }
  return datum_t(pairs.release(), datum_t::no_allowed_ptypes);
}

[[gnu::noinline]] std::optional<value_t> scalar_object_value(const raw_term_t &term) {
  const rapidjson::Value *fields = term.json_optargs();
  if (fields == nullptr || fields->MemberCount() == 0 || term.num_args() != 0)
    return std::nullopt;
  size_t room = 0;
  const uint32_t depth = scalar_object_depth(*fields, 1, &room);
  if (depth == 0)
    return std::nullopt;
  datum_string_pool_t strings(room);
  std::optional<datum_t> datum = scalar_object_datum(*fields, &strings);
  if (!datum.has_value())
    return std::nullopt;
  return value_t(term, std::move(*datum), literal_shape_t{fields->MemberCount(), 0, depth, false});
}

value_t object_value(compile_scope_t *scope, const raw_term_t &term) {
  if (std::optional<value_t> scalars = scalar_object_value(term))
    return std::move(*scalars);
  sent_fields_t sent = sent_fields(term);
  std::vector<value_t> values = field_values(scope, term, sent);
  return object_of(term, std::move(sent), std::move(values));
}

[[gnu::noinline]] value_t datum_value(const raw_term_t &term) {
  // As its DATUM term reads it.
  datum_t datum = term.datum();
  const bool string = datum.get_type() == datum_t::R_STR;
  return value_t(term, std::move(datum), literal_shape_t{0, 0, 0, string});
}

value_t compile_value(compile_scope_t *scope, const raw_term_t &term) {
  switch (term.type()) {
    case Term::DATUM:
      return datum_value(term);
    case Term::MAKE_ARRAY:
      return run_with_stack_margin(compile_stack_margin, [&]() { return array_value(scope, term); });
    case Term::MAKE_OBJ:
      return run_with_stack_margin(compile_stack_margin, [&]() { return object_value(scope, term); });
    default:
      return value_t(term, compile_term_tree(scope, term));
  }
}

}  // namespace

counted_t<const term_t> make_make_array_term(compile_scope_t *scope, const raw_term_t &term) {
  return term_of(array_value(scope, term));
}

counted_t<const term_t> make_make_obj_term(compile_scope_t *scope, const raw_term_t &term) {
  return term_of(object_value(scope, term));
}

}  // namespace ql
