// The rate-limited log line of a refused login.
#include "auth/failed_login_log.hpp"

#include "base/log_rate_limit.hpp"

namespace auth {

void log_failed_login(const ip_and_port_t &peer, const char *method, const std::string &reason) {
  static log_rate_limit_t limit(failed_login_log_interval_ms);
  log_rate_limited(&limit, log_level_warn, "Failed login from %s (%s): %s", peer.to_string().c_str(), method,
                   reason.c_str());
}

}  // namespace auth
