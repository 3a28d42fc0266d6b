#pragma once
// The server-side term builder: code that carries out an operation by building further terms (rewrites of joins,
// writes given a value instead of a function, the lazy optional arguments of operator terms, the small functions
// the server makes) writes them as nested calls. Every call makes a ql::generated_term_t node carrying the
// back-trace id of the client term being replaced, so that errors of the built terms point at the client's own
// term; the finished tree is compiled through ql::raw_term_t like a client's.
//
//   term_builder_t r(term.bt());
//   built_term_t f = r.fun(0, r.var(0).get_field("a").default_(r.null()));

#include <stdint.h>

#include <string>
#include <type_traits>
#include <utility>

#include "base/containers/counted.hpp"
#include "base/errors.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/datum.hpp"
#include "query/generated_term.hpp"
#include "query/ql2.pb.h"
#include "query/raw_term.hpp"

namespace ql {

class term_builder_t;
class built_term_t;

// An optional argument handed to a term being built.
struct built_optarg_t {
  std::string name;
  counted_t<generated_term_t> value;
};

class built_term_t {
 public:
  // A node of the type (never DATUM: values are made by the builder) with the arguments in order: built terms as
  // they are, datums, numbers and texts as DATUM nodes, raw terms copied deeply, and optional arguments set by name
  // (a name set again keeps the later value).
  template <class... args_t>
  built_term_t(term_builder_t *builder, Term::TermType type, args_t &&...args);

  // The tree as a term to compile; the nodes do not change afterwards.
  raw_term_t root_term() const { return raw_term_t(node_); }

  // This function applied to the argument.
  template <class arg_t>
  built_term_t call(arg_t &&arg) const {
    return built_term_t(builder_, Term::FUNCALL, *this, std::forward<arg_t>(arg));
  }
  // The body as a function of internal variable k, applied to this.
  built_term_t do_(int64_t k, const built_term_t &body) const;
  built_term_t not_() const { return built_term_t(builder_, Term::NOT, *this); }

#define QL_BUILT_TERM_OPERATION(method, term_type)                                  \
  template <class... args_t>                                                        \
  built_term_t method(args_t &&...args) const {                                     \
    return built_term_t(builder_, term_type, *this, std::forward<args_t>(args)...); \
  }
  QL_BUILT_TERM_OPERATION(eq, Term::EQ)
  QL_BUILT_TERM_OPERATION(gt, Term::GT)
  QL_BUILT_TERM_OPERATION(get_field, Term::GET_FIELD)
  QL_BUILT_TERM_OPERATION(pluck, Term::PLUCK)
  QL_BUILT_TERM_OPERATION(default_, Term::DEFAULT)
  QL_BUILT_TERM_OPERATION(has_fields, Term::HAS_FIELDS)
  QL_BUILT_TERM_OPERATION(merge, Term::MERGE)
  QL_BUILT_TERM_OPERATION(filter, Term::FILTER)
  QL_BUILT_TERM_OPERATION(concat_map, Term::CONCAT_MAP)
  QL_BUILT_TERM_OPERATION(count, Term::COUNT)
  QL_BUILT_TERM_OPERATION(contains, Term::CONTAINS)
  QL_BUILT_TERM_OPERATION(replace, Term::REPLACE)
  QL_BUILT_TERM_OPERATION(slice, Term::SLICE)
#undef QL_BUILT_TERM_OPERATION

  const counted_t<generated_term_t> &node() const { return node_; }

 private:
  friend class term_builder_t;
  built_term_t(term_builder_t *builder, counted_t<generated_term_t> node)
      : builder_(builder), node_(std::move(node)) {}

  void add_arg(const built_term_t &arg) { node_->args.push_back(arg.node_); }
  void add_arg(const datum_t &arg);
  void add_arg(const raw_term_t &arg);
  void add_arg(const built_optarg_t &arg) { node_->optargs[arg.name] = arg.value; }
  void add_arg(const std::string &arg) { add_arg(datum_t(arg)); }
  void add_arg(const char *arg) { add_arg(datum_t(arg)); }
  template <class number_t, std::enable_if_t<std::is_arithmetic_v<number_t>, int> = 0>
  void add_arg(number_t arg);

  term_builder_t *builder_;
  counted_t<generated_term_t> node_;
};

class term_builder_t {
 public:
  // Every node made gets this back-trace id, except the copies of raw terms, which keep their own.
  explicit term_builder_t(backtrace_id_t bt) : bt_(bt) {}
  term_builder_t(const term_builder_t &) = delete;
  term_builder_t &operator=(const term_builder_t &) = delete;

  // DATUM nodes.
  built_term_t expr(datum_t value);
  // Numbers of every kind become doubles.
  template <class number_t, std::enable_if_t<std::is_arithmetic_v<number_t>, int> = 0>
  built_term_t expr(number_t value) {
    static_assert(!std::is_same_v<number_t, bool>, "a boolean value is made with boolean()");
    return expr(datum_t(static_cast<double>(value)));
  }
  built_term_t expr(const std::string &value) { return expr(datum_t(value)); }
  built_term_t expr(const char *value) { return expr(datum_t(value)); }
  built_term_t boolean(bool value) { return expr(datum_t::boolean(value)); }
  built_term_t null() { return expr(datum_t::null()); }

  // MAKE_ARRAY without arguments.
  built_term_t array() { return built_term_t(this, Term::MAKE_ARRAY); }
  // The internal variable k, whose id is -1 - k.
  built_term_t var(int64_t k);
  // Functions of no, one and two internal variables.
  built_term_t fun(const built_term_t &body);
  built_term_t fun(int64_t k, const built_term_t &body);
  built_term_t fun(int64_t k1, int64_t k2, const built_term_t &body);

  // A deep copy of a client's or a stored term, every node with the back-trace id of the term it copies; the
  // copy shares no node with the source.
  built_term_t new_ref(const raw_term_t &source);
  // Appends copies of the term's arguments from `first` on to the target.
  void copy_args(built_term_t *target, const raw_term_t &source, size_t first);
  // Sets copies of all the term's optional arguments on the target.
  void copy_optargs(built_term_t *target, const raw_term_t &source);

  built_optarg_t optarg(std::string name, const built_term_t &value) { return {std::move(name), value.node()}; }

  backtrace_id_t bt() const { return bt_; }

 private:
  backtrace_id_t bt_;
};

template <class number_t, std::enable_if_t<std::is_arithmetic_v<number_t>, int>>
void built_term_t::add_arg(number_t arg) {
  node_->args.push_back(builder_->expr(arg).node_);
}

template <class... args_t>
built_term_t::built_term_t(term_builder_t *builder, Term::TermType type, args_t &&...args)
    : builder_(builder) {
  guarantee(type != Term::DATUM);
  node_ = make_counted<generated_term_t>(type, builder->bt());
  (add_arg(std::forward<args_t>(args)), ...);
}

}  // namespace ql
