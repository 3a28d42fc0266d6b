// Shared byte buffers live until their last holder lets go, also when the holders are on different threads.

#include "base/containers/shared_buffer.hpp"

#include <string.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace shared_buffer_test {

TEST(SharedBuffer, HoldsItsBytesUntilTheLastRelease) {
  shared_buffer_t *buf = shared_buffer_t::create(5);
  EXPECT_EQ(5u, buf->size());
  memcpy(buf->data(), "hello", 5);
  buf->add_ref();
  buf->release();
  // Still held once: the bytes are there (the sanitizer build would report a use after free).
  EXPECT_EQ(0, memcmp(buf->data(1), "ello", 4));
  buf->release();

  shared_buffer_t *empty = shared_buffer_t::create(0);
  EXPECT_EQ(0u, empty->size());
  empty->release();
}

TEST(SharedBuffer, ReleasesFromManyThreads) {
  shared_buffer_t *buf = shared_buffer_t::create(64);
  constexpr int holders = 8;
  for (int i = 0; i < holders * 1000; ++i) buf->add_ref();
  std::vector<std::thread> threads;
  for (int t = 0; t < holders; ++t) {
    threads.emplace_back([buf] {
      for (int i = 0; i < 1000; ++i) buf->release();
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(64u, buf->size());
  buf->release();
}

}  // namespace shared_buffer_test
}  // namespace
