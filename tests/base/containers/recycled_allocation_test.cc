// Recycled allocations: a freed object's memory serves the next object of its class on the thread, and an object of
// a larger derived class, freed through its base, takes and gives back memory of its own size.

#include "base/containers/recycled_allocation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
namespace recycled_allocation_test {

class base_t : public recycled_allocation_t<base_t> {
 public:
  virtual ~base_t() {}
  int value = 1;
};

class larger_t : public base_t {
 public:
  explicit larger_t(std::string t) : text(std::move(t)) {}
  std::string text;
  char room[512] = {};
};

TEST(RecycledAllocationTest, FreedMemoryServesTheNextObjectOfTheClass) {
  base_t *first = new base_t();
  void *const place = first;
  delete first;
  std::unique_ptr<base_t> second(new base_t());
  EXPECT_EQ(place, static_cast<void *>(second.get()));
}

TEST(RecycledAllocationTest, ALargerDerivedObjectHasMemoryOfItsOwnSize) {
  // A plain object's memory waits on the list; the larger object must not be given it.
  base_t *plain = new base_t();
  void *const kept = plain;
  delete plain;
  std::unique_ptr<base_t> derived = std::make_unique<larger_t>(std::string(100, 'x'));
  EXPECT_NE(kept, static_cast<void *>(derived.get()));
  static_cast<larger_t *>(derived.get())->room[511] = 'y';
  // The larger object's memory, freed through the base, does not go on the list: the next plain object takes the
  // memory that was kept.
  derived.reset();
  std::unique_ptr<base_t> next(new base_t());
  EXPECT_EQ(kept, static_cast<void *>(next.get()));
}

}  // namespace recycled_allocation_test
}  // namespace
