#pragma once
// Query errors: the ten error types, the exception classes that carry them, and the raise operations used by every
// check of the query layer. A broken invariant that a query can reach becomes an INTERNAL query error (the sanity
// check) instead of stopping the server.

#include <stdint.h>

#include <exception>
#include <string>

#include "base/containers/printf_buffer.hpp"
#include "datum/backtrace_id.hpp"

namespace ql {

class datum_t;

class base_exc_t : public std::exception {
 public:
  enum type_t : int32_t {
    QUERY_LOGIC = 0,
    INTERNAL = 1,
    RESOURCE_LIMIT = 2,
    OP_FAILED_RETRYABLE = 3,
    OP_FAILED = 4,
    OP_INDETERMINATE = 5,
    USER = 6,
    USER_NO_MESSAGE = 7,
    NON_EXISTENCE = 8,
    PERMISSION_ERROR = 9,
  };
  static constexpr int32_t max_type = PERMISSION_ERROR;

  explicit base_exc_t(type_t type) : type_(type) {}
  ~base_exc_t() override {}

  const char *what() const noexcept override;
  [[noreturn]] virtual void rethrow_with_type(type_t type) const = 0;

  type_t get_type() const { return type_; }

 protected:
  type_t type_;
};

// An error that knows where in the query it happened.
class exc_t : public base_exc_t {
 public:
  exc_t(type_t type, std::string message, backtrace_id_t bt, uint32_t dummy_frames = 0)
      : base_exc_t(type), message_(std::move(message)), backtrace_id_(bt), dummy_frames_(dummy_frames) {}
  exc_t(const base_exc_t &other, backtrace_id_t bt, uint32_t dummy_frames = 0)
      : base_exc_t(other.get_type()), message_(other.what()), backtrace_id_(bt), dummy_frames_(dummy_frames) {}
  // An empty error, filled by the reader of the wire form.
  exc_t() : base_exc_t(QUERY_LOGIC), backtrace_id_(backtrace_id_t::empty()), dummy_frames_(0) {}

  const char *what() const noexcept override { return message_.c_str(); }
  [[noreturn]] void rethrow_with_type(type_t type) const override;

  backtrace_id_t backtrace() const { return backtrace_id_; }
  uint32_t dummy_frames() const { return dummy_frames_; }

 private:
  std::string message_;
  backtrace_id_t backtrace_id_;
  uint32_t dummy_frames_;
};

// An error raised by datum operations, which do not know the position in the query.
class datum_exc_t : public base_exc_t {
 public:
  datum_exc_t(type_t type, std::string message) : base_exc_t(type), message_(std::move(message)) {}

  const char *what() const noexcept override { return message_.c_str(); }
  [[noreturn]] void rethrow_with_type(type_t type) const override;

 private:
  std::string message_;
};

// The test text, file and line identify the failed check in the source; they do not enter the error.
[[noreturn]] void raise_exc(base_exc_t::type_t type, const char *test, const char *file, int line, std::string msg,
                            backtrace_id_t bt = backtrace_id_t::empty());
[[noreturn]] void raise_datum_exc(base_exc_t::type_t type, const char *test, const char *file, int line,
                                  std::string msg);
[[noreturn]] void sanity_check_failed(const char *file, int line, const char *test, const std::string &msg = "");

// The type of an error about a value: NON_EXISTENCE when the value is null, so that a default can catch it.
base_exc_t::type_t exc_type_for_datum(const datum_t *d);
base_exc_t::type_t exc_type_for_datum(const datum_t &d);

// Something that can report a query error.
class rcheckable_t {
 public:
  virtual ~rcheckable_t() {}
  [[noreturn]] virtual void runtime_fail(base_exc_t::type_t type, const char *test, const char *file, int line,
                                         std::string msg) const = 0;
};

}  // namespace ql

// Checks of the query layer. `rfail_datum` and `rcheck_datum` raise datum errors; `rfail_target` and
// `rcheck_target` report through an rcheckable; `r_sanity_check` turns a broken invariant into an INTERNAL error.
#define rfail_datum(type, ...) ::ql::raise_datum_exc((type), "", __FILE__, __LINE__, strprintf(__VA_ARGS__))
#define rcheck_datum(cond, type, ...)                                                   \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      ::ql::raise_datum_exc((type), #cond, __FILE__, __LINE__, strprintf(__VA_ARGS__)); \
    }                                                                                   \
  } while (0)
#define rfail_target(target, type, ...) (target)->runtime_fail((type), "", __FILE__, __LINE__, strprintf(__VA_ARGS__))
#define rcheck_target(target, cond, type, ...)                                           \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      (target)->runtime_fail((type), #cond, __FILE__, __LINE__, strprintf(__VA_ARGS__)); \
    }                                                                                    \
  } while (0)
#define r_sanity_check(cond)                                \
  do {                                                      \
    if (!(cond)) {                                          \
      ::ql::sanity_check_failed(__FILE__, __LINE__, #cond); \
    }                                                       \
  } while (0)
