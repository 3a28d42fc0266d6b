// Arbitrary bytes as what a client sends on a driver connection after its handshake: split into query frames by
// their headers as the server reads them (a length over the limit ends the stream), each frame's text parsed into a
// query, and every text that is not a query answered with a response frame. An answer must be one client error
// whose frame carries the query's token; nothing may crash.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/driver/frame_bytes.hpp"
#include "frontend/driver/json.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "runtime/thread_pool.hpp"
#include "support/fuzz_support.hpp"
#include "support/query_frames.hpp"

namespace {

using test_support::frame;

void split_and_parse(const char *data, size_t size, ql::query_cache_t *cache) {
  const std::string bytes(data, size);
  fuzz::for_each_query_frame(data, size, [&](int64_t token, std::vector<char> &&text) {
    ql::response_t response;
    std::unique_ptr<query_params_t> query = json_protocol_t::parse_query(std::move(text), 0, cache, token, &response);
    if (query == nullptr) {
      if (response.type() != Response::CLIENT_ERROR || response.data().size() != 1) {
        fuzz::fail("a refused query is not answered with one client error", bytes);
      }
      fuzz::check_answer_frame(&response, token, bytes);
    } else if (query->token != token || query->query_cache != cache) {
      fuzz::fail("a query does not keep its token and its connection", bytes);
    }
    return true;
  });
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
