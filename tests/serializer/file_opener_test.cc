// Tests of the file opener: creating, reopening and removing a store's file at its path, and the ways opening
// and removing end the process.

#include "serializer/file_opener.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/os/filesystem.hpp"
#include "disk/co_io.hpp"
#include "disk/linux_file.hpp"
#include "serializer/buf_ptr.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"

namespace {
namespace file_opener_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;

// Anything other than a missing path counts as existing, whatever kind of entry it is. A lookup
// that returns nonzero is recorded as a test failure.
bool exists(const std::string &path) {
  path_kind_t kind;
  EXPECT_EQ(0, os_path_kind(path, &kind));
  return kind != path_kind_t::missing;
}

TEST(FilepathFileOpener, CreatesReopensAndRemoves) {
  run_with_disk([](disk_env_t *env) {
    const std::string path = env->path("table.file");
    {
      // The inner block closes the stream, so these 33 bytes are in the file before the opener
      // touches the path. Without them the later check for size 0 would pass even if creation kept
      // old contents.
      std::ofstream old(path, std::ios::binary);
      old << "left over from an earlier attempt";
    }
    filepath_file_opener_t opener(path, env->io());
    EXPECT_EQ(path, opener.file_name());

    // Creating empties an existing file; what is written goes to the permanent path.
    std::unique_ptr<file_t> created;
    opener.create_temporary_file(&created);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(0, created->get_file_size());
    scoped_device_block_aligned_ptr_t<char> buf(512);
    memset(buf.get(), 'q', 512);
    // The file is empty here, so it is grown first and the write of bytes 0 to 511 falls inside
    // it.
    created->set_file_size_at_least(512);
    co_write(created.get(), 0, 512, buf.get(), nullptr, file_t::SYNC_BEFORE_AND_AFTER);
    // The creating handle is dropped, so the bytes checked below are read through a separate open
    // of the path.
    created.reset();
    opener.promote_to_permanent_path();

    std::unique_ptr<file_t> reopened;
    opener.open_existing_file(&reopened);
    ASSERT_NE(nullptr, reopened);
    // The size was only requested as a minimum, so a file longer than 512 bytes is accepted too.
    EXPECT_GE(reopened->get_file_size(), 512);
    // The buffer still holds the 'q' bytes that were written; unless it is cleared, a read that
    // delivered nothing would pass.
    memset(buf.get(), 0, 512);
    co_read(reopened.get(), 0, 512, buf.get(), nullptr);
    EXPECT_EQ(std::string(512, 'q'), std::string(buf.get(), 512));
    reopened.reset();

    // A creation that is given up removes its file.
    filepath_file_opener_t second(env->path("other.file"), env->io());
    std::unique_ptr<file_t> temp;
    second.create_temporary_file(&temp);
    temp.reset();
    // The file must be seen to exist while its handle is already closed, so that its absence below
    // is the work of remove_file().
    EXPECT_TRUE(exists(env->path("other.file")));
    second.remove_file();
    EXPECT_FALSE(exists(env->path("other.file")));
    EXPECT_TRUE(exists(path));
  });
}

// Each action is expected to end its process, so each runs in a child with its own opener on "f",
// and the parent checks the exit and the report.
TEST(FilepathFileOpener, FailuresEndTheProcess) {
  struct case_t {
    const char *name;
    std::function<void(disk_env_t *, filepath_file_opener_t *)> act;
    bool user_error;  // exit status 1 after the report, else a crash
    // Pieces of the report, in order (the child's directory name lies between them).
    std::vector<std::string> expected;
  };
  const std::string not_created = "Guarantee failed: [opened_temporary_] ";
  const std::vector<case_t> cases = {
      {"missing file",
       [](disk_env_t *, filepath_file_opener_t *opener) {
         std::unique_ptr<file_t> file;
         opener->open_existing_file(&file);
       },
       true,
       {"Inaccessible database file: \"", "/f\": No such file or directory\n"}},
      {"promoting a file that was not created",
       [](disk_env_t *, filepath_file_opener_t *opener) { opener->promote_to_permanent_path(); },
       false,
       {not_created}},
      {"removing a file that was not created",
       [](disk_env_t *, filepath_file_opener_t *opener) { opener->remove_file(); },
       false,
       {not_created}},
      {"removing after promotion",
       [](disk_env_t *, filepath_file_opener_t *opener) {
         // Promotion ends the opener's claim on a temporary file, so removal afterwards fails the
         // same guarantee as if nothing had been created.
         std::unique_ptr<file_t> file;
         opener->create_temporary_file(&file);
         opener->promote_to_permanent_path();
         opener->remove_file();
       },
       false,
       {not_created}},
      {"unlink failing",
       [](disk_env_t *env, filepath_file_opener_t *opener) {
         std::unique_ptr<file_t> file;
         opener->create_temporary_file(&file);
         // The file is deleted behind the opener's back: the opener still counts it as created,
         // passes that guarantee and fails only at unlink().
         EXPECT_EQ(0, ::remove(env->path("f").c_str()));
         opener->remove_file();
       },
       false,
       {"Guarantee failed: [res == 0]  (errno 2 - No such file or directory) unlink() failed"}},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t res = test_support::run_in_child([&] {
      run_with_disk([&](disk_env_t *env) {
        filepath_file_opener_t opener(env->path("f"), env->io());
        c.act(env, &opener);
        // Reached only when the action returned instead of ending the process.
        ADD_FAILURE() << "went on";
      });
    });
    if (c.user_error) {
      EXPECT_TRUE(res.exited) << c.name << ": " << res.err;
      EXPECT_EQ(1, res.exit_code) << c.name;
    } else {
      EXPECT_TRUE(res.crashed()) << c.name << ": " << res.err;
    }
    // The report is accepted from either stream of the child.
    const std::string output = res.out + res.err;
    size_t at = 0;
    for (const std::string &piece : c.expected) {
      // Each search starts where the previous piece was found, which enforces the order. If a
      // piece is missing, the position becomes npos and the searches for the later pieces fail as
      // well.
      at = output.find(piece, at);
      EXPECT_NE(std::string::npos, at) << c.name << ": " << piece << " in " << output;
    }
  }
}

}  // namespace file_opener_test
}  // namespace
