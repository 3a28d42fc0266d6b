/*
 * Holds an answer while it is built and guards the order of the calls on it. A response starts
 * empty, is given a type and takes its data and profile; its readers fail their guarantee until
 * the type is set. fill_error turns a response in any state into an error answer, while bt_exc_t
 * carries the same four parts through a throw and exc_type_to_error_type picks the error type that
 * clients see.
 */
#include "query/response.hpp"

#include <utility>

#include "base/errors.hpp"
#include "query/ql2.pb.h"

namespace ql {

response_t::response_t() { clear(); }

void response_t::clear() {
  // type_ keeps its old value; the flag alone marks it as unset until set_type runs again.
  type_is_initialized_ = false;
  data_.clear();
  notes_.clear();
  error_type_.reset();
  backtrace_.reset();
  profile_.reset();
}

void response_t::set_type(Response::ResponseType type) {
  type_ = type;
  type_is_initialized_ = true;
}

void response_t::set_data(datum_t datum) {
  guarantee(data_.empty());
  data_.push_back(std::move(datum));
}

void response_t::set_data(std::vector<datum_t> &&data) {
  // This tests for content, not for an earlier call, so data may still be set after an empty
  // vector.
  guarantee(data_.empty());
  data_ = std::move(data);
}

void response_t::add_note(Response::ResponseNote note) { notes_.push_back(note); }

void response_t::set_profile(datum_t profile) {
  guarantee(!profile_);
  profile_ = std::move(profile);
}

void response_t::fill_error(Response::ResponseType type, Response::ErrorType error_type, const std::string &message,
                            datum_t backtrace) {
  // Clearing first is needed because set_data demands empty data. It also drops the notes and the
  // profile, so a profile meant for an error answer has to be set afterwards.
  clear();
  set_type(type);
  error_type_ = error_type;
  backtrace_ = std::move(backtrace);
  set_data(datum_t(message));
}

Response::ResponseType response_t::type() const {
  guarantee(type_is_initialized_);
  return type_;
}

const std::optional<Response::ErrorType> &response_t::error_type() const {
  guarantee(type_is_initialized_);
  return error_type_;
}

const std::vector<datum_t> &response_t::data() const {
  guarantee(type_is_initialized_);
  return data_;
}

const std::vector<Response::ResponseNote> &response_t::notes() const {
  guarantee(type_is_initialized_);
  return notes_;
}

const std::optional<datum_t> &response_t::backtrace() const {
  guarantee(type_is_initialized_);
  return backtrace_;
}

const std::optional<datum_t> &response_t::profile() const {
  guarantee(type_is_initialized_);
  return profile_;
}

bt_exc_t::bt_exc_t(Response::ResponseType response_type, Response::ErrorType error_type, std::string message,
                   datum_t backtrace)
    : response_type_(response_type),
      error_type_(error_type),
      message_(std::move(message)),
      backtrace_(std::move(backtrace)) {}

Response::ErrorType exc_type_to_error_type(const base_exc_t &error) {
  switch (error.get_type()) {
    case base_exc_t::QUERY_LOGIC:
    case base_exc_t::USER_NO_MESSAGE:
      return Response::QUERY_LOGIC;
    case base_exc_t::INTERNAL:
      return Response::INTERNAL;
    case base_exc_t::RESOURCE_LIMIT:
      return Response::RESOURCE_LIMIT;
    case base_exc_t::OP_FAILED_RETRYABLE:
    case base_exc_t::OP_FAILED:
      return Response::OP_FAILED;
    case base_exc_t::OP_INDETERMINATE:
      return Response::OP_INDETERMINATE;
    case base_exc_t::USER:
      return Response::USER;
    case base_exc_t::NON_EXISTENCE:
      return Response::NON_EXISTENCE;
    case base_exc_t::PERMISSION_ERROR:
      return Response::PERMISSION_ERROR;
  }
  // The switch has no default, so a type without a case ends here instead of reaching the client
  // as some other error.
  unreachable();
}

}  // namespace ql
