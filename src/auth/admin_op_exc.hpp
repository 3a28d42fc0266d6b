#pragma once
// The errors of administrative operations: admin_err_t, the plain message and query state that system tables and
// administration operations report, and admin_op_exc_t, its exception form.

#include <stdint.h>

#include <stdexcept>
#include <string>

// Whether a failed administrative operation had any effect.
enum class query_state_t : int32_t {
  FAILED = 0,         // the operation failed and had no effect
  INDETERMINATE = 1,  // the outcome is unknown, for instance because contact with a server was lost midway
};

class admin_err_t {
 public:
  std::string msg;
  query_state_t query_state;
};

class admin_op_exc_t : public std::runtime_error {
 public:
  admin_op_exc_t(const std::string &message, query_state_t query_state)
      : std::runtime_error(message), query_state_(query_state) {}
  explicit admin_op_exc_t(const admin_err_t &error) : std::runtime_error(error.msg), query_state_(error.query_state) {}

  query_state_t get_query_state() const { return query_state_; }

  // The form that catch blocks hand to an admin_err_t out-parameter.
  operator admin_err_t() const { return admin_err_t{what(), query_state_}; }

 private:
  query_state_t query_state_;
};

// Refuses an administrative request that had no effect: throws the message with query state FAILED.
[[noreturn]] inline void throw_admin_op_exc(const std::string &message) {
  throw admin_op_exc_t(message, query_state_t::FAILED);
}
