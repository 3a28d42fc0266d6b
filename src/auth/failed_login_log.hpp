#pragma once
// The log line of a refused login, on any port: at warn level, with the client's address, the way it tried to log
// in and why it was refused. All refused logins are one kind for the log's limit, so that a client guessing
// passwords writes at most one line an interval.

#include <string>

#include "io/network/address.hpp"

namespace auth {

// The interval of the limit on failed-login lines.
constexpr int64_t failed_login_log_interval_ms = 10000;

// Logs "Failed login from <peer> (<method>): <reason>" when the limit admits it. The reason is the login error's
// message, which never holds anything the client sent.
void log_failed_login(const ip_and_port_t &peer, const char *method, const std::string &reason);

}  // namespace auth
