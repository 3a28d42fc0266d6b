// The paths of a block-store file inside the data directory, and the refusal of an empty name.

#include "base/serializer_file_path.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/expect_stop.hpp"

namespace {
namespace serializer_file_path_test {

TEST(SerializerFilePathTest, PermanentAndTemporaryPaths) {
  struct case_t {
    std::string directory;
    std::string name;
    std::string permanent;
    std::string temporary;
  };
  const case_t cases[] = {
      {"/data/qm", "metadata", "/data/qm/metadata", "/data/qm/tmp/metadata.create"},
      {"qm_data", "0123abcd-4567-89ef-8123-456789abcdef", "qm_data/0123abcd-4567-89ef-8123-456789abcdef",
       "qm_data/tmp/0123abcd-4567-89ef-8123-456789abcdef.create"},
      // The name is appended as it is, also when it reaches into a folder.
      {"/d", "sub/f", "/d/sub/f", "/d/tmp/sub/f.create"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.directory + " " + c.name);
    const serializer_file_path_t path(base_path_t(c.directory), c.name);
    EXPECT_EQ(c.permanent, path.permanent_path());
    EXPECT_EQ(c.temporary, path.temporary_path());
  }
}

TEST(SerializerFilePathTest, AnEmptyNameIsABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with([] { serializer_file_path_t path(base_path_t("/data/qm"), ""); },
                                       "Guarantee failed: [!relative_path.empty()] "));
}

}  // namespace serializer_file_path_test
}  // namespace
