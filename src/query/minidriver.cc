/*
 * Builds query terms in code as trees of reference-counted generated_term_t nodes. A built_term_t
 * pairs a node with the builder that made it and uses that builder to wrap further arguments, so
 * the builder must still exist then. Literals get the builder's own back-trace id, while new_ref
 * copies an existing term under the ids it already has.
 */
#include "query/minidriver.hpp"

#include "datum/stack_guard.hpp"
#include "query/ql2.pb.h"

namespace ql {

void built_term_t::add_arg(const datum_t &arg) { node_->args.push_back(builder_->expr(arg).node_); }

void built_term_t::add_arg(const raw_term_t &arg) { node_->args.push_back(builder_->new_ref(arg).node_); }

built_term_t built_term_t::do_(int64_t k, const built_term_t &body) const {
  // The function comes first and this term is its one argument, so the body sees this term as
  // variable k.
  return built_term_t(builder_, Term::FUNCALL, builder_->fun(k, body), *this);
}

built_term_t term_builder_t::expr(datum_t value) {
  counted_t<generated_term_t> node = make_counted<generated_term_t>(Term::DATUM, bt_);
  node->datum = std::move(value);
  return built_term_t(this, std::move(node));
}

// Numbers from 0 up map to -1, -2 and so on. fun uses the same mapping, so var(0) names the
// parameter of fun(0, body); the two must change together.
built_term_t term_builder_t::var(int64_t k) { return built_term_t(this, Term::VAR, expr(-1 - k)); }

built_term_t term_builder_t::fun(const built_term_t &body) { return built_term_t(this, Term::FUNC, array(), body); }

built_term_t term_builder_t::fun(int64_t k, const built_term_t &body) {
  return built_term_t(this, Term::FUNC, built_term_t(this, Term::MAKE_ARRAY, expr(-1 - k)), body);
}

built_term_t term_builder_t::fun(int64_t k1, int64_t k2, const built_term_t &body) {
  return built_term_t(this, Term::FUNC, built_term_t(this, Term::MAKE_ARRAY, expr(-1 - k1), expr(-1 - k2)), body);
}

built_term_t term_builder_t::new_ref(const raw_term_t &source) {
  // new_ref and the two copy methods call each other once per level of nesting, so the stack is
  // checked here at each level.
  return call_with_enough_stack([&]() {
    built_term_t copy(this, make_counted<generated_term_t>(source.type(), source.bt()));
    copy.node_->datum = source.datum();
    copy_args(&copy, source, 0);
    copy_optargs(&copy, source);
    return copy;
  });
}

// Arguments before first are skipped: with first at 1 and three arguments, the last two are
// appended after those the target already has.
void term_builder_t::copy_args(built_term_t *target, const raw_term_t &source, size_t first) {
  for (size_t i = first; i < source.num_args(); ++i) {
    target->node_->args.push_back(new_ref(source.arg(i)).node_);
  }
}

void term_builder_t::copy_optargs(built_term_t *target, const raw_term_t &source) {
  source.each_optarg([&](const raw_term_t &value, const std::string &name) {
    target->node_->optargs[name] = new_ref(value).node_;
  });
}

}  // namespace ql
