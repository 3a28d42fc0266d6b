// auth::permission_error_t: the two forms of its message.
#include "auth/permission_error.hpp"

namespace auth {

// Both constructors build the complete message and hand it to std::runtime_error, whose what()
// returns it; the form without a user name calls the error internal.
permission_error_t::permission_error_t(const username_t &username, const std::string &permission)
    : std::runtime_error("User `" + username.to_string() + "` does not have the required `" + permission +
                         "` permission.") {}

permission_error_t::permission_error_t(const std::string &permission)
    : std::runtime_error("Internal permission error, required `" + permission + "` permission.") {}

}  // namespace auth
