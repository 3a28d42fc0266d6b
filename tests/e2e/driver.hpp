#pragma once
// A driver connection of the end-to-end tests: logged in as one user over the driver port, it runs one query at a
// time and reads its answer, and can read a whole stream of batches; or it sends queries under tokens of the test's
// choosing and reads the answers as they come, or keeps several streams open and reads each batch by batch.

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/client_socket.hpp"

namespace e2e {

// The response types of a single value, a whole sequence, one batch of a longer one, and a runtime error.
constexpr int success_atom = 1;
constexpr int success_sequence = 2;
constexpr int success_partial = 3;
constexpr int runtime_error = 18;

// One answer of a query that streams: its response type, its documents (JSON texts) and its notes; for an error,
// the type and the message as the only document.
struct batch_t {
  int type = 0;
  std::vector<std::string> docs;
  std::vector<int> notes;
};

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

  // A query left open on the connection, read batch by batch; several can be open at once.
  class cursor_t {
   public:
    cursor_t(driver_t *driver, int64_t token) : driver_(driver), token_(token) {}
    // The answer that came (the first batch, or the one a CONTINUE asked for).
    batch_t answer() { return driver_->answer_for(token_); }
    // Asks for the next batch and waits for it.
    batch_t next();
    // Ends the query; its answer is read and dropped.
    void stop();
    int64_t token() const { return token_; }

   private:
    driver_t *driver_;
    int64_t token_;
  };
  // Starts the term (with the query options, a JSON object) under a token of its own.
  cursor_t open(const std::string &term, const std::string &options = "{}");

 private:
  // The next answer to the token; answers to other tokens that come first wait for their readers.
  batch_t answer_for(int64_t token);

  std::string answer_to(const std::string &query);

  std::unique_ptr<client_socket_t> socket_;
  int64_t token_ = 0;
  std::map<int64_t, std::deque<std::string>> waiting_;
};

}  // namespace e2e
