#pragma once
// auth::permission_error_t, the refusal of a permission check, with the text the client is shown.

#include <stdexcept>
#include <string>

#include "auth/username.hpp"

namespace auth {

class permission_error_t : public std::runtime_error {
 public:
  // "User `<name>` does not have the required `<permission>` permission."
  permission_error_t(const username_t &username, const std::string &permission);
  // The refusal of work the server runs with an explicit permission set:
  // "Internal permission error, required `<permission>` permission."
  explicit permission_error_t(const std::string &permission);
};

}  // namespace auth
