// Tests of the handle on a cached table interface: every holder is counted once by its cache entry.
#include "query/namespace_interface_access.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
namespace namespace_interface_access_test {

// A cache entry that logs its reference changes.
class tracker_t : public namespace_interface_access_t::ref_tracker_t {
 public:
  explicit tracker_t(std::string name, std::string *log) : name_(std::move(name)), log_(log) {}
  ~tracker_t() override = default;
  void add_ref() override {
    ++refs;
    *log_ += "+" + name_;
  }
  void release() override {
    --refs;
    *log_ += "-" + name_;
  }
  int refs = 0;

 private:
  std::string name_;
  std::string *log_;
};

namespace_interface_t *fake_interface(uintptr_t n) { return reinterpret_cast<namespace_interface_t *>(n * 16); }

TEST(NamespaceInterfaceAccessTest, EmptyHandle) {
  const namespace_interface_access_t empty;
  EXPECT_EQ(nullptr, empty.get());
  EXPECT_EQ(-1, empty.thread());
  namespace_interface_access_t copy(empty);
  copy = empty;
  EXPECT_EQ(nullptr, copy.get());
  // An interface without a tracker is held without counting.
  const namespace_interface_access_t untracked(fake_interface(1), nullptr, 2);
  EXPECT_EQ(fake_interface(1), untracked.get());
  EXPECT_EQ(2, untracked.thread());
}

TEST(NamespaceInterfaceAccessTest, EveryHolderCountsOnce) {
  std::string log;
  tracker_t a("a", &log);
  tracker_t b("b", &log);
  {
    namespace_interface_access_t first(fake_interface(1), &a, 3);
    EXPECT_EQ("+a", log);
    namespace_interface_access_t second(first);
    EXPECT_EQ(fake_interface(1), second.get());
    EXPECT_EQ(3, second.thread());
    EXPECT_EQ(2, a.refs);

    second = second;  // assigning a handle to itself changes nothing
    EXPECT_EQ("+a+a", log);

    namespace_interface_access_t other(fake_interface(2), &b, 1);
    second = other;  // the old entry loses a holder, the new one gains one
    EXPECT_EQ("+a+a+b-a+b", log);
    EXPECT_EQ(fake_interface(2), second.get());
    EXPECT_EQ(1, second.thread());

    second = namespace_interface_access_t();
    EXPECT_EQ(nullptr, second.get());
    EXPECT_EQ(-1, second.thread());
    EXPECT_EQ(1, a.refs);
    EXPECT_EQ(1, b.refs);
  }
  EXPECT_EQ(0, a.refs);
  EXPECT_EQ(0, b.refs);
}

}  // namespace namespace_interface_access_test
}  // namespace
