// The benchmark baseline's plain file: what is written at an offset reads back, across blocks and gaps, and the
// failures come back as error numbers.

#include "io/plain_block_file.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {
namespace plain_block_file_test {

TEST(PlainBlockFile, WritesReadBackAtTheirOffsets) {
  test_support::temp_dir_t dir;
  plain_block_file_t file;
  ASSERT_EQ(0, file.create(dir.path() + "/f"));

  std::vector<char> a(4096, 'a'), b(4096, 'b');
  ASSERT_EQ(0, file.write_durably(8192, b.data(), b.size()));
  ASSERT_EQ(0, file.write_durably(0, a.data(), a.size()));
  std::vector<char> got(3 * 4096, 'x');
  ASSERT_EQ(0, file.read(0, got.data(), got.size()));
  EXPECT_EQ(std::string(4096, 'a'), std::string(got.data(), 4096));
  EXPECT_EQ(std::string(4096, '\0'), std::string(got.data() + 4096, 4096));
  EXPECT_EQ(std::string(4096, 'b'), std::string(got.data() + 8192, 4096));

  // A read that runs past the end of the file fails.
  EXPECT_EQ(EIO, file.read(8192, got.data(), 8192));

  // Creating empties an existing file.
  plain_block_file_t again;
  ASSERT_EQ(0, again.create(dir.path() + "/f"));
  EXPECT_EQ(EIO, again.read(0, got.data(), 1));
}

TEST(PlainBlockFile, CreateInAMissingDirectoryFails) {
  test_support::temp_dir_t dir;
  plain_block_file_t file;
  EXPECT_EQ(ENOENT, file.create(dir.path() + "/missing/f"));
}

}  // namespace plain_block_file_test
}  // namespace
