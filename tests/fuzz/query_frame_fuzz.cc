// Arbitrary bytes as what a client sends on a driver connection after its handshake: split into query frames by
// their headers as the server reads them (a length over the limit ends the stream), each frame's text parsed into a
// query, and every text that is not a query answered with a response frame. An answer must be one client error
// whose frame carries the query's token; nothing may crash.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/stringbuffer.h>

#include "arch/runtime/thread_pool.hpp"
#include "client_protocol/frame_bytes.hpp"
#include "client_protocol/json.hpp"
#include "perfmon/core.hpp"
#include "qmo_protocol/auth_view_test_util.hpp"
#include "qmo_protocol/context.hpp"
#include "qmo_protocol/query_cache.hpp"
#include "qmo_protocol/query_params.hpp"
#include "qmo_protocol/response.hpp"
#include "support/fuzz_support.hpp"

namespace {

using test_support::frame;

// The refusal's frame, checked.
void answer(ql::response_t *response, int64_t token, const std::string &bytes) {
  if (response->type() != Response::CLIENT_ERROR || response->data().size() != 1) {
    fuzz::fail("a refused query is not answered with one client error", bytes);
  }
  rapidjson::StringBuffer out;
  json_protocol_t::write_frame(response, token, &out);
  int64_t written_token;
  uint32_t written_size;
  memcpy(&written_token, out.GetString(), sizeof(written_token));
  memcpy(&written_size, out.GetString() + 8, sizeof(written_size));
  if (written_token != token || written_size + json_protocol_t::frame_header_size != out.GetSize()) {
    fuzz::fail("a refusal's frame does not carry the token and the length of its text", bytes);
  }
}

void split_and_parse(const char *data, size_t size, ql::query_cache_t *cache) {
  const std::string bytes(data, size);
  size_t at = 0;
  while (size - at >= json_protocol_t::frame_header_size) {
    char header_bytes[json_protocol_t::frame_header_size];
    memcpy(header_bytes, data + at, sizeof(header_bytes));
    at += sizeof(header_bytes);
    const json_protocol_t::query_header_t header = json_protocol_t::decode_query_header(header_bytes);
    // A refused length ends the connection.
    if (json_protocol_t::query_size_rule(header.size) != json_protocol_t::query_size_rule_t::read) {
      return;
    }
    // A frame cut short by the end of the input gets what there is.
    const size_t text_size = std::min<size_t>(header.size, size - at);
    std::vector<char> text(data + at, data + at + text_size);
    at += text_size;
    ql::response_t response;
    std::unique_ptr<query_params_t> query =
        json_protocol_t::parse_query(std::move(text), 0, cache, header.token, &response);
    if (query == nullptr) {
      answer(&response, header.token, bytes);
    } else if (query->token != header.token || query->query_cache != cache) {
      fuzz::fail("a query does not keep its token and its connection", bytes);
    }
  }
}

// One thread pool for the whole run, with the connection's query cache on one of its threads: inputs are handed to
// it one at a time, and the fuzzer's thread waits until each is done.
class connection_thread_t {
 public:
  connection_thread_t()
      : thread_([this] {
          run_in_thread_pool(
              [this] {
                perfmon_collection_t stats;
                query_context_t context(nullptr, nullptr, nullptr, std::make_shared<test_support::fixed_auth_view_t>(), &stats, "");
                ql::query_cache_t cache(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO,
                                        auth::user_context_t());
                serve(&cache);
              },
              1);
        }) {}

  // Ends the pool once the current input is done; before the process's leak check at its exit.
  void stop() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

  void run(const char *data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    data_ = data;
    size_ = size;
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  // Blocks the pool's thread between inputs, which nothing else needs meanwhile.
  void serve(ql::query_cache_t *cache) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) {
        return;
      }
      split_and_parse(data_, size_, cache);
      pending_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const char *data_ = nullptr;
  size_t size_ = 0;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

connection_thread_t *connection_thread = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz::plant_seeds(*argc, *argv,
                    {frame(1, "[1,[24,[1,2]]]") + frame(2, "[2]"), frame(-1, "[1,1,{\"noreply\":true}]"),
                     frame(3, "[1,"), frame(4, ""), frame(5, "{\"a\":[1,2.5]}") + frame(6, "[99]"),
                     frame(7, std::string(40, '[') + std::string(40, ']')),
                     frame(8, std::string("[5]\0x", 5)) + std::string(12, '\xff')});
  connection_thread = new connection_thread_t();
  atexit([] {
    connection_thread->stop();
    delete connection_thread;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  connection_thread->run(reinterpret_cast<const char *>(data), size);
  return 0;
}
