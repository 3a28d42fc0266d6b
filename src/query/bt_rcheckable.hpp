#pragma once
// The base of every term, value, function and stream of a query: something that can report a query error and
// knows its own position in the query, the back-trace id that its errors carry.

#include <string>
#include <utility>

#include "datum/backtrace_id.hpp"
#include "datum/error.hpp"

namespace ql {

class bt_rcheckable_t : public rcheckable_t {
 public:
  explicit bt_rcheckable_t(backtrace_id_t bt) : bt_(bt) {}

  // Both raise ql::exc_t of the type and message at this object's position.
  [[noreturn]] void runtime_fail(base_exc_t::type_t type, const char *test, const char *file, int line,
                                 std::string msg) const override {
    throw_exc(type, test, file, line, std::move(msg));
  }
  [[noreturn]] void throw_exc(base_exc_t::type_t type, const char *test, const char *file, int line,
                              std::string msg) const {
    raise_exc(type, test, file, line, std::move(msg), bt_);
  }

  backtrace_id_t backtrace() const { return bt_; }

 protected:
  // For objects whose errors move to a later term, such as a stream given another transformation.
  void set_backtrace(backtrace_id_t bt) { bt_ = bt; }

 private:
  backtrace_id_t bt_;
};

}  // namespace ql
