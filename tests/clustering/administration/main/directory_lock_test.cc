// The data-directory lock: creating the directory when allowed, the missing-directory refusal, exclusion of a
// second holder, a lock file that cannot be opened, and removal of a directory that never became complete.

#include "clustering/administration/main/directory_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;
using test_support::run_in_child;

namespace {

// Uses lstat, so a symbolic link counts as existing even when its target does not. Any failure of
// the call reads as absent.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The assertion returns from this helper only; a calling test goes on after a failed fopen.
void make_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
}

}  // namespace

TEST(DirectoryLock, ServeOnAMissingDirectoryNamesItTwiceAndCreatesNothing) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  // Starts as true, so the check for false below shows that the constructor wrote the flag before
  // it threw.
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

// Whether the directory is reported as created, and whether it survives a release with and without initialization.
TEST(DirectoryLock, CreatedFlagAndRemovalOnEarlyRelease) {
  struct case_t {
    const char *name;
    bool make_dir;
    // Needs make_dir as well, since the file is made before the lock could create the directory.
    bool put_file;
    bool initialize;
    bool want_created;
    bool want_kept;
  };
  const case_t cases[] = {
      {"missing, failed start", false, false, false, true, false},
      {"missing, initialized", false, false, true, true, true},
      {"empty, failed start", true, false, false, true, false},
      {"empty, initialized", true, false, true, true, true},
      {"non-empty, failed start", true, true, false, false, true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t tmp;
    const std::string dir = tmp.path() + "/data";
    if (c.make_dir) {
      ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    }
    if (c.put_file)
      make_file(dir + "/metadata");
    // Starts as the opposite of the expected value, so a constructor that leaves the flag alone
    // fails the case.
    bool created = !c.want_created;
    {
      // The inner block ends the lock's life before the checks below, which look at what its
      // destructor left on disk.
      directory_lock_t lock(base_path_t(dir), true, &created);
      EXPECT_TRUE(exists(dir + "/dirlock"));
      if (c.initialize)
        lock.directory_initialized();
    }
    EXPECT_EQ(c.want_created, created);
    EXPECT_EQ(c.want_kept, exists(dir));
    // A kept directory loses its lock file on release but keeps what was there before: in the
    // non-empty case "metadata" must survive although the start failed.
    if (c.want_kept) {
      EXPECT_FALSE(exists(dir + "/dirlock"));
      EXPECT_EQ(c.put_file, exists(dir + "/metadata"));
    }
  }
}

// A directory left by a start that was stopped before its metadata file was made counts as new; anything else in it,
// or a finished metadata file, makes it a directory of its own.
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
      {"other file in tmp", {"log_file", "tmp/notes"}, {"tmp"}, false},
      {"tmp as a file", {"log_file", "tmp"}, {}, false},
      {"a file of someone else", {"log_file", "notes.txt"}, {}, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t tmp;
    const std::string dir = tmp.path() + "/data";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    // Directories come before files because names such as "tmp/notes" need their parent. The case
    // with tmp as a plain file therefore lists no directories.
    for (const std::string &d : c.directories)
      ASSERT_EQ(0, mkdir((dir + "/" + d).c_str(), 0700));
    for (const std::string &f : c.files)
      make_file(dir + "/" + f);
    // Asked before any lock is taken, while the directory still holds exactly the files of the
    // case.
    EXPECT_EQ(c.want_created, holds_only_unfinished_initialization(base_path_t(dir)));
    bool created = !c.want_created;
    {
      directory_lock_t lock(base_path_t(dir), true, &created);
      // Without this call a directory that counts as new would be removed on release, and the lock
      // without create below would find it missing.
      lock.directory_initialized();
    }
    EXPECT_EQ(c.want_created, created);
    // Without create, nothing is ever counted as made by this process.
    directory_lock_t lock(base_path_t(dir), false, &created);
    EXPECT_FALSE(created);
  }
}

// Both holders can live in one process because flock locks belong to the open file, not to the
// process: a second open of the same file conflicts with the first. The child process lets the
// test read what the failed attempt writes to stderr.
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
      // Had the failed attempt removed the lock file, this one would make a new file that nobody
      // has locked, and would succeed.
      directory_lock_t third(base_path_t(dir), false, &created);
      fprintf(stdout, "third lock taken\n");
    } catch (const directory_open_failed_exc_t &) {
      fprintf(stdout, "still locked\n");
    }
  });
  ASSERT_TRUE(res.exited) << res.err;
  EXPECT_EQ("Could not open directory '" + dir + "': Input/output error\nstill locked\n", res.out);
  // Position 0 means that stderr begins with this line; more may follow. The exception itself
  // carries only the general input/output error.
  EXPECT_EQ(0u, res.err.find("error: flock failed: Resource temporarily unavailable\n")) << res.err;
}

// The link's target exists, so the refusal is due to the link itself and not to a missing file.
// The expected text is that of ELOOP, which open gives for a final symbolic link under O_NOFOLLOW.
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
    // Allocated and never deleted, and abort runs no destructors, so the lock file stays behind as
    // it would after a crash.
    new directory_lock_t(base_path_t(dir), false, &created);
    abort();
  });
  ASSERT_TRUE(res.signaled);
  // The leftover file alone locks nothing: the kernel dropped the flock when the process ended, so
  // the next lock succeeds even with the file present.
  EXPECT_TRUE(exists(dir + "/dirlock"));
  bool created = true;
  directory_lock_t again(base_path_t(dir), false, &created);
  EXPECT_FALSE(created);
}

// The parent of the directory is a regular file, so creating it fails with ENOTDIR even with
// create allowed, and the message must end with that error's text.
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
