// Password records: the hash over a fresh salt, the object form of a users row with its iteration count rules, the
// stand-in record for missing users, and the archive form with its length checks.

#include "auth/password.hpp"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "auth/auth_test_util.hpp"
#include "base/archive/test_streams.hpp"
#include "query/datum_test_util.hpp"

namespace auth {
namespace {
namespace password_test {

using auth_test::bytes_of;
using auth_test::expect_admin_error;
using auth_test::hash_matches;
using auth_test::read_from;
using auth_test::same_bytes;
using test_support::parse_json;

// Builds password records from text, from the object form and from archive bytes, and checks
// count, salt, hash and empty flag each time. Since salts are random, the tests recompute the hash
// through hash_matches or compare against the record's own salt instead of fixed bytes. Reads
// start from a record made by generate_random, so that content left over from before would show.
TEST(PasswordTest, TextIsHashedOverAFreshSalt) {
  const password_t a("correct horse", 3);
  const password_t b("correct horse", 3);
  EXPECT_EQ(3, a.get_iteration_count());
  EXPECT_FALSE(a.is_empty());
  EXPECT_TRUE(hash_matches(a, "correct horse"));
  EXPECT_FALSE(hash_matches(a, "correct horsf"));
  EXPECT_TRUE(hash_matches(b, "correct horse"));
  // Each record draws its own salt, so setting the same text again changes the record.
  EXPECT_FALSE(a.get_salt() == b.get_salt());
  EXPECT_FALSE(a.get_hash() == b.get_hash());
  EXPECT_FALSE(a == b);

  // Emptiness is a property of the text, and the hash is still computed for it like for any other.
  const password_t empty("", 2);
  EXPECT_TRUE(empty.is_empty());
  EXPECT_TRUE(hash_matches(empty, ""));

  EXPECT_TRUE(a == a);
  const password_t copy = a;
  EXPECT_TRUE(copy == a);
}

// A login shows the default count for the empty password's old records too, with the hash of that count.
TEST(PasswordTest, LoginCountOfTheEmptyPasswordIsTheDefault) {
  // A count of 1 differs from the default, so the hash has to be computed anew at the default
  // count while the salt stays the same.
  const password_t old_empty("", 1);
  const password_t shown = old_empty.with_login_count(nullptr);
  EXPECT_EQ(password_t::default_iteration_count, shown.get_iteration_count());
  EXPECT_EQ(old_empty.get_salt(), shown.get_salt());
  EXPECT_TRUE(shown.is_empty());
  EXPECT_TRUE(hash_matches(shown, ""));

  // Nothing changes when the empty password already has the default count, or when the password is
  // not empty, whether its count is below or above the default.
  for (const password_t &unchanged : {password_t("", password_t::default_iteration_count), password_t("pw", 1),
                                      password_t("pw", 5000)}) {
    EXPECT_TRUE(unchanged.with_login_count(nullptr) == unchanged) << unchanged.get_iteration_count();
  }
}

TEST(PasswordTest, GenerateRandomIsAnAllZeroHashOverAFreshSalt) {
  const password_t a = password_t::generate_random();
  const password_t b = password_t::generate_random();
  EXPECT_EQ(4096, a.get_iteration_count());
  EXPECT_FALSE(a.is_empty());
  EXPECT_TRUE((a.get_hash() == std::array<unsigned char, 32>{}));
  // The hash is the same in both records, so the salt alone tells them apart.
  EXPECT_FALSE(a.get_salt() == b.get_salt());
}

TEST(PasswordTest, ObjectFormTakesTheTextAndTheIterationCount) {
  const password_t p(parse_json("{\"password\": \"s3cret\", \"iterations\": 7}"), nullptr);
  EXPECT_EQ(7, p.get_iteration_count());
  EXPECT_FALSE(p.is_empty());
  EXPECT_TRUE(hash_matches(p, "s3cret"));

  // A count written with a fractional part of zero is an integer.
  const password_t q(parse_json("{\"iterations\": 1.0, \"password\": \"\"}"), nullptr);
  EXPECT_EQ(1, q.get_iteration_count());
  EXPECT_TRUE(q.is_empty());
  EXPECT_TRUE(hash_matches(q, ""));

  // The ceiling itself is accepted.
  const password_t r(parse_json("{\"password\": \"pw\", \"iterations\": 1048576}"), nullptr);
  EXPECT_EQ(password_t::max_iteration_count, r.get_iteration_count());
  EXPECT_TRUE(hash_matches(r, "pw"));
}

TEST(PasswordTest, ObjectFormRefusesBadInput) {
  // Two messages share the checks of the count: this one for values that are not whole numbers
  // above zero, the next for values beyond the ceiling.
  const std::string iterations = "Expected `iterations` to be an integer greater than zero, got ";
  const std::string at_most = "Expected `iterations` to be at most 1048576, got ";
  struct case_t {
    std::string json;
    std::string message;
  };
  // The order of the checks shows in the messages. An empty object is reported for its missing
  // count, not its password, and 1048576.5 is reported as too large, not as a fraction, while 1.5
  // gets the integer message. A count of 4294967297 would turn into 1 if it were cut to 32 bits.
  // Unknown keys are named last and in sorted order, hash before salt.
  const std::vector<case_t> cases = {
      {"\"text\"", "Expected an object, got \"text\"."},
      {"null", "Expected an object, got null."},
      {"{\"password\": \"pw\"}", "Expected a field named `iterations`."},
      {"{}", "Expected a field named `iterations`."},
      {"{\"password\": \"pw\", \"iterations\": 0}", iterations + "0."},
      {"{\"password\": \"pw\", \"iterations\": -5}", iterations + "-5."},
      {"{\"password\": \"pw\", \"iterations\": 1.5}", iterations + "1.5."},
      {"{\"password\": \"pw\", \"iterations\": \"4096\"}", iterations + "\"4096\"."},
      {"{\"password\": \"pw\", \"iterations\": null}", iterations + "null."},
      // Counts above the ceiling are refused, never cut down, before anything is hashed.
      {"{\"password\": \"pw\", \"iterations\": 1048577}", at_most + "1048577."},
      {"{\"password\": \"pw\", \"iterations\": 1048576.5}", at_most + "1048576.5."},
      {"{\"password\": \"pw\", \"iterations\": 2147483647}", at_most + "2147483647."},
      {"{\"password\": \"pw\", \"iterations\": 2147483648}", at_most + "2147483648."},
      {"{\"password\": \"pw\", \"iterations\": 4294967297}", at_most + "4294967297."},
      {"{\"password\": \"pw\", \"iterations\": 1e300}", at_most + "1e300."},
      {"{\"iterations\": 2}", "Expected a field named `password`."},
      {"{\"iterations\": 2, \"password\": 5}", "Expected `password` to be a string, got 5."},
      {"{\"iterations\": 2, \"password\": null}", "Expected `password` to be a string, got null."},
      {"{\"iterations\": 2, \"password\": \"pw\", \"salt\": \"x\", \"hash\": 1}", "Unexpected key(s) `hash`, `salt`."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.json);
    expect_admin_error([&] { password_t p(parse_json(c.json), nullptr); }, c.message);
  }
}

TEST(PasswordTest, ArchiveFormIsCountSaltHashAndFlag) {
  // The count 0x0102 has two different low bytes, so the byte order shows: it is written as 02 01
  // 00 00.
  const password_t p("pw", 0x0102);
  // The lengths 0x10 and 0x20 stand before the 16 bytes of salt and the 32 of hash, which makes 4
  // + 1 + 16 + 1 + 32 + 1 = 55 bytes. Pieces with zero bytes need an explicit length to keep them.
  const std::string expected = std::string("\x02\x01\x00\x00\x10", 5) + bytes_of(p.get_salt().data(), 16) + "\x20" +
                               bytes_of(p.get_hash().data(), 32) + std::string("\x00", 1);
  const std::string bytes = archive_test::serialized(p);
  EXPECT_TRUE(same_bytes(bytes, expected));

  password_t back = password_t::generate_random();
  ASSERT_EQ(archive_result_t::SUCCESS, read_from(bytes, &back));
  EXPECT_TRUE(back == p);

  // The first round trip has the flag at 0, so this one covers a flag of 1.
  const password_t empty("", 1);
  password_t empty_back = password_t::generate_random();
  ASSERT_EQ(archive_result_t::SUCCESS, read_from(archive_test::serialized(empty), &empty_back));
  EXPECT_TRUE(empty_back.is_empty());
  EXPECT_TRUE(empty_back == empty);
}

TEST(PasswordTest, ReaderRefusesWrongLengthsBadFlagsAndShortInput) {
  // These four bytes are 0x1000 in little-endian order, the 4096 that is checked at the end.
  const std::string count("\x00\x10\x00\x00", 4);
  const std::string salt(16, 'S');
  const std::string hash(32, 'H');
  struct case_t {
    std::string name;
    std::string bytes;
    archive_result_t result;
  };
  // The wrong lengths of 15, 17 and 31 come with exactly that many bytes, so they are refused for
  // the length itself and not for a shortage. The bytes a0 00 are a longer varint for 32: the low
  // seven bits of a0 are 0x20 and the second byte adds nothing.
  const std::vector<case_t> cases = {
      {"valid", count + "\x10" + salt + "\x20" + hash + std::string("\x01", 1), archive_result_t::SUCCESS},
      {"salt length 15", count + "\x0f" + salt.substr(1) + "\x20" + hash + std::string("\x00", 1),
       archive_result_t::RANGE_ERROR},
      {"salt length 17", count + "\x11" + salt + "S\x20" + hash + std::string("\x00", 1),
       archive_result_t::RANGE_ERROR},
      {"hash length 31", count + "\x10" + salt + "\x1f" + hash.substr(1) + std::string("\x00", 1),
       archive_result_t::RANGE_ERROR},
      {"hash length 32 in two varint bytes",
       count + "\x10" + salt + std::string("\xa0\x00", 2) + hash + std::string("\x00", 1), archive_result_t::SUCCESS},
      {"flag 2", count + "\x10" + salt + "\x20" + hash + "\x02", archive_result_t::RANGE_ERROR},
      {"no flag", count + "\x10" + salt + "\x20" + hash, archive_result_t::SOCK_EOF},
      {"short hash", count + "\x10" + salt + "\x20" + hash.substr(1), archive_result_t::SOCK_EOF},
      {"short salt", count + "\x10" + salt.substr(4), archive_result_t::SOCK_EOF},
      {"short count", count.substr(0, 3), archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    password_t p = password_t::generate_random();
    EXPECT_EQ(c.result, read_from(c.bytes, &p)) << c.name;
  }

  password_t p = password_t::generate_random();
  // This relies on the valid case being the first of the list.
  ASSERT_EQ(archive_result_t::SUCCESS, read_from(cases[0].bytes, &p));
  EXPECT_EQ(4096, p.get_iteration_count());
  EXPECT_EQ(salt, bytes_of(p.get_salt().data(), 16));
  // The flag is taken from its byte as it stands; reading does not check it against the hash,
  // which is just a repeated letter here.
  EXPECT_TRUE(p.is_empty());

  // The stream breaks after 13 of the 16 salt bytes, and the reader must report the failure rather
  // than an early end.
  archive_test::failing_read_stream_t failing(count + "\x10" + salt.substr(3));
  EXPECT_EQ(archive_result_t::SOCK_ERROR, deserialize<cluster_version_t::CLUSTER>(&failing, &p));
}

}  // namespace password_test
}  // namespace
}  // namespace auth
