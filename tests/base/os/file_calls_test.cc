// The table of file calls with the power-cut layer of the tests installed in it: what a cut leaves of unsynced and
// synced writes, size changes and directory entries, and injected failures. Each case runs in a child, which the
// cut ends; the test then reads what is left.

#include "base/os/file_calls.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "base/file_utils.hpp"
#include "base/os/filesystem.hpp"
#include "support/child_process.hpp"
#include "support/power_cut.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace file_calls_test {

using test_support::file_call_t;
using test_support::power_cut_plan_t;

constexpr size_t SECTORS = 16;
constexpr size_t SECTOR = 512;

// Opens, writes and syncs through the table, failing the child on any error. A new file's entry is made durable.
int open_file(const std::string &path, int flags) {
  const int fd = file_calls().open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0 || sync_parent_directory(path) != 0)
    _exit(10);
  return fd;
}

// The same without the sync of the directory.
int open_unsynced(const std::string &path) {
  const int fd = file_calls().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    _exit(10);
  return fd;
}

void write_all(int fd, const std::string &bytes, int64_t offset) {
  if (file_calls().pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
    _exit(11);
}

// The bytes in two pieces, split at an odd place, in one gathered write.
void write_gathered(int fd, const std::string &bytes, int64_t offset) {
  const size_t split = bytes.size() / 3 + 1;
  const iovec pieces[] = {{const_cast<char *>(bytes.data()), split},
                          {const_cast<char *>(bytes.data()) + split, bytes.size() - split}};
  if (file_calls().pwritev(fd, pieces, 2, offset) != static_cast<ssize_t>(bytes.size()))
    _exit(11);
}

void data_sync(int fd) {
  if (file_calls().fdatasync(fd) != 0)
    _exit(12);
}

// Runs body in a child with the layer below root and the plan, then cuts the power; true when the child ended
// with the cut.
bool cut_after(const std::string &root, const power_cut_plan_t &plan, const std::function<void()> &body) {
  const test_support::child_result_t r = test_support::run_in_child([&] {
    test_support::install_power_cut_layer(root, plan);
    body();
    test_support::cut_power_now();
  });
  EXPECT_TRUE(r.exited && r.exit_code == test_support::POWER_CUT_EXIT_STATUS) << r.exit_code << r.err;
  return r.exited && r.exit_code == test_support::POWER_CUT_EXIT_STATUS;
}

std::string sectors_of(char c) { return std::string(SECTORS * SECTOR, c); }

// Per sector, the byte it holds throughout; '?' for a sector of mixed bytes.
std::string sector_map(const std::string &bytes) {
  std::string map;
  for (size_t s = 0; s * SECTOR < bytes.size(); ++s) {
    const std::string sector = bytes.substr(s * SECTOR, SECTOR);
    map += sector.find_first_not_of(sector[0]) == std::string::npos ? sector[0] : '?';
  }
  return map;
}

TEST(FileCallsTest, PlainLinuxCallsUnlessATableIsInstalled) {
  EXPECT_EQ(&linux_file_calls(), &file_calls());
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/f";
  const int fd = file_calls().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(3, file_calls().pwrite(fd, "abc", 3, 5));
  EXPECT_EQ(0, file_calls().fdatasync(fd));
  EXPECT_EQ(0, file_calls().ftruncate(fd, 6));
  char buf[8];
  EXPECT_EQ(6, file_calls().pread(fd, buf, sizeof(buf), 0));
  close(fd);
  EXPECT_EQ(-1, file_calls().unlink((dir.path() + "/missing").c_str()));
  EXPECT_EQ(ENOENT, errno);
}

// The sector map of file "f" after a power cut (with the seed) that follows body on the file, opened new.
std::string sectors_after_cut(uint64_t seed, const std::function<void(int fd)> &body) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/f";
  power_cut_plan_t plan;
  plan.seed = seed;
  if (!cut_after(dir.path(), plan, [&] { body(open_file(path, O_RDWR | O_CREAT)); }))
    return "";
  std::string bytes;
  EXPECT_TRUE(blocking_read_file(path.c_str(), &bytes));
  return sector_map(bytes);
}

void shrink(int fd, int64_t size) {
  if (file_calls().ftruncate(fd, size) != 0)
    _exit(13);
}

// An unsynced write is kept, dropped or torn, a sector at a time, over what the last sync left; a synced one stays.
// A gathered write is one write of all its bytes.
TEST(FileCallsTest, APowerCutKeepsDropsOrTearsUnsyncedWritesBySector) {
  for (auto write : {write_all, write_gathered}) {
    SCOPED_TRACE(write == write_all ? "plain writes" : "gathered writes");
    std::set<std::string> outcomes;
    bool torn = false;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
      const std::string map = sectors_after_cut(seed, [&](int fd) {
        write(fd, sectors_of('a'), 0);
        data_sync(fd);
        write(fd, sectors_of('b'), 0);
        // Past the end: the file may or may not grow.
        write(fd, std::string(SECTOR, 'c'), SECTORS * SECTOR);
      });
      ASSERT_TRUE(map.size() == SECTORS || map.size() == SECTORS + 1) << map;
      EXPECT_EQ(std::string::npos, map.substr(0, SECTORS).find_first_not_of("ab")) << map;
      if (map.size() > SECTORS) {
        EXPECT_EQ('c', map[SECTORS]);
      }
      outcomes.insert(map.substr(0, SECTORS));
      torn = torn || (map.find('a') != std::string::npos && map.find('b') != std::string::npos);
    }
    EXPECT_EQ(1u, outcomes.count(std::string(SECTORS, 'a')));
    EXPECT_EQ(1u, outcomes.count(std::string(SECTORS, 'b')));
    EXPECT_TRUE(torn);

    EXPECT_EQ("b", sectors_after_cut(1, [&](int fd) {
                write(fd, sectors_of('a'), 0);
                write(fd, sectors_of('b'), 0);
                data_sync(fd);
                shrink(fd, SECTOR);
                data_sync(fd);
              }));
  }
}

// An unsynced size change may be lost: a shrink comes back with the bytes it cut off.
TEST(FileCallsTest, APowerCutMayUndoAnUnsyncedShrink) {
  std::set<std::string> outcomes;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    outcomes.insert(sectors_after_cut(seed, [](int fd) {
      write_all(fd, sectors_of('a'), 0);
      data_sync(fd);
      shrink(fd, 2 * SECTOR);
    }));
  }
  EXPECT_EQ((std::set<std::string>{"aa", sectors_of('a').substr(0, SECTORS)}), outcomes);
}

// A new entry lasts once the directory that holds it is synced (the last sync covers all the creations before it);
// a rename over a file without that sync may leave the old file in place, and an unsynced removal may be undone.
// The sync of a directory does not make its own new entry in its parent durable.
TEST(FileCallsTest, APowerCutDropsEntryChangesTheirDirectoryWasNotSyncedAfter) {
  std::set<std::string> unsynced_outcomes;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    test_support::temp_dir_t dir;
    const std::string d = dir.path() + "/d";
    power_cut_plan_t plan;
    plan.seed = seed;
    ASSERT_TRUE(cut_after(dir.path(), plan, [&] {
      if (os_make_directory(d) != 0 || sync_parent_directory(d) != 0)
        _exit(14);
      close(open_unsynced(d + "/old"));
      close(open_unsynced(d + "/gone"));
      close(open_unsynced(d + "/kept"));
      const int fd = open_file(d + "/new", O_RDWR | O_CREAT);
      write_all(fd, "new", 0);
      data_sync(fd);
      close(fd);
      if (os_rename_file(d + "/new", d + "/old") != 0 || os_remove_file(d + "/gone") != 0)
        _exit(16);
    }));
    std::string kept, old;
    EXPECT_TRUE(blocking_read_file((d + "/kept").c_str(), &kept));
    ASSERT_TRUE(blocking_read_file((d + "/old").c_str(), &old));
    const bool renamed = old == "new";
    EXPECT_EQ(renamed, !std::filesystem::exists(d + "/new"));
    const bool removed = !std::filesystem::exists(d + "/gone");
    unsynced_outcomes.insert(std::string(renamed ? "renamed" : "not renamed") + (removed ? ", removed" : ", there"));
  }
  EXPECT_EQ(4u, unsynced_outcomes.size());

  // Synced in its directory, whose own entry is not durable: gone with it, at least sometimes.
  int child_directory_lost = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    test_support::temp_dir_t dir;
    const std::string d = dir.path() + "/d";
    power_cut_plan_t plan;
    plan.seed = seed;
    ASSERT_TRUE(cut_after(dir.path(), plan, [&] {
      if (os_make_directory(d) != 0)
        _exit(14);
      close(open_file(d + "/f", O_RDWR | O_CREAT));
    }));
    child_directory_lost += std::filesystem::exists(d) ? 0 : 1;
    if (std::filesystem::exists(d)) {
      EXPECT_TRUE(std::filesystem::exists(d + "/f"));
    }
  }
  EXPECT_GT(child_directory_lost, 0);
  EXPECT_LT(child_directory_lost, 8);
}

// The plan picks the call to fail and the call to cut before; calls outside the root are never counted.
TEST(FileCallsTest, InjectedFailuresAndCutsComeAtTheCallsThePlanPicks) {
  test_support::temp_dir_t dir, outside;
  const std::string path = dir.path() + "/f";
  power_cut_plan_t plan;
  plan.fail_with = test_support::fail_nth(file_call_t::pwrite, 1, ENOSPC);
  plan.cut_before = [](const test_support::file_call_info_t &call) {
    return call.call == file_call_t::fdatasync && call.nth == 1;
  };
  const test_support::child_result_t r = test_support::run_in_child([&] {
    test_support::install_power_cut_layer(dir.path(), plan);
    const int elsewhere = open_file(outside.path() + "/g", O_RDWR | O_CREAT);
    write_all(elsewhere, "outside", 0);
    const int fd = open_file(path, O_RDWR | O_CREAT);
    write_all(fd, "one", 0);
    // A gathered write counts as a pwrite of all its bytes.
    const iovec two[] = {{const_cast<char *>("tw"), 2}, {const_cast<char *>("o"), 1}};
    if (file_calls().pwritev(fd, two, 2, 3) != -1 || errno != ENOSPC)
      _exit(20);
    data_sync(fd);
    write_all(fd, "six", 6);
    data_sync(fd);
    _exit(21);  // the cut comes first
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(test_support::POWER_CUT_EXIT_STATUS, r.exit_code) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("Injected No space left on device into pwrite #1 of f (offset = 3, count = 3)\n"))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Power cut before fdatasync #1 of f (call 6), seed 1: ")) << r.err;
  std::string bytes;
  ASSERT_TRUE(blocking_read_file(path.c_str(), &bytes));
  EXPECT_TRUE(bytes == "one" || bytes == std::string("one\0\0\0six", 9)) << bytes;
}

}  // namespace file_calls_test
}  // namespace
