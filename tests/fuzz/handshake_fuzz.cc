// What a driver sends first, from the version magic through the handshake of its version into the query frames,
// fed whole to a driver-port server on a loopback connection whose write side the client then closes. Whatever the
// bytes, the server must answer in its own forms and close the connection by itself.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/timing.hpp"
#include "datum/datum.hpp"
#include "frontend/driver/driver_test_util.hpp"
#include "frontend/driver/server.hpp"
#include "io/network/address.hpp"
#include "io/network/network_errors.hpp"
#include "io/network/tcp_conn.hpp"
#include "query/ql2.pb.h"
#include "query/query_handler.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "runtime/threading.hpp"
#include "support/fuzz_support.hpp"
#include "support/pool_thread.hpp"

namespace {

using driver_test::le32;
using driver_test::le64;
using test_support::frame;

// Answers every query with its token.
class echo_handler_t : public query_handler_t {
 public:
  void run_query(query_params_t *query, ql::response_t *response, const signal_t *) override {
    response->set_type(Response::SUCCESS_ATOM);
    response->set_data(ql::datum_t(static_cast<double>(query->token)));
  }
};

std::string nul(const std::string &text) { return text + std::string(1, '\0'); }

uint32_t read_le32(const std::string &bytes, size_t offset) {
  return static_cast<uint32_t>(test_support::read_little_endian(bytes, offset, 4));
}

// After a key login, the frames that follow announce at most 64 KiB: the buffer of a frame is reserved whole as
// announced, which the fuzzer's allocation limit would count, and long frames are the framing's own target's.
void limit_frame_lengths(std::string *bytes) {
  constexpr uint32_t max_frame_length = 65536;
  if (bytes->size() < 8)
    return;
  const uint32_t magic = read_le32(*bytes, 0);
  if (magic != VersionDummy::V0_3 && magic != VersionDummy::V0_4)
    return;
  const uint32_t key_length = read_le32(*bytes, 4);
  if (key_length > 2048)
    return;
  size_t position = 8 + key_length + 4;
  while (position + 12 <= bytes->size()) {
    uint32_t length = read_le32(*bytes, position + 8);
    if (length > max_frame_length) {
      length %= max_frame_length;
      bytes->replace(position + 8, 4, le32(length));
    }
    position += 12 + length;
  }
}

bool known_magic(uint32_t magic) {
  for (uint32_t version :
       {VersionDummy::V0_1, VersionDummy::V0_2, VersionDummy::V0_3, VersionDummy::V0_4, VersionDummy::V1_0}) {
    if (magic == version)
      return true;
  }
  return false;
}

// What lasts the whole run, on the pool's data-serving thread. Each input gets a server of its own, whose end waits
// for its connection, all on the one port: a fresh port per input would soon find none free.
struct server_state_t {
  // An admin without a password lets the empty key in, so that the bytes reach the query loop.
  server_state_t() : context("") {}
  driver_test::test_context_t context;
  echo_handler_t handler;
  int port = 0;
};

typedef fuzz::pool_state_t<server_state_t> run_state_t;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const std::string key_login = le32(VersionDummy::V0_4) + le32(0) + le32(VersionDummy::JSON);
  fuzz::plant_seeds(
      *argc, *argv,
      {"GET / HTTP/1.1\r\n\r\n", le32(VersionDummy::V0_2), key_login + frame(1, "[5]") + frame(2, "[1,1]"),
       le32(VersionDummy::V0_3) + le32(5) + "talon" + le32(7),
       key_login + frame(3, R"([1,1,{"noreply":true}])") + frame(4, "[1,"),
       le32(VersionDummy::V1_0) +
           nul(R"({"protocol_version":0,"authentication_method":"SCRAM-SHA-256","authentication":"n,,n=osprey,r=abc"})") +
           nul(R"({"authentication":"c=biws,r=abc,p=AAAA"})"),
       le32(VersionDummy::V1_0) + nul(R"({"protocol_version":"0"})"), le32(VersionDummy::V1_0) + nul("[[[[[[1]]]]]]")});
  run_state_t::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  limit_frame_lengths(&input);
  std::string reply;
  bool closed_by_server = true;
  run_state_t::run([&](server_state_t *state) {
    std::unique_ptr<query_server_t> server;
    try {
      server =
          std::make_unique<query_server_t>(&state->context.context, std::set<ip_address_t>{ip_address_t("127.0.0.1")},
                                           state->port, &state->handler, 300);
    } catch (const address_in_use_exc_t &) {
      // A connection of this machine took the port as its own meanwhile: the run goes on with another.
      server = std::make_unique<query_server_t>(
          &state->context.context, std::set<ip_address_t>{ip_address_t("127.0.0.1")}, 0, &state->handler, 300);
    }
    state->port = server->get_port();
    signal_timer_t give_up(10000);
    linux_tcp_conn_t client(ip_address_t("127.0.0.1"), server->get_port(), &give_up);
    try {
      client.write(input.data(), input.size(), &give_up);
    } catch (const tcp_conn_write_closed_exc_t &) {
      // The server may refuse and close before it has read everything.
    }
    client.shutdown_write();
    char buffer[4096];
    try {
      for (;;) reply.append(buffer, client.read_some(buffer, sizeof(buffer), &give_up));
    } catch (const tcp_conn_read_closed_exc_t &) {
    }
    closed_by_server = !give_up.is_pulsed();
  });

  if (!closed_by_server) {
    fuzz::fail("the server kept a connection open after the client closed its side", input);
  }
  if (size >= 4) {
    const uint32_t magic = read_le32(input, 0);
    const std::string refusal =
        nul("ERROR: Received an unsupported protocol version. This port is for Quillmoor queries. Does your client "
            "driver version not match the server?\n");
    if (!known_magic(magic) && reply != refusal) {
      fuzz::fail("an unknown version was not refused in the text form", input);
    }
  }
  return 0;
}
