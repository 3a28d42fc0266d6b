// The checks shared by the datum conversions of users, passwords and permission sets.
#include "auth/datum_fields.hpp"

#include "auth/admin_op_exc.hpp"
#include "datum/datum.hpp"

namespace auth {

std::string print_for_message(const ql::datum_t &datum) { return datum.print(quql_version_t::LATEST); }

void check_is_object(const ql::datum_t &datum) {
  if (datum.get_type() != ql::datum_t::R_OBJECT) {
    throw_admin_op_exc("Expected an object, got " + print_for_message(datum) + ".");
  }
}

std::set<std::string> object_keys(const ql::datum_t &object) {
  std::set<std::string> keys;
  const size_t size = object.obj_size();
  for (size_t i = 0; i < size; ++i) keys.insert(object.get_pair(i).first.to_std());
  return keys;
}

void check_no_keys_left(const std::set<std::string> &keys) {
  if (keys.empty())
    return;
  std::string message = "Unexpected key(s) `";
  bool first = true;
  for (const std::string &key : keys) {
    if (!first)
      message += "`, `";
    message += key;
    first = false;
  }
  message += "`.";
  throw_admin_op_exc(message);
}

}  // namespace auth
