#pragma once
// One driver connection to our server for the server benchmarks, logged in as the administrator, running one query
// at a time and reading its whole answer, batch after batch.

#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_server.hpp"

namespace server_bench {

class our_client_t {
 public:
  our_client_t(int port, const std::string &password) : fd_(driver_bench::connect_to(port)) {
    driver_bench::log_in(fd_, password);
  }
  ~our_client_t() { close(fd_); }
  our_client_t(const our_client_t &) = delete;
  our_client_t &operator=(const our_client_t &) = delete;

  // The answer to the term; throws unless it is a single result (response type 1).
  std::string run(const std::string &term) {
    const std::string body = start(term);
    if (type_of(body) != 1)
      throw std::runtime_error("unexpected answer " + body.substr(0, 200) + " to " + term.substr(0, 80));
    return body;
  }

  // Runs a write; throws unless its answer counts no errors.
  void write(const std::string &term) {
    const std::string answer = run(term);
    if (answer.find(R"js("errors":0,)js") == std::string::npos)
      throw std::runtime_error("write failed: " + answer.substr(0, 200) + " for " + term.substr(0, 80));
  }

  // Inserts the documents into the table in one query with the durability, "hard" or "soft".
  void insert(const std::string &table, const std::vector<std::string> &docs, const std::string &durability) {
    std::string array;
    for (const std::string &doc : docs) array += (array.empty() ? "" : ",") + doc;
    write("[56,[" + table + ",[2,[" + array + "]]],{\"durability\":\"" + durability + "\"}]");
  }

  // The number of documents of the stream (or the single array) the term answers with, counted by `marker`, a text
  // that each document holds once; asks for the batches after the first until the last.
  int64_t count_stream(const std::string &term, const std::string &marker) {
    std::string body = start(term);
    int64_t count = 0;
    for (;;) {
      const int type = type_of(body);
      if (type != 1 && type != 2 && type != 3)
        throw std::runtime_error("unexpected answer " + body.substr(0, 200) + " to " + term.substr(0, 80));
      for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + marker.size()))
        ++count;
      if (type != 3)
        return count;
      body = exchange("[2]");
    }
  }

 private:
  std::string start(const std::string &term) {
    ++token_;
    return exchange("[1," + term + ",{}]");
  }
  // Sends the query under the current token and reads its answer's body.
  std::string exchange(const std::string &query) {
    driver_bench::write_all(fd_, driver_bench::frame(token_, query));
    char head[12];
    if (!driver_bench::read_all(fd_, head, sizeof(head)) ||
        static_cast<int64_t>(driver_bench::get_le(head, 8)) != token_)
      throw std::runtime_error("no answer for " + query.substr(0, 80));
    std::string body(driver_bench::get_le(head + 8, 4), '\0');
    if (!driver_bench::read_all(fd_, body.data(), body.size()))
      throw std::runtime_error("no answer for " + query.substr(0, 80));
    return body;
  }
  // The response type of an answer that begins with it, or 0.
  static int type_of(const std::string &body) {
    const std::string prefix = R"js({"t":)js";
    if (body.size() < prefix.size() + 2 || body.compare(0, prefix.size(), prefix) != 0 ||
        body[prefix.size() + 1] != ',')
      return 0;
    return body[prefix.size()] - '0';
  }

  int fd_;
  int64_t token_ = 0;
};

}  // namespace server_bench
