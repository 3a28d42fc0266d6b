// The texts of the listening-socket exceptions.

#include "io/network/network_errors.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {
namespace network_errors_test {

// Builds the exceptions directly, without any socket, and compares each whole what() text.
TEST(NetworkErrors, MessagesCarryHostPortAndErrorText) {
  EXPECT_STREQ("The address at localhost:28015 is reserved or already in use",
               address_in_use_exc_t("localhost", 28015).what());
  // Port 0 selects the other text, in which the host does not appear.
  EXPECT_STREQ("Could not establish sockets on all selected local addresses using the same port",
               address_in_use_exc_t("somewhere", 0).what());
  // The tail comes from strerror, so the platform's own wording matches.
  EXPECT_EQ(std::string("TCP socket creation failed for port 29015: ") + strerror(EADDRINUSE),
            tcp_socket_exc_t(EADDRINUSE, 29015).what());
}

}  // namespace network_errors_test
}  // namespace
