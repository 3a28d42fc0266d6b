#pragma once
// Test helpers for the TIME code: a requesting term whose failures tests can tell from datum errors, the messages of
// the two channels, and TIME objects built without the TIME check.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datum/datum.hpp"
#include "datum/error.hpp"

namespace test_support {

// What a recording_target_t raises.
struct target_failure_t {
  ql::base_exc_t::type_t type;
  std::string message;
};

// A requesting term: its failures are raised as target_failure_t.
class recording_target_t : public ql::rcheckable_t {
 public:
  [[noreturn]] void runtime_fail(ql::base_exc_t::type_t type, const char *, const char *, int,
                                 std::string msg) const override {
    throw target_failure_t{type, std::move(msg)};
  }
};

// Runs the operation, which must fail through the requesting term with a logic error, and returns the message.
template <class operation_t>
std::string target_failure_of(operation_t &&operation) {
  try {
    operation();
  } catch (const target_failure_t &f) {
    EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, f.type) << f.message;
    return f.message;
  } catch (const ql::base_exc_t &e) {
    ADD_FAILURE() << "a query error instead of a failure through the term: " << e.what();
    return "";
  }
  ADD_FAILURE() << "no failure through the term";
  return "";
}

// Runs the operation, which must raise a datum error of the given type, and returns the message.
template <class operation_t>
std::string datum_error_of(operation_t &&operation, ql::base_exc_t::type_t type = ql::base_exc_t::QUERY_LOGIC) {
  try {
    operation();
  } catch (const ql::datum_exc_t &e) {
    EXPECT_EQ(type, e.get_type()) << e.what();
    return e.what();
  } catch (const target_failure_t &f) {
    ADD_FAILURE() << "a failure through the term instead of a datum error: " << f.message;
    return "";
  }
  ADD_FAILURE() << "no datum error raised";
  return "";
}

// An object of the given pairs, built without the pseudo-type step.
inline ql::datum_t unchecked_object(const std::vector<std::pair<std::string, ql::datum_t>> &pairs) {
  std::map<datum_string_t, ql::datum_t> map;
  for (const auto &pair : pairs) {
    map.emplace(datum_string_t(pair.first), pair.second);
  }
  return ql::datum_t(std::move(map), ql::datum_t::no_sanitize_ptype_t());
}

}  // namespace test_support
