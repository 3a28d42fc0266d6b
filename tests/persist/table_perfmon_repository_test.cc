// The per-table statistics collections: one per table under the parent, named by the table id, each with one
// "serializers" collection; asked again, the same ones; gone from the parent with the repository.

#include "persist/table_perfmon_repository.hpp"

#include <gtest/gtest.h>

#include "perfmon/core.hpp"
#include "perfmon/counter.hpp"
#include "serializer/serializer_test_util.hpp"

namespace {
namespace table_perfmon_repository_test {

ql::datum_t gather(perfmon_collection_t *collection) {
  void *context = collection->begin_stats();
  collection->visit_stats(context);
  return collection->end_stats(context);
}

TEST(TablePerfmonRepositoryTest, OneCollectionPerTableWithItsSerializers) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *) {
    const uuid_u first = generate_uuid(), second = generate_uuid();
    perfmon_collection_t parent;
    {
      table_perfmon_repository_t repository(&parent);
      EXPECT_FALSE(repository.has_perfmon_collections(first));
      table_perfmon_collections_t *collections = repository.get_perfmon_collections(first);
      EXPECT_TRUE(repository.has_perfmon_collections(first));
      EXPECT_EQ(collections, repository.get_perfmon_collections(first));
      EXPECT_NE(collections, repository.get_perfmon_collections(second));

      perfmon_counter_t counter;
      perfmon_membership_t membership(&collections->serializers_collection, &counter, "writes");
      ++counter.get();
      const ql::datum_t stats = gather(&parent);
      EXPECT_EQ(2u, stats.obj_size());
      EXPECT_EQ(1, stats.get_field(uuid_to_str(first).c_str()).get_field("serializers").get_field("writes").as_num());
      EXPECT_EQ(1u, stats.get_field(uuid_to_str(first).c_str()).obj_size());
      EXPECT_EQ(0u, stats.get_field(uuid_to_str(second).c_str()).get_field("serializers").obj_size());
    }
    EXPECT_EQ(0u, gather(&parent).obj_size());
  });
}

}  // namespace table_perfmon_repository_test
}  // namespace
