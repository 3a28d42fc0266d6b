#pragma once
// The checks shared by the datum conversions of users, passwords and permission sets: the object test, the set of
// an object's keys and the report of keys left over. Every failure is an admin_op_exc_t with query state FAILED.

#include <set>
#include <string>

namespace ql {
class datum_t;
}  // namespace ql

namespace auth {

// The datum's text form in messages.
std::string print_for_message(const ql::datum_t &datum);

// Throws "Expected an object, got <datum>." unless the datum is an object.
void check_is_object(const ql::datum_t &datum);

// The object's keys, in ascending byte order.
std::set<std::string> object_keys(const ql::datum_t &object);

// Throws "Unexpected key(s) `a`, `b`." when keys remain.
void check_no_keys_left(const std::set<std::string> &keys);

}  // namespace auth
