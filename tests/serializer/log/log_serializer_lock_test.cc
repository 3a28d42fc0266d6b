// A log-structured store tells whether it holds its file's lock: not while another open of the file holds it, and
// once it holds it, no other open of the file can take it.

#include <gtest/gtest.h>

#include <memory>

#include "disk/linux_file.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/log_store_fixture.hpp"
#include "serializer/serializer_test_util.hpp"

namespace {
namespace log_serializer_lock_test {

using serializer_test::create_store;
using serializer_test::disk_env_t;
using serializer_test::open_store_t;
using serializer_test::run_with_disk;

TEST(LogSerializerLockTest, TheStoreHoldsTheLockOnlyWhenNoOtherOpenHasIt) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "store");
    {
      std::unique_ptr<file_t> holder = env->open("store", OPEN_READ | OPEN_WRITE);
      ASSERT_TRUE(holder->coop_lock_and_check());
      open_store_t store(env, "store");
      EXPECT_FALSE(store.ser.check_file_lock());
    }
    open_store_t store(env, "store");
    EXPECT_TRUE(store.ser.check_file_lock());
    EXPECT_TRUE(store.ser.check_file_lock());
    std::unique_ptr<file_t> other = env->open("store", OPEN_READ | OPEN_WRITE);
    EXPECT_FALSE(other->coop_lock_and_check());
  });
}

}  // namespace log_serializer_lock_test
}  // namespace
