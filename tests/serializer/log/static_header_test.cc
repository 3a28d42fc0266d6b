// Tests of the static header: its exact bytes, reading it back, migrating an older header, and the refusals of
// foreign files and unknown versions.

#include "serializer/log/static_header.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "disk/linux_file.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"

namespace {
namespace static_header_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;

// Reads through the path and not through file_t, so the tests compare what the file itself holds.
std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stores the value with its lowest byte first, whatever the host's byte order: 4096 becomes 00 10
// and six zero bytes. The string must already reach at + 8, since bytes are overwritten and not
// appended.
void put_u64(std::string *bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

// The header of a file with the given name and version fields and the configuration {4096, 2097152}.
std::string header_image(const std::string &name_field, const std::string &version_field) {
  // The zero fill pads short fields with NULs. The name starts at 0, the version at 16 and the two
  // configuration numbers at 32 and 40.
  std::string bytes(512, '\0');
  bytes.replace(0, name_field.size(), name_field);
  bytes.replace(16, version_field.size(), version_field);
  // Written after the version, so a version text longer than its 16 bytes is cut off at offset 32
  // and the configuration stays intact.
  put_u64(&bytes, 32, 4096);
  put_u64(&bytes, 40, 2097152);
  return bytes;
}

// Writes the file's bytes directly, so the file has exactly their size.
void write_raw(disk_env_t *env, const std::string &name, const std::string &bytes) {
  std::ofstream out(env->path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

// What one header read delivered, and whether its callback ran before static_header_read returned.
struct read_result_t {
  log_serializer_on_disk_static_config_t config{0, 0};
  bool needs_migration = false;
  bool called_during_call = false;
};

// Turns the callback into a condition that a coroutine can wait for. It must outlive the read,
// which read_header ensures by waiting before it returns.
class wait_cb_t : public static_header_read_callback_t {
 public:
  void on_static_header_read() override { done.pulse(); }
  cond_t done;
};

read_result_t read_header(file_t *file) {
  read_result_t res;
  // Starts as true so that a false afterwards proves the read set it.
  res.needs_migration = true;
  wait_cb_t cb;
  static_header_read(file, &cb, &res.config, sizeof(res.config), &res.needs_migration);
  // Sampled before the wait; after it the condition is pulsed in either case and would tell
  // nothing.
  res.called_during_call = cb.done.is_pulsed();
  // The read was handed the addresses of cb and res, so returning earlier would leave it with
  // dangling pointers.
  cb.done.wait_lazily_unordered();
  return res;
}

TEST(StaticHeader, WritesExactBytesAndReadsThemBack) {
  run_with_disk([](disk_env_t *env) {
    std::unique_ptr<file_t> file = env->open("data", OPEN_READ | OPEN_WRITE | OPEN_CREATE);
    log_serializer_on_disk_static_config_t config = default_static_config();
    static_header_write(file.get(), &config, sizeof(config));

    // The explicit lengths keep the NUL inside the strings: nine letters and the NUL make 10.
    const std::string expected = header_image(std::string("Quillmoor\0", 10), std::string("2.2\0", 4));
    const std::string on_disk = file_bytes(env->path("data"));
    // An ASSERT, because substr on a shorter file would compare fewer bytes than a header has.
    ASSERT_GE(on_disk.size(), 512u);
    EXPECT_EQ(expected, on_disk.substr(0, 512));

    read_result_t res = read_header(file.get());
    EXPECT_FALSE(res.called_during_call) << "the callback comes later";
    EXPECT_FALSE(res.needs_migration);
    EXPECT_EQ(4096u, res.config.block_size());
    EXPECT_EQ(2097152u, res.config.extent_size());
  });
}

TEST(StaticHeader, OlderVersionIsMigratedKeepingTheConfiguration) {
  run_with_disk([](disk_env_t *env) {
    std::string old_header = header_image("Quillmoor", "1.13");
    // Another configuration than the default shows that the migration keeps what the file held.
    put_u64(&old_header, 32, 8192);
    put_u64(&old_header, 40, 1048576);
    // The filler right behind the 512 header bytes shows any write that goes past them.
    write_raw(env, "old", old_header + std::string(4096, 'x'));

    std::unique_ptr<file_t> file = env->open("old", OPEN_READ | OPEN_WRITE);
    read_result_t before = read_header(file.get());
    EXPECT_TRUE(before.needs_migration);
    EXPECT_EQ(8192u, before.config.block_size());
    EXPECT_EQ(1048576u, before.config.extent_size());

    migrate_static_header(file.get(), sizeof(log_serializer_on_disk_static_config_t));
    // The new version is one character shorter than "1.13", so the expected zeros also demand that
    // the old '3' is cleared; left in place, the field would read "2.23".
    std::string expected = header_image(std::string("Quillmoor\0", 10), "2.2");
    put_u64(&expected, 32, 8192);
    put_u64(&expected, 40, 1048576);
    const std::string on_disk = file_bytes(env->path("old"));
    EXPECT_EQ(expected, on_disk.substr(0, 512));
    EXPECT_EQ(std::string(4096, 'x'), on_disk.substr(512, 4096)) << "only the header is rewritten";

    // Reading again through the same file shows that the migrated header is accepted as current
    // and will not be migrated twice.
    read_result_t after = read_header(file.get());
    EXPECT_FALSE(after.needs_migration);
    EXPECT_EQ(8192u, after.config.block_size());
  });
}

// A refusal ends the whole process, so each case runs in a child, and the parent judges its exit
// status and error output.
TEST(StaticHeader, RefusesForeignFilesAndUnknownVersions) {
  const std::string not_ours = "This doesn't appear to be a Quillmoor data file.";
  auto version_message = [](const std::string &found) {
    return "File version is incorrect. This file was created with Quillmoor's serializer version " + found +
           ", but you are trying to read it with version 2.2.  See https://quillmoor.org/docs/migration/ for "
           "information on migrating data from a previous version.";
  };
  struct case_t {
    const char *name;
    std::string file;
    std::string expected;
  };
  // The versions "2.20", "2" and "1.1" share a beginning with accepted ones, so a comparison by
  // prefix would let them through. The short file is 13 bytes: nine letters, one NUL written as
  // the octal \000, and "2.2". In the last case the version fills its field without a NUL, and the
  // message must stop at the field's end.
  const std::vector<case_t> cases = {
      {"tenth byte not NUL", header_image("QuillmoorX", "2.2"), not_ours},
      {"misspelled name", header_image("Quillmoos", "2.2"), not_ours},
      {"empty name", header_image("", "2.2"), not_ours},
      {"too short for a header", std::string("Quillmoor\0002.2", 13), not_ours},
      {"version 2.20", header_image("Quillmoor", "2.20"), version_message("2.20")},
      {"version 1.1", header_image("Quillmoor", "1.1"), version_message("1.1")},
      {"version 2", header_image("Quillmoor", "2"), version_message("2")},
      {"version field without NUL", header_image("Quillmoor", "2.2222222222222222"),
       version_message("2.22222222222222")},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t res = test_support::run_in_child([&] {
      run_with_disk([&](disk_env_t *env) {
        write_raw(env, "f", c.file);
        std::unique_ptr<file_t> file = env->open("f", OPEN_READ | OPEN_WRITE);
        read_header(file.get());
        // Reached only when read_header returns, which a refused file must prevent.
        ADD_FAILURE() << "the file was accepted";
      });
    });
    EXPECT_TRUE(res.exited) << c.name << ": " << res.err;
    // Status 1 marks a user error, unlike the crash that a broken invariant causes.
    EXPECT_EQ(1, res.exit_code) << c.name;
    // The "error: " in front and the newline behind pin both ends of the message, so extra text
    // after a version would fail the case.
    EXPECT_NE(std::string::npos, res.err.find("error: " + c.expected + "\n")) << c.name << ": " << res.err;
  }
}

TEST(StaticHeader, MigratingCurrentHeaderIsABrokenInvariant) {
  test_support::child_result_t res = test_support::run_in_child([] {
    run_with_disk([](disk_env_t *env) {
      std::unique_ptr<file_t> file = env->open("data", OPEN_READ | OPEN_WRITE | OPEN_CREATE);
      log_serializer_on_disk_static_config_t config = default_static_config();
      static_header_write(file.get(), &config, sizeof(config));
      // The header was just written with the current version, so there is nothing to migrate and
      // the guarantee must stop the process.
      migrate_static_header(file.get(), sizeof(config));
    });
  });
  EXPECT_TRUE(res.crashed());
  // The announcement may be on either output stream, so both are searched; the failed guarantee is
  // expected in the error output alone.
  EXPECT_NE(std::string::npos, (res.out + res.err).find("Migrating file to serializer version 2.2.")) << res.err;
  EXPECT_NE(std::string::npos, res.err.find("Guarantee failed: [needs_migration] ")) << res.err;
}

}  // namespace static_header_test
}  // namespace
