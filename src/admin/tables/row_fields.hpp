#pragma once
// The reading of written rows' fields that the table system tables share: a refusal, the prefix that places a
// nested field's problem, and a required field read by a converter.

#include <string>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "auth/admin_op_exc.hpp"
#include "datum/datum.hpp"

// Sets the refusal (nothing changed); false, for the caller to return.
inline bool refuse_row(admin_err_t *error_out, const std::string &message) {
  *error_out = admin_err_t{message, query_state_t::FAILED};
  return false;
}

// Puts "In `field`: " before the message of a problem inside the field; false, for the caller to return.
inline bool in_field(const char *field, admin_err_t *error_out) {
  error_out->msg = std::string("In `") + field + "`: " + error_out->msg;
  return false;
}

// The required field, converted by `convert` (datum, value out, error out) → bool, its problems placed in it.
template <class value_t, class convert_t>
bool read_field(datum_object_reader_t *reader, const char *field, const convert_t &convert, value_t *value_out,
                admin_err_t *error_out) {
  ql::datum_t datum;
  if (!reader->get(field, &datum, error_out))
    return false;
  if (!convert(datum, value_out, error_out))
    return in_field(field, error_out);
  return true;
}
