#pragma once
// A driver-port server on a free loopback port, over the test users and a scripted handler, inside a thread pool
// of one thread; and the bytes of its handshake replies.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

#include "base/version.hpp"
#include "frontend/driver/driver_test_util.hpp"
#include "frontend/driver/scripted_handler.hpp"
#include "frontend/driver/server.hpp"
#include "query/ql2.pb.h"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"

namespace driver_test {

struct server_fixture_t {
  server_fixture_t()
      : server(std::make_unique<query_server_t>(&context.context, std::set<ip_address_t>{ip_address_t("127.0.0.1")}, 0,
                                                &handler, 300)) {}
  int port() const { return server->get_port(); }

  test_context_t context;
  scripted_handler_t handler;
  std::unique_ptr<query_server_t> server;
};

// Runs the body on the pool's one data-serving thread, where the server serves its connections: the test's
// clients, the handler's log and what is logged all stay on that thread.
template <class body_t>
void on_serving_thread(body_t &&body) {
  run_in_thread_pool(
      [&]() {
        on_thread_t serving_thread((threadnum_t(0)));
        try {
          body();
        } catch (const std::exception &e) {
          ADD_FAILURE() << "the test ended with " << e.what();
        }
      },
      1);
}

template <class body_t>
void with_server(body_t &&body) {
  on_serving_thread([&]() {
    server_fixture_t fixture;
    body(&fixture);
  });
}

inline std::string nul_terminated(const std::string &text) { return text + std::string(1, '\0'); }

inline std::string text_error(const std::string &message) { return nul_terminated("ERROR: " + message + "\n"); }

inline std::string json_error(int code, const std::string &message) {
  return nul_terminated(R"({"error":")" + message + R"(","error_code":)" + std::to_string(code) +
                        R"(,"success":false})");
}

inline std::string greeting() {
  return nul_terminated(R"({"max_protocol_version":0,"min_protocol_version":0,"server_version":")" QUILLMOOR_VERSION
                        R"(","success":true})");
}

inline std::string key_login(VersionDummy::Version version, const std::string &key) {
  return le32(version) + le32(static_cast<uint32_t>(key.size())) + key;
}

}  // namespace driver_test
