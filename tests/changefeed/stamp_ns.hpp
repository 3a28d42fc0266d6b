#pragma once
// Test helper: a table's query interface that answers the start-stamp reads of subscriptions with the answers the
// test sets, and keeps the reads it was asked.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"

namespace changefeed_test {

class stamp_ns_t : public namespace_interface_t {
 public:
  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *) override {
    reads.push_back(read);
    if (std::holds_alternative<changefeed_point_stamp_t>(read.read)) {
      response->response = point_answer;
    } else {
      EXPECT_TRUE(std::holds_alternative<changefeed_stamp_t>(read.read));
      response->response = range_answer;
    }
  }
  void write(const auth::user_context_t &, const write_t &, write_response_t *, order_token_t,
             const signal_t *) override {
    ADD_FAILURE() << "a subscription writes nothing";
  }
  std::set<region_t> get_sharding_scheme() override { return {region_t::universe()}; }
  bool check_readiness(table_readiness_t, const signal_t *) override { return true; }

  changefeed_point_stamp_response_t point_answer;
  changefeed_stamp_response_t range_answer;
  std::vector<read_t> reads;
};

}  // namespace changefeed_test
