// The driver connection of the end-to-end tests: the two handshakes, one query at a time, and streams read to
// their end.

#include "e2e/driver.hpp"

#include "frontend/driver/frame_bytes.hpp"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "support/scram_client.hpp"

namespace e2e {

namespace {

// Logs in over one socket, then trades token-framed JSON queries for answers, where
// [1,term,options] starts a query, [2] asks for its next batch and [3] ends it. Both constructors
// finish their handshake or throw, so the query methods can count on a logged-in connection. run
// and read_all raise the shared token_ and demand that the very next frame carries it. Cursors
// read through answer_for instead, which files frames of other tokens in waiting_, so several
// streams can interleave. A run or read_all made while a cursor's answer is still due throws if
// that answer comes first.
std::string authentication_of(const std::string &reply) {
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("success") || !doc["success"].IsTrue() ||
      !doc.HasMember("authentication") || !doc["authentication"].IsString())
    throw client_error_t("not a successful handshake reply: " + reply);
  return doc["authentication"].GetString();
}

// Strings keep their quotes and escapes here, so the element "a" comes back as three characters.
std::string json_of(const rapidjson::Value &value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

driver_t::driver_t(int port, const std::string &key, uint32_t version)
    : socket_(std::make_unique<client_socket_t>(port)) {
  // The key has no terminator of its own, so its length goes before it; the reply ends at a NUL.
  socket_->send(le32(version) + le32(key.size()) + key + le32(protocol_json));
  const std::string reply = socket_->read_until_nul();
  if (reply != "SUCCESS")
    throw client_error_t("login refused: " + reply);
}

driver_t::driver_t(int port, const std::string &user, const std::string &user_password)
    : socket_(std::make_unique<client_socket_t>(port)) {
  scram_test::scram_client_t client(user, user_password);
  socket_->send(le32(version_v1_0));
  // This first reply is dropped unchecked, but it must be read, or the next read would take it for
  // the answer to the SCRAM message.
  socket_->read_until_nul();
  // The closing NUL is added as a one-character string because a "\0" literal would append
  // nothing.
  socket_->send(R"js({"protocol_version":0,"authentication_method":"SCRAM-SHA-256","authentication":")js" +
                client.client_first_message() + "\"}" + std::string(1, '\0'));
  client.take_server_first_message(authentication_of(socket_->read_until_nul()));
  socket_->send(R"js({"authentication":")js" + client.client_final_message() + "\"}" + std::string(1, '\0'));
  // Success from the server is not enough: its final message must also prove that it knows the
  // user's credentials.
  if (!client.server_final_message_is_valid(authentication_of(socket_->read_until_nul())))
    throw client_error_t("the server's proof is wrong");
}

void driver_t::send(int64_t token, const std::string &query) { socket_->send(test_support::frame(token, query)); }

response_frame_t driver_t::next_answer() { return read_response(socket_.get()); }

std::string driver_t::answer_to(const std::string &query) {
  send(token_, query);
  const response_frame_t res = next_answer();
  if (res.token != token_)
    throw client_error_t("answer to token " + std::to_string(res.token) + " for " + query);
  return res.json;
}

std::string driver_t::run(const std::string &term) {
  ++token_;
  return answer_to("[1," + term + ",{}]");
}

// CONTINUE goes out under the token of the START, as answer_to leaves token_ alone. A partial
// answer [1,2] followed by a sequence [3] gives "1", "2", "3".
std::vector<std::string> driver_t::read_all(const std::string &term) {
  std::vector<std::string> out;
  ++token_;
  for (std::string answer = answer_to("[1," + term + ",{}]");; answer = answer_to("[2]")) {
    rapidjson::Document doc;
    doc.Parse(answer.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("t") || !doc["t"].IsInt() || !doc.HasMember("r") ||
        !doc["r"].IsArray())
      throw client_error_t("not an answer: " + answer);
    const int type = doc["t"].GetInt();
    const rapidjson::Value &results = doc["r"];
    // An atom counts only when its one result is an array: [[1,2]] gives two elements, while [5]
    // falls through to the throw below.
    if (type == success_atom && results.Size() == 1 && results[0].IsArray()) {
      for (const rapidjson::Value &element : results[0].GetArray()) out.push_back(json_of(element));
      return out;
    }
    if (type != success_sequence && type != success_partial)
      throw client_error_t("the answer to " + term + " is " + answer);
    for (const rapidjson::Value &element : results.GetArray()) out.push_back(json_of(element));
    if (type == success_sequence)
      return out;
  }
}

driver_t::cursor_t driver_t::open(const std::string &term, const std::string &options) {
  ++token_;
  send(token_, "[1," + term + "," + options + "]");
  return cursor_t(this, token_);
}

// The first batch belongs to answer(), since open already asked for it; calling this earlier would
// return that batch and leave the new one queued.
batch_t driver_t::cursor_t::next() {
  driver_->send(token_, "[2]");
  return answer();
}

void driver_t::cursor_t::stop() {
  driver_->send(token_, "[3]");
  answer();
}

batch_t driver_t::answer_for(int64_t token) {
  // This reference outlives the insertions below, because a std::map never moves its elements; a
  // frame for this very token lands in it and ends the loop.
  std::deque<std::string> &mine = waiting_[token];
  while (mine.empty()) {
    const response_frame_t res = next_answer();
    waiting_[res.token].push_back(res.json);
  }
  const std::string answer = mine.front();
  mine.pop_front();
  rapidjson::Document doc;
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("t") || !doc["t"].IsInt() || !doc.HasMember("r") ||
      !doc["r"].IsArray())
    throw client_error_t("not an answer: " + answer);
  batch_t batch;
  batch.type = doc["t"].GetInt();
  // Error texts, from type 16 up, are kept raw, without JSON quotes; all other results become JSON
  // text.
  for (const rapidjson::Value &element : doc["r"].GetArray())
    batch.docs.push_back(element.IsString() && batch.type >= 16 ? element.GetString() : json_of(element));
  if (doc.HasMember("n") && doc["n"].IsArray()) {
    for (const rapidjson::Value &note : doc["n"].GetArray()) batch.notes.push_back(note.GetInt());
  }
  // An integer "e" goes in front of the message: type 18 with "e" 7 and the message "m" gives the
  // documents "7", "m".
  if (batch.type >= 16 && doc.HasMember("e") && doc["e"].IsInt())
    batch.docs.insert(batch.docs.begin(), std::to_string(doc["e"].GetInt()));
  return batch;
}

}  // namespace e2e
