// Whole-file reads, absolute paths, the temporary directory and recursive removal.

#include "base/file_utils.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace file_utils_test {

namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of the statement, so the text can be read back as
// soon as this returns. Opening it empties an existing file, which the second write in the next
// test relies on.
void write_text(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

TEST(ReadFile, WholeFileAndMissingFile) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/f";
  const std::string text(100000, 'q');
  write_text(path, text);
  EXPECT_EQ(text, read_file(path.c_str()));

  write_text(path, "");
  EXPECT_EQ("", read_file(path.c_str()));

  // Reading a file that does not exist fails and leaves nothing behind.
  std::string out = "untouched";
  // The two readers differ on failure: this one returns false and leaves the output string alone,
  // while read_file, below, ends the process.
  EXPECT_FALSE(blocking_read_file((dir.path() + "/none").c_str(), &out));
  EXPECT_EQ("untouched", out);
  EXPECT_FALSE(fs::exists(dir.path() + "/none"));

  EXPECT_TRUE(
      test_support::stops_with([&] { read_file((dir.path() + "/none").c_str()); }, "Guarantee failed: [success] "));
}

TEST(BasePath, MakeAbsolute) {
  const std::string cwd = fs::current_path().string();
  // Paths are worked out from their text; the directories named need not exist. In "/a/./b/../c"
  // the dot is dropped and ".." takes b away, leaving "/a/c". At the root ".." has nothing to take
  // away. A relative path is put behind the current directory first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b", "/a/b"},       {"/a//b/", "/a/b"},      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},           {"/", "/"},              {"x", cwd + "/x"},
      {"./x/../y", cwd + "/y"},
  };
  for (const auto &[in, out] : cases) {
    base_path_t p(in);
    p.make_absolute();
    EXPECT_EQ(out, p.path()) << in;
  }
  // An empty path can be constructed; asking for its text is what fails.
  test_support::child_result_t res = test_support::run_in_child([] { base_path_t("").path(); });
  EXPECT_NE(std::string::npos, res.err.find("Guarantee failed: [!path_.empty()] ")) << res.err;
}

TEST(TemporaryDirectory, ReplacesAnythingButAnEmptyDirectory) {
  test_support::temp_dir_t dir;
  const std::string tmp = dir.path() + "/tmp";
  const base_path_t base(dir.path());

  // Missing: created.
  EXPECT_EQ(tmp, create_temporary_directory(base).path());
  EXPECT_TRUE(fs::is_directory(tmp));

  // Already an empty directory: kept as it is.
  struct stat before, after;
  // The inode number identifies the directory itself, so an unchanged one shows that it was kept
  // and not removed and made anew.
  ASSERT_EQ(0, stat(tmp.c_str(), &before));
  create_temporary_directory(base);
  ASSERT_EQ(0, stat(tmp.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A file in its place, or leftovers inside it: replaced by an empty directory.
  fs::remove(tmp);
  write_text(tmp, "not a directory");
  create_temporary_directory(base);
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_TRUE(fs::is_empty(tmp));

  // Nested leftovers, so clearing the directory has to go down the tree; removing its direct
  // entries as files would not be enough.
  fs::create_directories(tmp + "/left/over");
  write_text(tmp + "/left/over/file", "x");
  create_temporary_directory(base);
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(RemoveDirectoryRecursive, RemovesTreesWithoutFollowingLinks) {
  test_support::temp_dir_t dir;
  const std::string victim = dir.path() + "/victim";
  const std::string keep = dir.path() + "/keep";
  // The tree to remove holds a link to a directory at its top and a link to a file further down.
  // Both point into a directory beside it, so following either one would destroy the file that
  // must survive.
  fs::create_directories(victim + "/a/b");
  fs::create_directories(keep);
  write_text(victim + "/a/b/f", "x");
  write_text(victim + "/g", "y");
  write_text(keep + "/precious", "z");
  fs::create_directory_symlink(keep, victim + "/link_to_keep");
  fs::create_symlink(keep + "/precious", victim + "/a/link_to_file");

  // Runs in a child so that the log lines for each removal can be read back. They are notices,
  // which is why they appear on standard output.
  test_support::child_result_t res = test_support::run_in_child([&] { remove_directory_recursive(victim.c_str()); });
  EXPECT_TRUE(res.exited) << res.err;
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(keep + "/precious"));
  EXPECT_NE(std::string::npos, res.out.find("In recursion: removing file '" + victim + "/g'")) << res.out;
}

TEST(RemoveDirectoryRecursive, MissingPathOnlyWarns) {
  test_support::temp_dir_t dir;
  const std::string missing = dir.path() + "/missing";
  test_support::child_result_t res = test_support::run_in_child([&] { remove_directory_recursive(missing.c_str()); });
  // A missing path is no error: the call returns, the child exits normally, and only a warning is
  // left on standard error.
  EXPECT_TRUE(res.exited);
  EXPECT_NE(std::string::npos, res.err.find("warn: Trying to delete non-existent file '" + missing + "'")) << res.err;
}

}  // namespace file_utils_test
}  // namespace
