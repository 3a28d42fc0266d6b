#pragma once
// Test helper: a table's query interface that answers distribution reads with the counts it holds (or fails them
// as no replica could serve them) and readiness probes up to the level it is set to, and records what it was asked.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"

namespace tables_test {

class fake_table_interface_t : public namespace_interface_t {
 public:
  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *) override {
    reads.push_back(read);
    if (fail_reads)
      throw cannot_perform_query_exc_t("no replica", query_state_t::FAILED);
    distribution_read_response_t answer;
    answer.counts_by_key = counts;
    response->response = answer;
  }
  void write(const auth::user_context_t &, const write_t &, write_response_t *, order_token_t,
             const signal_t *) override {
    ADD_FAILURE() << "no writes";
  }
  std::set<region_t> get_sharding_scheme() override { return {region_t::universe()}; }
  bool check_readiness(table_readiness_t asked, const signal_t *) override {
    probes.push_back(asked);
    if (on_probe)
      on_probe();
    return asked <= readiness;
  }

  std::map<store_key_t, int64_t> counts;
  bool fail_reads = false;
  std::vector<read_t> reads;

  table_readiness_t readiness = table_readiness_t::UNAVAILABLE;
  std::vector<table_readiness_t> probes;
  // Runs at every probe, before the answer.
  std::function<void()> on_probe;
};

}  // namespace tables_test
