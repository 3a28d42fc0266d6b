// The HTTP query endpoint's client of the end-to-end tests: opening a connection and one query a request.

#include "e2e/http_query.hpp"

#include "e2e/client_socket.hpp"

namespace e2e {

http_query_client_t::http_query_client_t(int http_port, const std::string &user, const std::string &password)
    : port_(http_port) {
  const http_reply_t opened = http_request(port_, "POST", "/ajax/quql/open-new-connection",
                                           {basic_authorization(user, password)}, "");
  if (opened.status != 200)
    throw client_error_t("no HTTP query connection for " + user + ": " + std::to_string(opened.status) + " " +
                         opened.body);
  target_ = "/ajax/quql/?conn_id=" + url_escaped(opened.body);
}

std::string http_query_client_t::run(const std::string &term) {
  ++token_;
  const http_reply_t reply = http_request(port_, "POST", target_, {}, le64(token_) + "[1," + term + ",{}]");
  if (reply.status != 200)
    throw client_error_t("HTTP " + std::to_string(reply.status) + " for " + term + ": " + reply.body);
  const response_frame_t res = parse_response(reply.body);
  if (res.token != token_)
    throw client_error_t("answer to token " + std::to_string(res.token) + " for " + term);
  return res.json;
}

std::string url_escaped(const std::string &id) {
  std::string out;
  for (char c : id) {
    if (c == '+')
      out += "%2B";
    else if (c == '/')
      out += "%2F";
    else if (c == '=')
      out += "%3D";
    else
      out += c;
  }
  return out;
}

}  // namespace e2e
