// The test workers' routines, and the test executable's entry, which becomes a worker when started as one.

#include "extproc/test_routines.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/archive/archive.hpp"
#include "extproc/extproc_spawner.hpp"
#include "extproc/extproc_worker_loop.hpp"
#include "base/errors.hpp"
#include "core/global_startup.hpp"

namespace test_support {

namespace {

// A length or body cut short returns false, which ends the worker loop. The length arrives low
// byte first: 05 00 00 00 announces a five-byte body.
bool echo(read_stream_t *in, write_stream_t *out) {
  unsigned char size_bytes[4];
  if (force_read(in, size_bytes, 4) != 4)
    return false;
  const uint32_t size = size_bytes[0] | size_bytes[1] << 8 | size_bytes[2] << 16 | size_bytes[3] << 24;
  std::string body(size, '\0');
  if (force_read(in, body.data(), size) != size)
    return false;
  return out->write(body.data(), size) == size;
}

bool stop(read_stream_t *, write_stream_t *) { return false; }

// The byte leaves before the sleep, so a caller can already hold its answer while the routine has
// yet to return.
bool slow(read_stream_t *, write_stream_t *out) {
  out->write("s", 1);
  usleep(150 * 1000);
  return true;
}

bool pid(read_stream_t *, write_stream_t *out) {
  const uint32_t p = static_cast<uint32_t>(getpid());
  // Low byte first, whatever the machine's own order: 0x1234 is sent as 34 12 00 00.
  unsigned char b[4] = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                        static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 24)};
  return out->write(b, 4) == 4;
}

bool hang(read_stream_t *in, write_stream_t *out) {
  out->write("h", 1);
  char c;
  force_read(in, &c, 1);
  // Should the read return after all, on a byte or the stream's end, pause() still holds the
  // process until a signal comes.
  pause();
  return false;
}

bool fail_guarantee(read_stream_t *, write_stream_t *out) {
  out->write("c", 1);
  guarantee(out == nullptr, "the test worker crashes");
  return false;
}

}  // namespace

const extproc_routine_table_t &test_routines() {
  static const extproc_routine_table_t table = [] {
    extproc_routine_table_t t = worker_routines();
    // A routine's position in the table is its id, so this order must follow test_routine_t, and
    // worker_routines() must supply exactly three entries for echo to land on 3.
    t.insert(t.end(), {&echo, &stop, &slow, &pid, &hang, &fail_guarantee});
    return t;
  }();
  // Checks the count only: 3 + 6 entries make 9, which is crash_routine + 1.
  guarantee(table.size() == static_cast<size_t>(crash_routine) + 1);
  return table;
}

}  // namespace test_support

int main(int argc, char **argv) {
  global_startup_t startup;
  // Comes before the spawner and GoogleTest, so that a process started as a worker serves routines
  // and does not run the tests.
  extproc_worker_mode_entry(argc, argv, test_support::test_routines());
  extproc_spawner_t spawner;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
