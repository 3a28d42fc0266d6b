#pragma once
// The answer to one query while it is being built (type, data, notes, and for errors the error type and back-trace,
// with an optional profile), the exception that carries a finished error answer from where it is detected to the
// query server, and the mapping of query error types to the protocol's error types. The front end writes a
// response through its readers.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "query/protocol_enums.hpp"

namespace ql {

class response_t {
 public:
  response_t();

  // Back to the empty state: no type, no data, no notes, no error type, back-trace or profile.
  void clear();

  void set_type(Response_ResponseType type);
  // Data is set once per answer.
  void set_data(datum_t datum);
  void set_data(std::vector<datum_t> &&data);
  // Notes are kept in the order added, repeats included.
  void add_note(Response_ResponseNote note);
  // One profile per answer.
  void set_profile(datum_t profile);
  // Replaces whatever the response held by an error: the message as the one datum, the error type and the
  // back-trace (also when it is the empty array).
  void fill_error(Response_ResponseType type, Response_ErrorType error_type, const std::string &message,
                  datum_t backtrace);

  // Every reader requires the type to be set.
  Response_ResponseType type() const;
  const std::optional<Response_ErrorType> &error_type() const;
  const std::vector<datum_t> &data() const;
  const std::vector<Response_ResponseNote> &notes() const;
  const std::optional<datum_t> &backtrace() const;
  const std::optional<datum_t> &profile() const;

 private:
  bool type_is_initialized_;
  Response_ResponseType type_;
  std::vector<datum_t> data_;
  std::vector<Response_ResponseNote> notes_;
  std::optional<Response_ErrorType> error_type_;
  std::optional<datum_t> backtrace_;
  std::optional<datum_t> profile_;
};

// A finished error answer in flight; thrown by value.
class bt_exc_t : public std::exception {
 public:
  bt_exc_t(Response_ResponseType response_type, Response_ErrorType error_type, std::string message,
           datum_t backtrace);

  const char *what() const noexcept override { return message_.c_str(); }

  Response_ResponseType response_type() const { return response_type_; }
  Response_ErrorType error_type() const { return error_type_; }
  const std::string &message() const { return message_; }
  // An array of frames, empty when the error has no position.
  const datum_t &backtrace() const { return backtrace_; }

 private:
  Response_ResponseType response_type_;
  Response_ErrorType error_type_;
  std::string message_;
  datum_t backtrace_;
};

// The protocol's error type of a query error. Both failed-operation types give OP_FAILED, and an error term without
// a message gives QUERY_LOGIC: those distinctions are for the server only.
Response_ErrorType exc_type_to_error_type(const base_exc_t &error);

}  // namespace ql
