// Building the accumulator of a read's terminal.
#include "query/terminal.hpp"

#include "query/limit_append.hpp"
#include "query/terminal_kinds.hpp"

namespace ql {

namespace {

// The object of the terminal, as both of its faces.
template <class face_t>
std::unique_ptr<face_t> make_terminal(const terminal_spec_t &spec) {
  // Each alternative of `terminal_spec_t` has its own overload, so a kind added to the variant
  // without one here fails to compile. Whatever an overload builds must convert to both
  // `accumulator_t` and `eager_acc_t`, because the template is instantiated for each face.
  struct visitor_t {
    std::unique_ptr<face_t> operator()(const count_wire_func_t &) const { return std::make_unique<count_terminal_t>(); }
    std::unique_ptr<face_t> operator()(const sum_wire_func_t &x) const { return std::make_unique<sum_terminal_t>(x); }
    std::unique_ptr<face_t> operator()(const avg_wire_func_t &x) const { return std::make_unique<avg_terminal_t>(x); }
    std::unique_ptr<face_t> operator()(const min_wire_func_t &x) const {
      // Minimum and maximum share a class; the type of `x` picks the constructor, and that sets
      // the direction of comparison.
      return std::make_unique<optimizing_terminal_t>(x);
    }
    std::unique_ptr<face_t> operator()(const max_wire_func_t &x) const {
      return std::make_unique<optimizing_terminal_t>(x);
    }
    std::unique_ptr<face_t> operator()(const reduce_wire_func_t &x) const {
      return std::make_unique<reduce_terminal_t>(x);
    }
    std::unique_ptr<face_t> operator()(const limit_read_t &x) const { return std::make_unique<limit_append_t>(x); }
  };
  // Dispatch goes by the alternative the spec holds at run time.
  return std::visit(visitor_t(), spec.as_variant());
}

}  // namespace

std::unique_ptr<accumulator_t> new_terminal_acc(const terminal_spec_t &spec) {
  return make_terminal<accumulator_t>(spec);
}

std::unique_ptr<eager_acc_t> new_eager_terminal_acc(const terminal_spec_t &spec) {
  return make_terminal<eager_acc_t>(spec);
}

}  // namespace ql
