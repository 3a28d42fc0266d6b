/*
 * Runs a test body against a query server built on a pool thread, and spells out the bytes that
 * body sends and expects back. The fixture owns the context and the handler the server points to.
 * The error and greeting helpers end their text with one zero byte, while the login helper puts
 * the key's length before it instead.
 */
#pragma once
// A driver-port server on a free loopback port, over the test users and a scripted handler, inside a thread pool
// of one thread; and the bytes of its handshake replies.

#include <memory>
#include <string>

#include "arch/runtime/thread_pool.hpp"
#include "client_protocol/server.hpp"
#include "client_protocol/driver_test_util.hpp"
#include "qmo_protocol/ql2.pb.h"
#include "client_protocol/scripted_handler.hpp"
#include "version.hpp"

namespace driver_test {

struct server_fixture_t {
  server_fixture_t()
      : server(std::make_unique<query_server_t>(&context.context, std::set<ip_address_t>{ip_address_t("127.0.0.1")},
                                                0, &handler, 300)) {}
  int port() const { return server->get_port(); }

  // The server is given pointers to the context and the handler, so both stand before it: members
  // are destroyed in reverse order and the server goes first.
  test_context_t context;
  scripted_handler_t handler;
  std::unique_ptr<query_server_t> server;
};

template <class body_t>
void with_server(body_t &&body) {
  run_in_thread_pool(
      [&]() {
        server_fixture_t fixture;
        body(&fixture);
      },
      1);
}

// Appending the literal "\0" would add nothing, hence the string of one zero character.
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
