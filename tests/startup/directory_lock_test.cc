// The data-directory lock: creating the directory when allowed, the missing-directory refusal, exclusion of a
// second holder, a lock file that cannot be opened, the mark of a completed initialization, and taking back what an
// initialization that never completed put into the directory, at release and at a user error.

#include "startup/directory_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/os/filesystem.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;
using test_support::run_in_child;

namespace {
namespace directory_lock_test {

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void make_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "a");
  ASSERT_NE(nullptr, f);
  fclose(f);
}

// The names in a directory; none when it does not exist.
std::optional<std::set<std::string>> entries_of(const std::string &dir) {
  std::vector<std::string> names;
  if (os_list_directory(dir, &names) != 0)
    return std::nullopt;
  return std::set<std::string>(names.begin(), names.end());
}

TEST(DirectoryLock, ServeOnAMissingDirectoryNamesItTwiceAndCreatesNothing) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  bool created = true;
  try {
    directory_lock_t lock(base_path_t(dir), false, &created);
    FAIL() << "locked a missing directory";
  } catch (const directory_missing_exc_t &e) {
    EXPECT_EQ("The directory '" + dir + "' does not exist, run 'quillmoor create -d \"" + dir + "\"' and try again.",
              std::string(e.what()));
  }
  EXPECT_FALSE(created);
  EXPECT_FALSE(exists(dir));
}

// What a start puts into the directory it locked before it fails or completes.
void start_initialization(const std::string &dir) {
  make_file(dir + "/log_file");
  mkdir((dir + "/tmp").c_str(), 0700);
  make_file(dir + "/tmp/metadata.create");
}

// Whether the directory is reported as created, and what of it survives a release with and without initialization:
// a directory this process made goes entirely, one it found keeps what it held before.
TEST(DirectoryLock, CreatedFlagAndWhatAnEarlyReleaseTakesBack) {
  struct case_t {
    const char *name;
    bool make_dir;
    std::vector<std::string> found_files;
    bool initialize;
    bool want_created;
    std::optional<std::set<std::string>> want_left;  // none: the directory is gone
  };
  const case_t cases[] = {
      {"missing, failed start", false, {}, false, true, std::nullopt},
      {"missing, initialized", false, {}, true, true, std::set<std::string>{"initialized", "log_file", "tmp"}},
      {"empty, failed start", true, {}, false, true, std::set<std::string>{}},
      {"empty, initialized", true, {}, true, true, std::set<std::string>{"initialized", "log_file", "tmp"}},
      {"unfinished, failed start", true, {"log_file"}, false, true, std::set<std::string>{"log_file"}},
      {"non-empty, failed start",
       true,
       {"metadata"},
       false,
       false,
       std::set<std::string>{"log_file", "metadata", "tmp"}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t tmp;
    const std::string dir = tmp.path() + "/data";
    if (c.make_dir) {
      ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    }
    for (const std::string &f : c.found_files) make_file(dir + "/" + f);
    bool created = !c.want_created;
    {
      directory_lock_t lock(base_path_t(dir), true, &created);
      EXPECT_TRUE(exists(dir + "/dirlock"));
      start_initialization(dir);
      if (c.initialize)
        lock.directory_initialized();
    }
    EXPECT_EQ(c.want_created, created);
    EXPECT_EQ(c.want_left, entries_of(dir));
  }
}

// A user error ends the process through the quick exit, past every destructor: a directory whose initialization
// was under way is taken back all the same, and nothing else is touched.
TEST(DirectoryLock, UserErrorTakesBackAnUnfinishedInitialization) {
  struct case_t {
    const char *name;
    bool make_dir;
    bool create;
    bool initialize;
    std::optional<std::set<std::string>> want_left;
  };
  const case_t cases[] = {
      {"made here", false, true, false, std::nullopt},
      {"made here and initialized", false, true, true,
       std::set<std::string>{"dirlock", "initialized", "log_file", "tmp"}},
      {"found empty", true, true, false, std::set<std::string>{}},
      {"served before", true, false, false, std::set<std::string>{"dirlock", "log_file", "tmp"}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t tmp;
    const std::string dir = tmp.path() + "/data";
    if (c.make_dir) {
      ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    }
    const child_result_t res = run_in_child([&] {
      bool created;
      directory_lock_t lock(base_path_t(dir), c.create, &created);
      start_initialization(dir);
      if (c.initialize)
        lock.directory_initialized();
      report_user_error("Ran out of disk space.");
      exit_after_user_error();
    });
    ASSERT_TRUE(res.exited) << res.err;
    EXPECT_EQ(1, res.exit_code);
    EXPECT_EQ(c.want_left, entries_of(dir));
  }
}

// A process forked from the holder (as worker processes are) that ends with a user error leaves the directory to the
// holder.
TEST(DirectoryLock, AForkedProcessNeverTakesBackTheHoldersDirectory) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  const child_result_t res = run_in_child([&] {
    bool created;
    directory_lock_t lock(base_path_t(dir), true, &created);
    start_initialization(dir);
    const pid_t worker = test_support::fork_flushed();
    if (worker == 0) {
      report_user_error("Ran out of disk space.");
      exit_after_user_error();
    }
    test_support::wait_for_status(worker);
    printf("%s\n", exists(dir + "/tmp/metadata.create") ? "kept" : "taken back");
    lock.directory_initialized();
  });
  ASSERT_TRUE(res.exited) << res.err;
  EXPECT_EQ("kept\n", res.out);
  EXPECT_EQ((std::set<std::string>{"initialized", "log_file", "tmp"}), *entries_of(dir));
}

// A directory left by a start that was stopped before its initialization completed counts as new; anything else in
// it, a finished metadata file or the mark of a completed initialization, makes it a directory of its own.
TEST(DirectoryLock, UnfinishedInitializationCountsAsNew) {
  struct case_t {
    const char *name;
    std::vector<std::string> files;
    std::vector<std::string> directories;
    bool want_created;
  };
  const case_t cases[] = {
      {"lock file and log", {"dirlock", "log_file"}, {}, true},
      {"log and empty tmp", {"log_file"}, {"tmp"}, true},
      {"unfinished metadata in tmp", {"dirlock", "log_file", "tmp/metadata.create"}, {"tmp"}, true},
      {"finished metadata", {"dirlock", "log_file", "metadata"}, {"tmp"}, false},
      {"completed, metadata lost", {"log_file", "initialized"}, {"tmp"}, false},
      {"other file in tmp", {"log_file", "tmp/notes"}, {"tmp"}, false},
      {"tmp as a file", {"log_file", "tmp"}, {}, false},
      {"a file of someone else", {"log_file", "notes.txt"}, {}, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t tmp;
    const std::string dir = tmp.path() + "/data";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    for (const std::string &d : c.directories)
      ASSERT_EQ(0, mkdir((dir + "/" + d).c_str(), 0700));
    for (const std::string &f : c.files)
      make_file(dir + "/" + f);
    EXPECT_EQ(c.want_created, holds_only_unfinished_initialization(base_path_t(dir)));
    bool created = !c.want_created;
    {
      directory_lock_t lock(base_path_t(dir), true, &created);
      lock.directory_initialized();
    }
    EXPECT_EQ(c.want_created, created);
    // Without create, nothing is ever counted as made by this process.
    directory_lock_t lock(base_path_t(dir), false, &created);
    EXPECT_FALSE(created);
  }
}

// A directory whose first start completed is never new again, even when all it holds is what an unfinished start
// leaves (its metadata file lost): it is refused, not initialized over.
TEST(DirectoryLock, ACompletedInitializationIsMarkedForGood) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  bool created = false;
  {
    directory_lock_t lock(base_path_t(dir), true, &created);
    start_initialization(dir);
    ASSERT_EQ(0, rename((dir + "/tmp/metadata.create").c_str(), (dir + "/metadata").c_str()));
    lock.directory_initialized();
  }
  EXPECT_TRUE(created);
  EXPECT_TRUE(exists(initialized_mark_path(base_path_t(dir))));
  ASSERT_EQ(0, unlink((dir + "/metadata").c_str()));
  EXPECT_FALSE(holds_only_unfinished_initialization(base_path_t(dir)));
  {
    directory_lock_t lock(base_path_t(dir), true, &created);
    // A later start finds the mark in place.
    lock.directory_initialized();
  }
  EXPECT_FALSE(created);
  EXPECT_EQ((std::set<std::string>{"initialized", "log_file", "tmp"}), *entries_of(dir));
}

// When the mark cannot be made the initialization has not completed: the directory is taken back at release.
TEST(DirectoryLock, AMarkThatCannotBeMadeLeavesTheInitializationUnfinished) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  {
    bool created;
    directory_lock_t lock(base_path_t(dir), true, &created);
    start_initialization(dir);
    // The mark is never made through a symbolic link.
    ASSERT_EQ(0, symlink((tmp.path() + "/elsewhere").c_str(), initialized_mark_path(base_path_t(dir)).c_str()));
    try {
      lock.directory_initialized();
      ADD_FAILURE() << "marked through a symbolic link";
    } catch (const directory_mark_failed_exc_t &e) {
      EXPECT_EQ("Could not mark the directory '" + dir + "' as initialized: Too many levels of symbolic links",
                std::string(e.what()));
    }
  }
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(exists(tmp.path() + "/elsewhere"));
}

TEST(DirectoryLock, SecondHolderFailsWhileTheFirstKeepsItsLock) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path();
  child_result_t res = run_in_child([&] {
    bool created;
    directory_lock_t first(base_path_t(dir), false, &created);
    try {
      directory_lock_t second(base_path_t(dir), false, &created);
      fprintf(stdout, "second lock taken\n");
    } catch (const directory_open_failed_exc_t &e) {
      fprintf(stdout, "%s\n", e.what());
    }
    // The failed attempt leaves the first holder's lock in force.
    try {
      directory_lock_t third(base_path_t(dir), false, &created);
      fprintf(stdout, "third lock taken\n");
    } catch (const directory_open_failed_exc_t &) {
      fprintf(stdout, "still locked\n");
    }
  });
  ASSERT_TRUE(res.exited) << res.err;
  EXPECT_EQ("Could not open directory '" + dir + "': Input/output error\nstill locked\n", res.out);
  EXPECT_EQ(0u, res.err.find("error: flock failed: Resource temporarily unavailable\n")) << res.err;
}

TEST(DirectoryLock, ASymbolicLinkAsTheLockFileIsRefusedByOpen) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  make_file(tmp.path() + "/elsewhere");
  ASSERT_EQ(0, symlink((tmp.path() + "/elsewhere").c_str(), (dir + "/dirlock").c_str()));
  child_result_t res = run_in_child([&] {
    bool created;
    try {
      directory_lock_t lock(base_path_t(dir), false, &created);
      fprintf(stdout, "lock taken\n");
    } catch (const directory_open_failed_exc_t &e) {
      fprintf(stdout, "%s\n", e.what());
    }
  });
  ASSERT_TRUE(res.exited) << res.err;
  EXPECT_EQ("Could not open directory '" + dir + "': Input/output error\n", res.out);
  EXPECT_EQ(0u, res.err.find("error: open failed: Too many levels of symbolic links\n")) << res.err;
}

TEST(DirectoryLock, LockOfACrashedProcessIsNotHeld) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path();
  child_result_t res = run_in_child([&] {
    bool created;
    new directory_lock_t(base_path_t(dir), false, &created);
    abort();
  });
  ASSERT_TRUE(res.signaled);
  EXPECT_TRUE(exists(dir + "/dirlock"));
  bool created = true;
  directory_lock_t again(base_path_t(dir), false, &created);
  EXPECT_FALSE(created);
}

TEST(DirectoryLock, CreateFailureCarriesTheErrorText) {
  test_support::temp_dir_t tmp;
  make_file(tmp.path() + "/file");
  const std::string dir = tmp.path() + "/file/data";
  bool created;
  try {
    directory_lock_t lock(base_path_t(dir), true, &created);
    FAIL() << "created a directory below a file";
  } catch (const directory_create_failed_exc_t &e) {
    EXPECT_EQ("Could not create directory '" + dir + "': Not a directory", std::string(e.what()));
  }
}

}  // namespace directory_lock_test
}  // namespace
