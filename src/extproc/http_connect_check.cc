// Judging each connection and request of a transfer before anything reaches its destination.

#include "extproc/http_connect_check.hpp"

#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "extproc/http_curl_option.hpp"

namespace {

struct curl_url_deleter_t {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

struct curl_text_deleter_t {
  void operator()(char *text) const { curl_free(text); }
};

using curl_owned_text_t = std::unique_ptr<char, curl_text_deleter_t>;

// A part of the URL, or nothing when it has none.
std::optional<std::string> url_part(CURLU *url, CURLUPart part, unsigned int flags) {
  char *text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
    return std::nullopt;
  const curl_owned_text_t owned(text);
  return std::string(text);
}

struct addrinfo_deleter_t {
  void operator()(addrinfo *list) const { freeaddrinfo(list); }
};

}  // namespace

void http_connect_check_t::install(CURL *handle, bool through_proxy) {
  handle_ = handle;
  through_proxy_ = through_proxy;
  set_curl_option(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket, "OPEN SOCKET FUNCTION");
  set_curl_option(handle, CURLOPT_OPENSOCKETDATA, static_cast<void *>(this), "OPEN SOCKET DATA");
  if (through_proxy) {
    set_curl_option(handle, CURLOPT_PREREQFUNCTION, &before_request, "PREREQ FUNCTION");
    set_curl_option(handle, CURLOPT_PREREQDATA, static_cast<void *>(this), "PREREQ DATA");
  }
}

void http_connect_check_t::refuse(std::string refusal) {
  if (!refusal_.has_value())
    refusal_ = std::move(refusal);
}

curl_socket_t http_connect_check_t::open_socket(void *check, curlsocktype, curl_sockaddr *address) {
  auto *self = static_cast<http_connect_check_t *>(check);
  // libcurl's address lies in storage large enough for any family, of which addrlen bytes are the address.
  sockaddr_storage storage;
  memset(&storage, 0, sizeof(storage));
  memcpy(&storage, &address->addr, std::min<size_t>(address->addrlen, sizeof(storage)));
  if (std::optional<std::string> refusal =
          self->through_proxy_
              ? self->judge_request_host()
              : http_destination_refusal(*self->destinations_, reinterpret_cast<const sockaddr *>(&storage))) {
    self->refuse(std::move(*refusal));
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int http_connect_check_t::before_request(void *check, char *, char *, int, int) {
  auto *self = static_cast<http_connect_check_t *>(check);
  if (std::optional<std::string> refusal = self->judge_request_host()) {
    self->refuse(std::move(*refusal));
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::optional<std::string> http_connect_check_t::judge_request_host() const {
  char *effective = nullptr;
  const std::unique_ptr<CURLU, curl_url_deleter_t> url(curl_url());
  if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr ||
      url == nullptr || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK)
    return "refused a request whose URL could not be read";
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST, 0);
  const std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host.has_value() || !port.has_value())
    return "refused a request whose URL could not be read";
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  if (getaddrinfo(host->c_str(), port->c_str(), &hints, &found) != 0)
    return std::nullopt;
  const std::unique_ptr<addrinfo, addrinfo_deleter_t> list(found);
  for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
    if (std::optional<std::string> refusal = http_destination_refusal(*destinations_, entry->ai_addr))
      return refusal;
  }
  return std::nullopt;
}
