// Identifiers: the special values, the order, the text form and its refusals, random and name-based generation, and
// the archive encoding.

#include "core/uuid.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/archive/vector_stream.hpp"
#include "base/archive/versioned.hpp"
#include "base/containers/printf_buffer.hpp"

namespace {
namespace uuid_test {

using archive_test::scripted_read_stream_t;
using archive_test::stream_end_t;

// The vector must hold at least uuid_u::static_size bytes: memcpy copies that many without looking
// at the vector's own length.
uuid_u from_bytes(const std::vector<uint8_t> &bytes) {
  uuid_u id;
  memcpy(id.data(), bytes.data(), uuid_u::static_size);
  return id;
}

// Byte i holds the value i, so a swapped, dropped or repeated byte shows up at once in the printed
// text or in the archive.
uuid_u counting_uuid() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 16; ++i) bytes.push_back(i);
  return from_bytes(bytes);
}

// The length is passed because identifiers may hold zero bytes. Built from the bare pointer, the
// string would end at the first zero, which for counting_uuid() is byte 0, and comparisons would
// pass on empty text.
std::string raw_bytes(const uuid_u &id) { return std::string(reinterpret_cast<const char *>(id.data()), 16); }

TEST(UuidTest, UnsetAndNilAreDistinctSpecialValues) {
  const uuid_u unset;
  // Fifteen visible characters and one zero byte fill the identifier. The explicit 16 keeps that
  // last zero in the expected string.
  EXPECT_EQ(std::string("UNSET_UUID_____\0", 16), raw_bytes(unset));
  EXPECT_TRUE(unset.is_unset());
  EXPECT_FALSE(unset.is_nil());

  const uuid_u nil = nil_uuid();
  EXPECT_EQ(std::string(16, '\0'), raw_bytes(nil));
  EXPECT_TRUE(nil.is_nil());
  EXPECT_FALSE(nil.is_unset());
  EXPECT_NE(unset, nil);

  // One changed byte makes a value neither.
  uuid_u almost_nil = nil_uuid();
  almost_nil.data()[15] = 1;
  EXPECT_FALSE(almost_nil.is_nil());
  uuid_u almost_unset;
  // Byte 15 of the unset value is zero, so the underscore changes it while the other fifteen bytes
  // still match.
  almost_unset.data()[15] = '_';
  EXPECT_FALSE(almost_unset.is_unset());
}

TEST(UuidTest, OrderIsUnsignedBytewiseFromByteZero) {
  uuid_u low = nil_uuid();
  uuid_u high = nil_uuid();
  low.data()[0] = 0x7F;
  high.data()[0] = 0x80;  // above 0x7F only when the bytes are unsigned
  EXPECT_LT(low, high);

  // Byte 0 outweighs every later byte.
  low.data()[15] = 0xFF;
  // The values are now 7F 00 ... FF and 80 00 ... 00. A comparison that started at the last byte
  // would give the opposite answer.
  EXPECT_LT(low, high);

  uuid_u same = low;
  EXPECT_EQ(low, same);
  EXPECT_FALSE(low < same);
  // Only byte 15 differs now, 0xFE against 0xFF, so the comparison has to go on through fifteen
  // equal bytes to find the order.
  same.data()[15] = 0xFE;
  EXPECT_LT(same, low);
}

TEST(UuidTest, PrintsLowerCaseHexInFiveGroups) {
  // The groups cover 4, 2, 2, 2 and 6 bytes. The leading zeros of 00 to 0f must be printed too, or
  // the groups would shrink.
  EXPECT_EQ("00010203-0405-0607-0809-0a0b0c0d0e0f", uuid_to_str(counting_uuid()));
  EXPECT_EQ("00000000-0000-0000-0000-000000000000", uuid_to_str(nil_uuid()));
  EXPECT_EQ("ffffffff-ffff-ffff-ffff-ffffffffffff", uuid_to_str(from_bytes(std::vector<uint8_t>(16, 0xFF))));

  printf_buffer_t buf;
  debug_print(&buf, counting_uuid());
  EXPECT_STREQ("00010203-0405-0607-0809-0a0b0c0d0e0f", buf.c_str());
}

TEST(UuidTest, ParsesEitherCaseAndRoundTripsThePrintedForm) {
  for (const char *text : {"00010203-0405-0607-0809-0a0b0c0d0e0f", "00010203-0405-0607-0809-0A0B0C0D0E0F"}) {
    // Starting from nil rather than from the expected value, the equality below shows that the
    // parse really wrote the result.
    uuid_u id = nil_uuid();
    EXPECT_TRUE(parse_uuid(text, &id)) << text;
    EXPECT_EQ(counting_uuid(), id) << text;
    EXPECT_EQ(counting_uuid(), parse_uuid(std::string(text)));
  }
  // The fixed text has a zero as the high digit of each byte; random identifiers put other digits
  // there as well.
  for (int i = 0; i < 20; ++i) {
    const uuid_u id = generate_uuid();
    EXPECT_EQ(id, parse_uuid(uuid_to_str(id)));
  }
}

// Both forms of parse_uuid have to refuse the same texts: the one with an output pointer returns
// false, the one that returns the identifier throws.
TEST(UuidTest, RefusesEveryOtherText) {
  const std::string good = "00010203-0405-0607-0809-0a0b0c0d0e0f";
  const std::vector<std::string> bad = {
      "",
      "000102030-405-0607-0809-0a0b0c0d0e0f",   // first dash one place late
      "0001020-30405-0607-0809-0a0b0c0d0e0f",   // first dash one place early
      "000102030405060708090a0b0c0d0e0f",       // no dashes
      "0001020g-0405-0607-0809-0a0b0c0d0e0f",   // not a hex digit
      "00010203-0405-0607-0809-0a0b0c0d0e0",    // one digit short
      "00010203-0405-0607-0809-0a0b0c0d0e0f0",  // one digit too many
      "00010203-0405-0607-0809-0a0b0c0d0e0f ",
      " 0010203-0405-0607-0809-0a0b0c0d0e0f",
      "00010203-0405-0607-0809+0a0b0c0d0e0f",
      "00010203-0405-0607-0809-0a0b0c0d0e0x",
      "00010203-0405-0607-0809--a0b0c0d0e0f",
      "{0010203-0405-0607-0809-0a0b0c0d0e0}",
      std::string("00010203-0405-0607-0809-0a0b0c0d0e0") + '\0',
  };
  for (const std::string &text : bad) {
    uuid_u id;
    EXPECT_FALSE(parse_uuid(text, &id)) << text;
    try {
      parse_uuid(text);
      // Reached only when no exception came. ADD_FAILURE records the failure without leaving the
      // loop, so the remaining texts are still tried.
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ("invalid uuid", e.what());
    }
  }
  // The unedited text is accepted, so the refusals above are due to the edits and not to something
  // common to all the texts.
  uuid_u id;
  EXPECT_TRUE(parse_uuid(good, &id));
}

TEST(UuidTest, GeneratedIdentifiersCarryVersionFourAndDiffer) {
  std::set<uuid_u> seen;
  for (int i = 0; i < 2000; ++i) {
    const uuid_u id = generate_uuid();
    // The version is the high half of byte 6, so that byte runs from 0x40 to 0x4F. The low half is
    // random and is masked out.
    EXPECT_EQ(0x40, id.data()[6] & 0xF0) << uuid_to_str(id);
    // The variant is the top two bits of byte 8, binary 10, which leaves the values 0x80 to 0xBF.
    EXPECT_EQ(0x80, id.data()[8] & 0xC0) << uuid_to_str(id);
    EXPECT_FALSE(id.is_nil());
    EXPECT_FALSE(id.is_unset());
    // The second member of the result is false when an equal identifier is already in the set.
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << uuid_to_str(id);
  }
}

// Threads that started from the same seed would draw the same sequence, and the merged set would
// hold fewer than 4 * 500 = 2000 identifiers.
TEST(UuidTest, ThreadsGenerateFromIndependentSeeds) {
  constexpr int threads = 4;
  constexpr int per_thread = 500;
  // Sized before the threads start and not resized afterwards. Each worker appends to its own
  // inner vector, so no lock is needed.
  std::vector<std::vector<uuid_u>> made(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The index is captured by value because the loop goes on changing t while the workers run.
    workers.emplace_back([&made, t] {
      for (int i = 0; i < per_thread; ++i) made[t].push_back(generate_uuid());
    });
  }
  // The vectors may be read only after the joins. Destroying a std::thread that is still joinable
  // would also end the process.
  for (std::thread &w : workers) w.join();
  std::set<uuid_u> all;
  for (const std::vector<uuid_u> &ids : made) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(static_cast<size_t>(threads * per_thread), all.size());
}

// A version 5 identifier is the SHA-1 digest of the namespace bytes followed by the name, cut to
// 16 bytes, with the version and variant bits written over it. Fixed results can therefore be
// expected, also for an empty name.
TEST(UuidTest, NameBasedIdentifiersAreVersionFiveDigests) {
  const uuid_u dns_namespace = parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  struct case_t {
    uuid_u ns;
    std::string name;
    std::string expected;
  };
  const std::vector<case_t> cases = {
      {dns_namespace, "www.example.com", "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
      {dns_namespace, "", "4ebd0208-8328-5d69-8c44-ec50939c0967"},
      {nil_uuid(), "Table_1", "bec490bf-3b2a-5082-8ca4-9ce6539f0390"},
  };
  for (const case_t &c : cases) {
    const uuid_u id = uuid_u::from_hash(c.ns, c.name);
    EXPECT_EQ(c.expected, uuid_to_str(id)) << c.name;
    EXPECT_EQ(id, uuid_u::from_hash(c.ns, c.name));
    // In the first case bytes 6 and 8 are 0x56 and 0x95, which the masks reduce to 0x50 and 0x80.
    EXPECT_EQ(0x50, id.data()[6] & 0xF0);
    EXPECT_EQ(0x80, id.data()[8] & 0xC0);
  }
  // Bytes after a zero byte in the name count too.
  EXPECT_NE(uuid_u::from_hash(nil_uuid(), std::string("a\0b", 3)), uuid_u::from_hash(nil_uuid(), "a"));
}

// Gives the bytes of one message holding the identifier, in the universal form or in that of the
// CLUSTER version, so that both can be compared with the raw bytes.
std::string serialized(const uuid_u &id, bool universal) {
  write_message_t wm;
  if (universal) {
    serialize_universal(&wm, id);
  } else {
    serialize<cluster_version_t::CLUSTER>(&wm, id);
  }
  return archive_test::message_bytes(wm);
}

TEST(UuidTest, SerializesAsItsSixteenBytesInEveryVersion) {
  const uuid_u id = counting_uuid();
  EXPECT_EQ(raw_bytes(id), serialized(id, false));
  EXPECT_EQ(raw_bytes(id), serialized(id, true));
  EXPECT_EQ(16u, serialized_size<cluster_version_t::CLUSTER>(id));

  for (int v = 2; v <= 8; ++v) {
    // The bytes are handed over in two pieces, of 5 and 11, and must still come out as one whole
    // identifier.
    scripted_read_stream_t s({raw_bytes(id).substr(0, 5), raw_bytes(id).substr(5)});
    uuid_u out;
    EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(static_cast<cluster_version_t>(v), &s, &out));
    EXPECT_EQ(id, out) << "version " << v;
  }
  scripted_read_stream_t s({raw_bytes(id)});
  uuid_u out;
  EXPECT_EQ(archive_result_t::SUCCESS, deserialize_universal(&s, &out));
  EXPECT_EQ(id, out);
}

TEST(UuidTest, ShortOrFailedReadsLeaveTheDestination) {
  const std::string bytes = raw_bytes(counting_uuid());
  struct case_t {
    std::vector<std::string> pieces;
    stream_end_t end;
    archive_result_t expected;
  };
  const std::vector<case_t> cases = {
      {{}, stream_end_t::eof, archive_result_t::SOCK_EOF},
      {{bytes.substr(0, 15)}, stream_end_t::eof, archive_result_t::SOCK_EOF},
      {{bytes.substr(0, 15)}, stream_end_t::error, archive_result_t::SOCK_ERROR},
      {{}, stream_end_t::error, archive_result_t::SOCK_ERROR},
  };
  for (const case_t &c : cases) {
    for (bool universal : {false, true}) {
      // A new stream for each form, since the first read uses up the scripted pieces.
      scripted_read_stream_t s(c.pieces, c.end);
      uuid_u out;
      const archive_result_t res =
          universal ? deserialize_universal(&s, &out) : deserialize<cluster_version_t::CLUSTER>(&s, &out);
      EXPECT_EQ(c.expected, res);
      // The destination starts out unset and must stay so. With 15 of 16 bytes received, a read
      // straight into it would leave a mixture of old and new bytes.
      EXPECT_TRUE(out.is_unset());
    }
  }
}

}  // namespace uuid_test
}  // namespace
