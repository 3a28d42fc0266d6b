#pragma once
// Test helper: a feed that only files subscriptions, with a read check the test can make fail.

#include <functional>

#include "changefeed/feed.hpp"
#include "query/changefeed/filled_uuid.hpp"

namespace changefeed_test {

class filing_feed_t : public ql::changefeed::feed_t {
 public:
  filing_feed_t()
      : feed_t(filled_uuid(9), [this](query_context_t *, const auth::user_context_t &) {
          if (check_fails)
            check_fails();
        }) {}
  ~filing_feed_t() override { detached_ = true; }
  std::function<void()> check_fails;

 private:
  void handle_server_stop() override {}
  auto_drainer_t::lock_t lock_drainer() override { return drainer_.lock(); }
  void remove_feed_if_unused() override {}
  auto_drainer_t drainer_;
};

}  // namespace changefeed_test
