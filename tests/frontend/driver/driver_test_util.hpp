#pragma once
// Test helpers for the driver port: a users table with an admin and a second user, a query context over it, and a
// client that speaks the port's bytes with a time limit on every wait.

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>

#include "auth/metadata.hpp"
#include "auth/password.hpp"
#include "auth/user.hpp"
#include "auth/username.hpp"
#include "core/timing.hpp"
#include "frontend/driver/frame_bytes.hpp"
#include "io/network/address.hpp"
#include "io/network/tcp_conn.hpp"
#include "perfmon/core.hpp"
#include "query/context.hpp"
#include "rpc/semilattice/view.hpp"

namespace driver_test {

// The users every test server knows; few iterations keep the logins quick.
constexpr const char *admin_password = "kestrel-wing";
constexpr const char *other_user = "osprey";
constexpr const char *other_password = "talon";
constexpr int32_t test_iterations = 64;

class users_view_t : public semilattice_read_view_t<auth_semilattice_metadata_t> {
 public:
  explicit users_view_t(const std::string &admin_pw = admin_password) {
    users_.users.emplace(auth::username_t("admin"), versioned_t<std::optional<auth::user_t>>(
                                                        auth::user_t(auth::password_t(admin_pw, test_iterations))));
    users_.users.emplace(
        auth::username_t(other_user),
        versioned_t<std::optional<auth::user_t>>(auth::user_t(auth::password_t(other_password, test_iterations))));
  }
  auth_semilattice_metadata_t get() override { return users_; }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }

 private:
  auth_semilattice_metadata_t users_;
  publisher_t publisher_;
};

inline quql_cluster_interface_t *fake_cluster_interface() { return reinterpret_cast<quql_cluster_interface_t *>(0x40); }

// A query context whose users are those of users_view_t.
struct test_context_t {
  explicit test_context_t(const std::string &admin_pw = admin_password)
      : context(nullptr, nullptr, fake_cluster_interface(), std::make_shared<users_view_t>(admin_pw), &stats_parent,
                "") {}
  perfmon_collection_t stats_parent;
  query_context_t context;
};

using test_support::le32;
using test_support::le64;

// One response frame.
struct frame_t {
  int64_t token;
  std::string json;
};

// A connection to the driver port; every read gives up after a minute (the read half closes).
class driver_client_t {
 public:
  explicit driver_client_t(int port, const ip_address_t &host = ip_address_t("127.0.0.1")) : give_up_(60000) {
    conn_ = std::make_unique<linux_tcp_conn_t>(host, port, &give_up_);
  }

  void send(const std::string &bytes) { conn_->write(bytes.data(), bytes.size(), &give_up_); }
  void send_query(int64_t token, const std::string &json) {
    send(test_support::frame(token, json));
  }

  std::string read(size_t size) {
    std::string out(size, '\0');
    conn_->read_exactly(out.data(), size, &give_up_);
    return out;
  }
  // One message of the JSON handshake, without its NUL.
  std::string read_message() {
    std::string out;
    for (;;) {
      char c;
      conn_->read_exactly(&c, 1, &give_up_);
      if (c == '\0')
        return out;
      out.push_back(c);
    }
  }
  // Everything until the server closes its side.
  std::string read_to_end() {
    std::string out;
    char buffer[4096];
    try {
      for (;;) out.append(buffer, conn_->read_some(buffer, sizeof(buffer), &give_up_));
    } catch (const tcp_conn_read_closed_exc_t &) {
    }
    return out;
  }
  frame_t read_frame() {
    const std::string header = read(12);
    int64_t token = 0;
    for (int i = 7; i >= 0; --i) token = (token << 8) | static_cast<unsigned char>(header[i]);
    uint32_t size = 0;
    for (int i = 11; i >= 8; --i) size = (size << 8) | static_cast<unsigned char>(header[i]);
    return frame_t{token, read(size)};
  }
  // Whether the server has closed its side, once everything it sent was read.
  bool server_closed() { return read_to_end().empty(); }

  void close() { conn_.reset(); }
  bool gave_up() const { return give_up_.is_pulsed(); }

 private:
  signal_timer_t give_up_;
  std::unique_ptr<linux_tcp_conn_t> conn_;
};

}  // namespace driver_test
