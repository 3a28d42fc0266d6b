// Erasing key ranges of the primary tree in chunks: how many keys each call takes, the range it reports as clear,
// a report with the old document and reference per erased row, testers that refuse keys, and interruption.

#include "store/erase_range.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "query/datum_test_util.hpp"
#include "store/btree_point_ops.hpp"
#include "store/btree_rows_fixture.hpp"

namespace {
namespace erase_range_test {

using rows_test::rows_env_t;

// Fills a fresh primary tree with numbered rows, erases them through one helper that runs a single
// chunk call inside its own write, and checks the outcome from two sides: what the call reported
// and what the tree still holds. The helper bundles the done flag, the reports and the cleared
// range into one value, so a test can loop over calls or compare two of them. Rows must be filled
// before the first chunk, and a test that checks old documents or references must read the entries
// before erasing.
std::string key_of(int i) { return strprintf("key%04d", i); }

// Rows key0000 .. key(n-1), each a document naming its key.
void fill(rows_env_t *env, int n) {
  qmo_live_deletion_context_t live;
  env->write([&](txn_t *, real_superblock_t *sb) {
    for (int i = 0; i < n; ++i) {
      // The superblock is lent to each insertion and comes back through this promise; waiting on
      // it before the next round lets one write transaction insert all n rows.
      promise_t<superblock_t *> pass_back;
      point_write_response_t response;
      set_row(store_key_t(key_of(i)), test_support::parse_json(strprintf(R"({"id":"%s"})", key_of(i).c_str())),
              true, env->primary(), repli_timestamp_t{1}, sb, &live, &response, nullptr, nullptr, &pass_back);
      pass_back.wait();
    }
  });
}

class every_other_tester_t : public key_tester_t {
 public:
  // Tests the parity of the key's last byte. ASCII '0' is 48, so an even digit is an even byte:
  // key0012 ends in 50 and is erased, key0013 ends in 51 and stays.
  bool key_should_be_erased(const btree_key_t *key) override { return key->contents[key->size - 1] % 2 == 0; }
};

class refuse_all_tester_t : public key_tester_t {
 public:
  bool key_should_be_erased(const btree_key_t *) override { return false; }
};

struct chunk_t {
  bool done;
  std::vector<qmo_modification_report_t> reports;
  key_range_t deleted;
};

// Without an interruptor the call gets a local signal that is never pulsed, so it runs until it is
// done or reaches max_keys.
chunk_t erase_chunk(rows_env_t *env, key_tester_t *tester, const key_range_t &range, uint64_t max_keys,
                    const signal_t *interruptor = nullptr) {
  chunk_t chunk;
  cond_t never;
  qmo_live_deletion_context_t live;
  env->write([&](txn_t *, real_superblock_t *sb) {
    chunk.done = erase_key_range_chunk(env->primary(), tester, range, sb, &live,
                                       interruptor != nullptr ? interruptor : &never, max_keys, &chunk.reports,
                                       &chunk.deleted);
  });
  return chunk;
}

key_range_t closed_range(const std::string &left, const std::string &right) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::closed, store_key_t(right));
}

TEST(EraseKeyRange, ChunksOfTheLargestNumberWithAReportPerRow) {
  rows_test::with_rows([](rows_env_t *env) {
    fill(env, 250);
    const rows_test::entries_t before = env->entries();
    always_true_key_tester_t all;
    std::vector<size_t> sizes;
    std::vector<std::string> erased;
    chunk_t chunk;
    do {
      // The whole key space is passed every time; the loop still advances because the keys of
      // earlier chunks are already gone.
      chunk = erase_chunk(env, &all, key_range_t::universe(), 100);
      sizes.push_back(chunk.reports.size());
      for (const qmo_modification_report_t &r : chunk.reports) {
        const std::string key = r.primary_key.as_string();
        erased.push_back(key);
        EXPECT_EQ(before.at(key).doc, r.info.deleted.first);
        EXPECT_EQ(before.at(key).ref, r.info.deleted.second);
        EXPECT_FALSE(r.info.added.first.has());
        EXPECT_TRUE(r.info.added.second.empty());
      }
      if (!chunk.done) {
        // An unfinished call vouches only for the span up to and including the last key it erased,
        // key0099 after the first chunk.
        EXPECT_EQ(closed_range("", erased.back()), chunk.deleted);
      }
    } while (!chunk.done && sizes.size() < 10);
    EXPECT_EQ((std::vector<size_t>{100, 100, 50}), sizes);
    EXPECT_EQ(key_range_t::universe(), chunk.deleted);
    ASSERT_EQ(250u, erased.size());
    // Four-digit zero padding makes byte order equal numeric order, so the reports must arrive as
    // 0, 1, 2 and so on.
    for (int i = 0; i < 250; ++i) EXPECT_EQ(key_of(i), erased[i]);
    EXPECT_TRUE(env->entries().empty());
  });
}

TEST(EraseKeyRange, ExactlyTheLargestNumberNeedsASecondCallThatFindsNothing) {
  rows_test::with_rows([](rows_env_t *env) {
    fill(env, 100);
    always_true_key_tester_t all;
    const chunk_t first = erase_chunk(env, &all, key_range_t::universe(), 100);
    // Reaching the limit ends the call as unfinished even though no key is left.
    EXPECT_FALSE(first.done);
    EXPECT_EQ(100u, first.reports.size());
    const chunk_t second = erase_chunk(env, &all, key_range_t::universe(), 100);
    EXPECT_TRUE(second.done);
    EXPECT_TRUE(second.reports.empty());
    EXPECT_EQ(key_range_t::universe(), second.deleted);
  });
}

TEST(EraseKeyRange, TestersAndRangesChooseTheKeys) {
  struct case_t {
    const char *name;
    key_tester_t *tester;
    key_range_t range;
    // Zero means no limit.
    uint64_t max_keys;
    bool done;
    std::set<int> erased;
  };
  always_true_key_tester_t all;
  every_other_tester_t even;
  refuse_all_tester_t none;
  std::set<int> evens, inner;
  for (int i = 0; i < 30; i += 2) evens.insert(i);
  for (int i = 10; i <= 19; ++i) inner.insert(i);
  // With the even tester, the 15th erasure is key0028, which meets the limit of 15, so done is
  // false although only the refused key0029 follows.
  const std::vector<case_t> cases{
      {"no limit", &all, key_range_t::universe(), 0, true, [] {
         std::set<int> s;
         for (int i = 0; i < 30; ++i) s.insert(i);
         return s;
       }()},
      {"refusing tester", &none, key_range_t::universe(), 5, true, {}},
      {"every other key, refused keys do not count", &even, key_range_t::universe(), 15, false, evens},
      {"a range inside the tree", &all, closed_range(key_of(10), key_of(19)), 0, true, inner},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    rows_test::with_rows([&](rows_env_t *env) {
      fill(env, 30);
      const chunk_t chunk = erase_chunk(env, c.tester, c.range, c.max_keys);
      EXPECT_EQ(c.done, chunk.done);
      std::set<int> reported;
      // Dropping the three letters of "key" leaves the digits: key0017 gives 17.
      for (const qmo_modification_report_t &r : chunk.reports) reported.insert(std::stoi(r.primary_key.as_string().substr(3)));
      EXPECT_EQ(c.erased, reported);
      const rows_test::entries_t left = env->entries();
      for (int i = 0; i < 30; ++i) EXPECT_EQ(c.erased.count(i) == 0, left.count(key_of(i)) == 1) << i;
    });
  }
}

TEST(EraseKeyRange, AnInterruptionBeforeTheFirstDeletionErasesNothing) {
  rows_test::with_rows([](rows_env_t *env) {
    fill(env, 20);
    always_true_key_tester_t all;
    cond_t interruptor;
    // Pulsed before the call, so the erasure meets the interruption before it has removed a row.
    interruptor.pulse();
    EXPECT_THROW(erase_chunk(env, &all, key_range_t::universe(), 0, &interruptor), interrupted_exc_t);
    EXPECT_EQ(20u, env->entries().size());
  });
}

}  // namespace erase_range_test
}  // namespace
