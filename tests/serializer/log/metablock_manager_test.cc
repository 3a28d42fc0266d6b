// Tests of the metablock manager: the exact bytes of a slot, the start-up scan for the newest valid metablock, the
// slot each write goes to (never the newest one's), requests that race the rounds, the version refusals and the
// statistics.

#include "serializer/log/metablock_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "disk/linux_file.hpp"
#include "perfmon/core.hpp"
#include "serializer/log/extent_manager.hpp"
#include "serializer/log/metablock.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/log/stats.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"

namespace {
namespace metablock_manager_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;

constexpr size_t SLOT = 4096;
constexpr size_t SLOTS = 7;
constexpr size_t PAYLOAD = sizeof(log_serializer_metablock_t);

// The standard CRC-32, bit by bit, written apart from the code under test.
uint32_t reference_crc32(uint32_t crc, const std::string &bytes) {
  crc = ~crc;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void put_le(std::string *bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

// A payload that differs for every sequence.
std::string payload_bytes(int64_t seq) {
  std::string p(PAYLOAD, '\0');
  for (size_t i = 0; i < PAYLOAD; ++i) {
    p[i] = static_cast<char>((i * 7 + static_cast<size_t>(seq) * 31) & 0xff);
  }
  return p;
}

log_serializer_metablock_t payload_struct(int64_t seq) {
  log_serializer_metablock_t mb;
  const std::string p = payload_bytes(seq);
  memcpy(&mb, p.data(), PAYLOAD);
  return mb;
}

// What one slot holds on disk for a metablock written with the given sequence.
std::string slot_image(int64_t seq, uint32_t version = 8, const std::string &magic = "metablck") {
  std::string s(SLOT, '\0');
  s.replace(0, 8, magic);
  put_le(&s, 8, version, 4);
  put_le(&s, 16, static_cast<uint64_t>(seq), 8);
  s.replace(24, PAYLOAD, payload_bytes(seq));
  uint32_t crc = reference_crc32(0, s.substr(8, 4));
  crc = reference_crc32(crc, s.substr(16, 8));
  crc = reference_crc32(crc, s.substr(24, 3736));
  put_le(&s, 12, crc, 4);
  return s;
}

std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string slots_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(SLOT * (SLOTS + 1), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(static_cast<std::streamsize>(bytes.size()), in.gcount());
  return bytes.substr(SLOT, SLOT * SLOTS);
}

void write_slots(const std::string &path, const std::vector<std::string> &slots) {
  std::string bytes(SLOT, '\0');
  for (const std::string &s : slots) {
    bytes += s;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class read_wait_t : public metablock_read_callback_t {
 public:
  void on_metablock_read() override { done.pulse(); }
  cond_t done;
};

class write_wait_t : public metablock_write_callback_t {
 public:
  void on_metablock_write() override { done.pulse(); }
  cond_t done;
};

// An opened file with its extent manager and metablock manager, started.
// A new file of slots at `name`, with the first metablock (payload 1) in the first.
void create_slots(disk_env_t *env, const std::string &name) {
  std::unique_ptr<file_t> file = env->open(name, OPEN_READ | OPEN_WRITE | OPEN_CREATE);
  log_serializer_metablock_t initial = payload_struct(1);
  metablock_manager_t<log_serializer_metablock_t>::create(file.get(), 2097152, &initial);
}

struct opened_t {
  opened_t(disk_env_t *env, const std::string &name, uint64_t extent_size = 2097152)
      : file(env->open(name, OPEN_READ | OPEN_WRITE)),
        config{4096, extent_size},
        stats(std::make_unique<log_serializer_stats_t>(&collection)),
        em(file.get(), &config, stats.get()),
        mm(&em) {
    read_wait_t cb;
    EXPECT_FALSE(mm.start_existing(file.get(), &found, &mb, &cb));
    cb.done.wait_lazily_unordered();
  }

  void write(int64_t payload_seq) {
    log_serializer_metablock_t payload = payload_struct(payload_seq);
    write_wait_t cb;
    EXPECT_FALSE(mm.write_metablock(&payload, &cb));
    cb.done.wait_lazily_unordered();
  }

  std::unique_ptr<file_t> file;
  log_serializer_on_disk_static_config_t config;
  perfmon_collection_t collection;
  // On the heap: with its counters for every thread it is too large for a coroutine stack.
  std::unique_ptr<log_serializer_stats_t> stats;
  extent_manager_t em;
  metablock_manager_t<log_serializer_metablock_t> mm;
  bool found = false;
  log_serializer_metablock_t mb;
};

TEST(MetablockManager, CreateWritesFirstSlotAndZeroesTheOthers) {
  run_with_disk([](disk_env_t *env) {
    std::unique_ptr<file_t> file = env->open("mb", OPEN_READ | OPEN_WRITE | OPEN_CREATE);
    log_serializer_metablock_t initial = payload_struct(1);
    metablock_manager_t<log_serializer_metablock_t>::create(file.get(), 2097152, &initial);

    std::string expected = slot_image(1) + std::string(SLOT * (SLOTS - 1), '\0');
    const std::string slots = slots_of(env->path("mb"));
    // The fixed layout: magic, format version 8, CRC over bytes 8-11, 16-23 and 24-3759, sequence 1.
    EXPECT_EQ("metablck", slots.substr(0, 8));
    EXPECT_EQ(std::string("\x08\0\0\0", 4), slots.substr(8, 4));
    EXPECT_EQ(std::string("\x01\0\0\0\0\0\0\0", 8), slots.substr(16, 8));
    EXPECT_EQ(std::string(336, '\0'), slots.substr(3760, 336));
    EXPECT_TRUE(expected == slots) << "slot bytes differ from the independently built image";

    // A smaller extent has fewer slots: 16384 bytes give three.
    std::unique_ptr<file_t> small = env->open("small", OPEN_READ | OPEN_WRITE | OPEN_CREATE);
    metablock_manager_t<log_serializer_metablock_t>::create(small.get(), 16384, &initial);
    EXPECT_GE(small->get_file_size(), 16384);
    const std::string small_bytes = file_bytes(env->path("small"));
    EXPECT_TRUE(small_bytes.substr(SLOT, 3 * SLOT) == slot_image(1) + std::string(2 * SLOT, '\0'));
  });
}

// The scan finds the newest valid slot, and the first write goes into the slot after it (wrapping), never over it.
TEST(MetablockManager, FindsNewestAndWritesIntoTheNextSlot) {
  const std::string zero(SLOT, '\0');
  auto torn = [](int64_t seq) {
    std::string s = slot_image(seq);
    s[100] ^= 0x55;
    return s;
  };
  struct case_t {
    const char *name;
    std::vector<std::string> slots;
    int64_t newest;  // -1: none found
    size_t write_slot;
  };
  const std::vector<case_t> cases = {
      {"new file", {slot_image(1), zero, zero, zero, zero, zero, zero}, 1, 1},
      {"wrapped ring",
       {slot_image(5), slot_image(6), slot_image(7), slot_image(8), slot_image(2), slot_image(3), slot_image(4)},
       8,
       4},
      {"newest in the last slot",
       {slot_image(1), slot_image(2), slot_image(3), slot_image(4), slot_image(5), slot_image(6), slot_image(7)},
       7,
       0},
      {"torn newest",
       {slot_image(8), slot_image(9), slot_image(10), torn(11), slot_image(5), slot_image(6), slot_image(7)},
       10,
       3},
      {"torn slot in the middle of the run",
       {slot_image(3), torn(4), slot_image(5), slot_image(1), zero, zero, zero},
       5,
       3},
      {"misspelled magic", {slot_image(1), slot_image(2, 8, "metablcx"), zero, zero, zero, zero, zero}, 2, 2},
      {"older format version", {slot_image(1, 2), zero, zero, zero, zero, zero, zero}, 1, 1},
      {"unknown version on an older slot", {slot_image(1, 9), slot_image(2), zero, zero, zero, zero, zero}, 2, 2},
      {"all corrupt", {torn(1), torn(2), zero, zero, zero, zero, zero}, -1, 0},
  };
  for (const case_t &c : cases) {
    run_with_disk([&](disk_env_t *env) {
      write_slots(env->path("mb"), c.slots);
      opened_t opened(env, "mb");
      if (c.newest < 0) {
        EXPECT_FALSE(opened.found) << c.name;
        return;
      }
      ASSERT_TRUE(opened.found) << c.name;
      const std::string got(reinterpret_cast<const char *>(&opened.mb), PAYLOAD);
      EXPECT_TRUE(got == payload_bytes(c.newest)) << c.name << ": not the payload of " << c.newest;

      opened.write(c.newest + 1);
      std::vector<std::string> expected = c.slots;
      expected[c.write_slot] = slot_image(c.newest + 1);
      std::string expected_bytes;
      for (const std::string &s : expected) {
        expected_bytes += s;
      }
      const std::string slots = slots_of(env->path("mb"));
      for (size_t i = 0; i < SLOTS; ++i) {
        EXPECT_TRUE(slots.substr(i * SLOT, SLOT) == expected_bytes.substr(i * SLOT, SLOT))
            << c.name << ": slot " << i << (i == c.write_slot ? " should hold the new metablock" : " changed");
      }
    });
  }
}

// A write torn right after reopening leaves the newest metablock intact, however often the file is reopened.
TEST(MetablockManager, TornFirstWriteAfterReopeningLosesNothing) {
  run_with_disk([](disk_env_t *env) {
    create_slots(env, "mb");
    for (int round = 0; round < 5; ++round) {
      int64_t newest;
      {
        opened_t opened(env, "mb");
        ASSERT_TRUE(opened.found) << "round " << round;
        newest = static_cast<int64_t>(1 + round);
        EXPECT_TRUE(std::string(reinterpret_cast<const char *>(&opened.mb), PAYLOAD) == payload_bytes(newest))
            << "round " << round;
        const std::string before = slots_of(env->path("mb"));
        opened.write(newest + 1);
        const std::string after = slots_of(env->path("mb"));
        // Exactly one slot changed, and it is not the one that held the newest metablock.
        size_t changed = SLOTS;
        for (size_t i = 0; i < SLOTS; ++i) {
          if (before.substr(i * SLOT, SLOT) != after.substr(i * SLOT, SLOT)) {
            EXPECT_EQ(SLOTS, changed) << "two slots changed in round " << round;
            changed = i;
          }
        }
        ASSERT_LT(changed, SLOTS);
        EXPECT_TRUE(before.substr(((changed + SLOTS - 1) % SLOTS) * SLOT, SLOT) == slot_image(newest))
            << "round " << round << ": the write must go after the newest slot";
        // Tear the write: half of the new slot is lost.
        std::fstream f(env->path("mb"), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(SLOT * (1 + changed) + 2048));
        f.write(std::string(2048, '\x7f').data(), 2048);
      }
      {
        opened_t reopened(env, "mb");
        ASSERT_TRUE(reopened.found) << "round " << round << ": the torn write lost the newest metablock";
        EXPECT_TRUE(std::string(reinterpret_cast<const char *>(&reopened.mb), PAYLOAD) == payload_bytes(newest));
        // This time the write completes.
        reopened.write(newest + 1);
      }
    }
  });
}

TEST(MetablockManager, WritesGoInTurnWithRisingSequences) {
  run_with_disk([](disk_env_t *env) {
    create_slots(env, "mb");
    {
      opened_t opened(env, "mb");
      EXPECT_EQ(static_cast<int64_t>(SLOTS * SLOT), opened.stats->pm_serializer_read_bytes_total.get());
      // Nine writes, each with its own payload and asked for once the one before is durable, go into slots
      // 1..6, 0, 1, 2 in order.
      for (int64_t seq = 2; seq <= 10; ++seq) {
        log_serializer_metablock_t payload = payload_struct(seq);
        write_wait_t wait;
        opened.mm.write_metablock(&payload, &wait);
        wait.done.wait_lazily_unordered();
      }
      EXPECT_EQ(static_cast<int64_t>(9 * SLOT), opened.stats->pm_serializer_written_bytes_total.get());
      opened.mm.shutdown();
    }
    const std::string expected =
        slot_image(8) + slot_image(9) + slot_image(10) + slot_image(4) + slot_image(5) + slot_image(6) + slot_image(7);
    EXPECT_TRUE(expected == slots_of(env->path("mb")));
    opened_t reopened(env, "mb");
    ASSERT_TRUE(reopened.found);
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(&reopened.mb), PAYLOAD) == payload_bytes(10));
  });
}

// Metablocks asked for together are all durable once the newest of them is: it alone is written, in the next slot.
TEST(MetablockManager, MetablocksAskedForTogetherShareOneWrite) {
  run_with_disk([](disk_env_t *env) {
    create_slots(env, "mb");
    {
      opened_t opened(env, "mb");
      // The newest's payload is the one of the sequence it is written with.
      std::vector<log_serializer_metablock_t> payloads = {payload_struct(20), payload_struct(21), payload_struct(2)};
      std::vector<std::unique_ptr<write_wait_t> > waits;
      for (log_serializer_metablock_t &payload : payloads) {
        waits.push_back(std::make_unique<write_wait_t>());
        opened.mm.write_metablock(&payload, waits.back().get());
      }
      for (auto &w : waits) w->done.wait_lazily_unordered();
      EXPECT_EQ(static_cast<int64_t>(SLOT), opened.stats->pm_serializer_written_bytes_total.get());
      // One asked for after them goes into the slot after.
      log_serializer_metablock_t later = payload_struct(3);
      write_wait_t wait;
      opened.mm.write_metablock(&later, &wait);
      wait.done.wait_lazily_unordered();
      opened.mm.shutdown();
    }
    std::string expected = slot_image(1) + slot_image(2) + slot_image(3);
    for (size_t i = 3; i < SLOTS; ++i) expected += std::string(SLOT, '\0');
    EXPECT_TRUE(expected == slots_of(env->path("mb")));
    opened_t reopened(env, "mb");
    ASSERT_TRUE(reopened.found);
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(&reopened.mb), PAYLOAD) == payload_bytes(3));
  });
}

// The tag of a metablock written with tagged(): its first eight payload bytes.
log_serializer_metablock_t tagged(int64_t tag) {
  log_serializer_metablock_t mb = payload_struct(tag);
  memcpy(&mb, &tag, sizeof(tag));
  return mb;
}

// The tag of the metablock in the slot with the highest sequence.
int64_t newest_tag(const std::string &slots) {
  int64_t newest_sequence = -1;
  int64_t tag = -1;
  for (size_t i = 0; i < SLOTS; ++i) {
    const char *slot = slots.data() + i * SLOT;
    int64_t sequence;
    memcpy(&sequence, slot + 16, sizeof(sequence));
    if (memcmp(slot, "metablck", 8) == 0 && sequence > newest_sequence) {
      newest_sequence = sequence;
      memcpy(&tag, slot + 24, sizeof(tag));
    }
  }
  return tag;
}

// Several writers ask while rounds are under way, each for its next metablock once its last is durable: each is
// told exactly once, and only when the newest slot in the file holds its metablock or one asked for after it; the
// rounds share writes, and reopening finds the last metablock asked for.
TEST(MetablockManager, RequestsDuringRoundsAreToldOnceTheirsOrANewerIsWritten) {
  run_with_disk([](disk_env_t *env) {
    create_slots(env, "mb");
    constexpr int WRITERS = 8;
    constexpr int EACH = 40;
    int64_t asked = 0;
    {
      opened_t opened(env, "mb");
      const std::string path = env->path("mb");
      struct told_t : public metablock_write_callback_t {
        void on_metablock_write() override {
          ++times;
          tag_on_disk = newest_tag(slots_of(path));
          done.pulse();
        }
        std::string path;
        int times = 0;
        int64_t tag_on_disk = -1;
        cond_t done;
      };
      int writers_left = WRITERS;
      cond_t all_done;
      for (int w = 0; w < WRITERS; ++w) {
        coro_t::spawn_sometime([&, w] {
          for (int i = 0; i < EACH; ++i) {
            const int64_t mine = ++asked;
            log_serializer_metablock_t payload = tagged(mine);
            told_t told;
            told.path = path;
            opened.mm.write_metablock(&payload, &told);
            told.done.wait_lazily_unordered();
            EXPECT_EQ(1, told.times) << "request " << mine;
            EXPECT_GE(told.tag_on_disk, mine) << "request " << mine << " was told before it was written";
            // The writers fall out of step, so that requests come in every phase of a round.
            for (int y = 0; y < (i + w) % 3; ++y) coro_t::yield();
          }
          if (--writers_left == 0)
            all_done.pulse();
        });
      }
      all_done.wait_lazily_unordered();
      EXPECT_LT(opened.stats->pm_serializer_written_bytes_total.get(), static_cast<int64_t>(WRITERS * EACH * SLOT));
      opened.mm.shutdown();
    }
    opened_t reopened(env, "mb");
    ASSERT_TRUE(reopened.found);
    int64_t found_tag;
    memcpy(&found_tag, &reopened.mb, sizeof(found_tag));
    EXPECT_EQ(asked, found_tag);
  });
}

TEST(MetablockManager, RefusesUnknownFormatVersions) {
  struct case_t {
    uint32_t version;
    std::string expected;
  };
  const std::string newer = "Data version not recognized. Is the data directory from a newer version of Quillmoor? ";
  const std::vector<case_t> cases = {
      {9, newer + "(version on disk: 9)"},
      {1, newer + "(version on disk: 1)"},
      {4294967295u, newer + "(version on disk: 4294967295)"},
      {0,
       "Data directory is from version 1.13 of Quillmoor, which is no longer supported.  You can migrate by "
       "launching Quillmoor 2.0 with this data directory and rebuilding your secondary indexes."},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t res = test_support::run_in_child([&] {
      run_with_disk([&](disk_env_t *env) {
        const std::string zero(SLOT, '\0');
        write_slots(env->path("mb"), {slot_image(1), slot_image(2, c.version), zero, zero, zero, zero, zero});
        opened_t opened(env, "mb");
        ADD_FAILURE() << "the metablock was accepted";
      });
    });
    EXPECT_TRUE(res.exited) << c.version << ": " << res.err;
    EXPECT_EQ(1, res.exit_code) << c.version;
    EXPECT_NE(std::string::npos, res.err.find("error: " + c.expected + "\n")) << c.version << ": " << res.err;
  }
}

}  // namespace metablock_manager_test
}  // namespace
