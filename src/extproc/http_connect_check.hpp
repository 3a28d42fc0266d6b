#pragma once
// The libcurl hooks that hold one transfer to the rules of where HTTP requests may connect. Without a proxy every
// address the transfer is about to connect to (each address a name resolves to, on every redirect and attempt) is
// judged before its socket exists, so nothing reaches a refused address. Through a proxy every connection goes to
// the proxy, which the server's own setting names and is not judged; then the host of the request, also after a
// redirect, is resolved here and each of its addresses judged before each connection to the proxy is opened (so
// that no tunnel is asked for) and again before each request is sent (a connection to an HTTP proxy serves the
// requests for any host). A name that does not resolve here is left to the proxy.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "extproc/http_destination.hpp"

class http_connect_check_t {
 public:
  explicit http_connect_check_t(const http_destinations_t *destinations)
      : destinations_(destinations), handle_(nullptr), through_proxy_(false) {}
  http_connect_check_t(const http_connect_check_t &) = delete;
  http_connect_check_t &operator=(const http_connect_check_t &) = delete;

  // Sets the hooks on the handle, which must outlive this object's use; throws curl_exc_t.
  void install(CURL *handle, bool through_proxy);

  // The first refusal since the last clear().
  const std::optional<std::string> &refusal() const { return refusal_; }
  void clear() { refusal_.reset(); }

 private:
  static curl_socket_t open_socket(void *check, curlsocktype purpose, curl_sockaddr *address);
  static int before_request(void *check, char *primary_ip, char *local_ip, int primary_port, int local_port);
  void refuse(std::string refusal);
  // Why the current request's host may not be reached, or nothing.
  std::optional<std::string> judge_request_host() const;

  const http_destinations_t *destinations_;
  CURL *handle_;
  bool through_proxy_;
  std::optional<std::string> refusal_;
};
