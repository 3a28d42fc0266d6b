// The progress estimate over a sampled key distribution: the read it asks for, cumulative shares at, between and
// past the sampled keys, an empty store, and an interrupted read.

#include "query/key_distribution_progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"

namespace {
namespace key_distribution_progress_test {

// A store whose distribution read answers with a fixed sample, or is interrupted.
class fake_store_t final : public key_distribution_reader_t {
 public:
  explicit fake_store_t(std::map<store_key_t, uint64_t> sample, bool interrupted = false)
      : sample_(std::move(sample)), interrupted_(interrupted) {}

  std::map<store_key_t, uint64_t> read_key_distribution(int max_depth, size_t result_limit,
                                                        signal_t *interruptor) override {
    depth = max_depth;
    limit = result_limit;
    seen_interruptor = interruptor;
    if (interrupted_) {
      throw interrupted_exc_t();
    }
    return sample_;
  }

  int depth = 0;
  size_t limit = 0;
  signal_t *seen_interruptor = nullptr;

 private:
  std::map<store_key_t, uint64_t> sample_;
  bool interrupted_;
};

store_key_t key(const std::string &s) { return store_key_t(s); }

TEST(DistributionProgressTest, CumulativeSharesOfTheSample) {
  fake_store_t store({{key("b"), 10}, {key("d"), 30}, {key("f"), 60}});
  cond_t interruptor;
  distribution_progress_t progress(&store, &interruptor);
  EXPECT_EQ(2, store.depth);
  EXPECT_EQ(128u, store.limit);
  EXPECT_EQ(&interruptor, store.seen_interruptor);
  const std::pair<std::string, double> cases[] = {
      {"", 0.1},  // before every sampled key: the first entry's share
      {"a", 0.1},
      {"b", 0.1},                    // equal to a sampled key: that entry's cumulative share
      {std::string("b\0", 2), 0.4},  // just past it, a longer key with the same prefix
      {"c", 0.4},
      {"d", 0.4},
      {"e", 1.0},
      {"f", 1.0},     // the last sampled key gives exactly 1
      {"g", 1.0},     // past every sampled key
      {"\xff", 1.0},  // bytes compare unsigned
  };
  for (const auto &c : cases) {
    EXPECT_DOUBLE_EQ(c.second, progress.estimate_progress(key(c.first))) << c.first;
  }
  EXPECT_EQ(1.0, progress.estimate_progress(key("f")));
}

TEST(DistributionProgressTest, EmptyStoresAndZeroCountsEstimateZero) {
  for (const std::map<store_key_t, uint64_t> &sample :
       {std::map<store_key_t, uint64_t>(), std::map<store_key_t, uint64_t>{{key("k"), 0}}}) {
    fake_store_t store(sample);
    distribution_progress_t progress(&store, nullptr);
    for (const char *k : {"", "k", "z"}) {
      EXPECT_EQ(0.0, progress.estimate_progress(key(k))) << k;
    }
  }
}

TEST(DistributionProgressTest, AnInterruptedReadReachesTheCaller) {
  fake_store_t store({{key("a"), 1}}, true);
  EXPECT_THROW(distribution_progress_t(&store, nullptr), interrupted_exc_t);
}

}  // namespace key_distribution_progress_test
}  // namespace
