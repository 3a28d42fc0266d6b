// The quiet loopback update service of the end-to-end tests, and the setting that points servers at it.

#include "e2e/update_service.hpp"

#include <stdlib.h>

#include <memory>

#include "support/http_stub.hpp"

namespace e2e {

namespace {

const std::string &quiet_service_url() {
  static const std::unique_ptr<test_support::http_stub_t> stub = std::make_unique<test_support::http_stub_t>(
      [](const test_support::http_stub_request_t &) {
        return test_support::http_stub_t::response(200, "application/json", "{\"status\":\"ok\"}");
      });
  static const std::string url = stub->url("");
  return url;
}

// Set before any test starts a process.
const bool quiet_service_set = setenv(update_service_setting, quiet_service_url().c_str(), 1) == 0;

}  // namespace

update_service_override_t::update_service_override_t(const std::string &base_url) {
  (void)quiet_service_set;
  setenv(update_service_setting, base_url.c_str(), 1);
}

update_service_override_t::~update_service_override_t() {
  setenv(update_service_setting, quiet_service_url().c_str(), 1);
}

}  // namespace e2e
