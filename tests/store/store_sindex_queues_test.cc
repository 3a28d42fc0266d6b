// Tests of the queues that receive the row changes of keys in their range while an index is built: which reports
// reach which queue (left end included, right end excluded unless unbounded), in push order, and the broken
// invariants of registering a queue twice or removing one that is not registered.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/serializer_file_path.hpp"
#include "disk_queue/disk_backed_queue_wrapper.hpp"
#include "store/btree_modification_report.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace store_sindex_queues_test {

using shard_store_test::store_env_t;
typedef disk_backed_queue_wrapper_t<qmo_modification_report_t> report_queue_t;

// The caller owns the queue, while the store is handed only a raw pointer to it. Both queues of a
// test live in the same directory, so each needs a name of its own for its file.
std::unique_ptr<report_queue_t> make_queue(serializer_test::disk_env_t *env, store_env_t *s, const std::string &name) {
  return std::make_unique<report_queue_t>(env->io(), serializer_file_path_t(base_path_t(env->dir()), name),
                                          s->stats(), 1 << 20);
}

// Pops until the queue is empty, so a second call on the same queue returns only the keys pushed
// since the first.
std::vector<std::string> drain(report_queue_t *queue) {
  std::vector<std::string> keys;
  while (queue->size() > 0) keys.push_back(queue->pop().primary_key.as_string());
  return keys;
}

TEST(StoreSindexQueuesTest, ReportsReachTheQueuesWhoseRangeHoldsTheirKey) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    store_t *store = s.store();
    auto bounded = make_queue(env, &s, "bounded");
    auto unbounded = make_queue(env, &s, "unbounded");
    {
      // This acquisition ends with the block, so the one taken further down does not wait in line
      // behind it.
      rwlock_in_line_t acq(&store->sindex_queue_lock, access_t::write);
      store->add_sindex_queue(bounded.get(),
                              key_range_t(key_range_t::closed, store_key_t("b"), key_range_t::open, store_key_t("d")),
                              &acq);
      store->add_sindex_queue(unbounded.get(),
                              key_range_t(key_range_t::closed, store_key_t("c"), key_range_t::none, store_key_t()),
                              &acq);
      std::vector<qmo_modification_report_t> reports;
      // "a" lies below both ranges, "b" is in the bounded one only and "c" is in both. "d" is the
      // open right end of the bounded range, so like "zz" it reaches the unbounded queue alone.
      for (const char *key : {"a", "b", "c", "d", "zz"}) reports.emplace_back(store_key_t(key));
      store->push_to_sindex_queues(reports, &acq);
    }
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), drain(bounded.get()));
    EXPECT_EQ((std::vector<std::string>{"c", "d", "zz"}), drain(unbounded.get()));

    rwlock_in_line_t acq(&store->sindex_queue_lock, access_t::write);
    store->remove_sindex_queue(bounded.get(), &acq);
    // "c" reached both queues before. The bounded one was emptied above, so a size of zero now
    // shows that removal stopped its reports.
    store->push_to_sindex_queues(qmo_modification_report_t(store_key_t("c")), &acq);
    EXPECT_EQ(0u, bounded->size());
    EXPECT_EQ((std::vector<std::string>{"c"}), drain(unbounded.get()));
    // The queues are destroyed before the store, being declared after it, so each is unregistered
    // while its pointer is still valid.
    store->remove_sindex_queue(unbounded.get(), &acq);
  });
}

TEST(StoreSindexQueuesTest, RegisteringTwiceOrRemovingAStrangerEndsTheProcess) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    store_t *store = s.store();
    auto queue = make_queue(env, &s, "queue");
    rwlock_in_line_t acq(&store->sindex_queue_lock, access_t::write);
    // The death check runs its statement in a child process, so here the queue is still
    // unregistered and can be added next.
    EXPECT_DEATH(store->remove_sindex_queue(queue.get(), &acq), "Unreachable code");
    store->add_sindex_queue(queue.get(), key_range_t::universe(), &acq);
    EXPECT_DEATH(store->add_sindex_queue(queue.get(), key_range_t::universe(), &acq), "q.queue != disk_backed_queue");
    // The second registration died in the child, which leaves one registration to remove.
    store->remove_sindex_queue(queue.get(), &acq);
  });
}

}  // namespace store_sindex_queues_test
}  // namespace
