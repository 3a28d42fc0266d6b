#pragma once
// The update service the servers under test ask: every process these tests start inherits a setting that points
// its version checker at a loopback stub answering that no newer version exists, so no test reaches the network.
// A test that wants other answers points the setting elsewhere for a while.

#include <string>

namespace e2e {

// The environment variable the server reads for its update service's base URL.
inline constexpr const char *update_service_setting = "QM_TEST_UPDATE_SERVICE";

// While it lives, the processes started get base_url as their update service.
class update_service_override_t {
 public:
  explicit update_service_override_t(const std::string &base_url);
  ~update_service_override_t();
  update_service_override_t(const update_service_override_t &) = delete;
  update_service_override_t &operator=(const update_service_override_t &) = delete;
};

}  // namespace e2e
