#pragma once
// A driver connection of the end-to-end tests: logged in as one user over the driver port, it runs one query at a
// time and reads its answer, and can read a whole stream of batches; or it sends queries under tokens of the test's
// choosing and reads the answers as they come.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/client_socket.hpp"

namespace e2e {

class driver_t {
 public:
  // The administrator, through the authorization key of an older protocol (version_v0_4 or version_v0_3).
  driver_t(int port, const std::string &key, uint32_t version = version_v0_4);
  // Any user, through SCRAM.
  driver_t(int port, const std::string &user, const std::string &user_password);

  // The answer to the term as a START query with no options.
  std::string run(const std::string &term);
  // The elements of the stream (or the single array) that the term gives, each as its JSON text, the stream's later
  // batches asked for with CONTINUE. An error answer throws client_error_t with the answer.
  std::vector<std::string> read_all(const std::string &term);

  // Sends the query (the whole message, "[1,term,{}]" or "[3]") under the token, without waiting for an answer.
  void send(int64_t token, const std::string &query);
  // The next response frame, whichever query it answers.
  response_frame_t next_answer();

 private:
  std::string answer_to(const std::string &query);

  std::unique_ptr<client_socket_t> socket_;
  int64_t token_ = 0;
};

}  // namespace e2e
