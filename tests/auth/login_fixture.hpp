#pragma once
// The users a login or permission test runs against: a variable holding the authentication metadata, with helpers
// to add, change and delete users, to make a password record with a chosen salt, and to see how a step ended.

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "auth/metadata.hpp"
#include "auth/password.hpp"
#include "auth/user.hpp"
#include "auth/username.hpp"
#include "core/concurrency/watchable_variable.hpp"

namespace auth_test {

// A record of the text over this salt (16 bytes) with this count, built through the archive form.
auth::password_t password_with_salt(const std::string &text, const std::string &salt, int32_t iteration_count);

// A login step's outcome: {0, ""} when it succeeds, else the code and text of its auth::authentication_error_t.
typedef std::pair<int32_t, std::string> login_answer_t;
login_answer_t login_answer(const std::function<void()> &step);

class login_fixture_t {
 public:
  login_fixture_t() = default;

  // Adds or replaces the user.
  void set_user(const std::string &name, const auth::user_t &user);
  // Adds or replaces the user with a password and every global permission.
  void set_password(const std::string &name, const std::string &password);
  // Keeps the name in the map with an empty record, as a deletion does.
  void delete_user(const std::string &name);

  watchable_t<auth_semilattice_metadata_t> *watchable() { return watchable_.get(); }
  auth_semilattice_metadata_t metadata() { return watchable_->get(); }

 private:
  void set_record(const std::string &name, std::optional<auth::user_t> record);

  watchable_variable_t<auth_semilattice_metadata_t> variable_;
  std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> watchable_ = variable_.get_watchable();
};

}  // namespace auth_test
