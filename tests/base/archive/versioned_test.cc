// Choosing readers and writers by a version known only at run time, and reading stored version bytes.

#include "base/archive/versioned.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace versioned_test {

using archive_test::message_bytes;
using archive_test::scripted_read_stream_t;
using archive_test::stream_end_t;

// Remembers which version's reader read it.
struct probe_t {
  // No version is -1, so a probe that was never read cannot match an expected version.
  int read_by = -1;
  uint8_t payload = 0;
};

// Only the payload goes to the wire, as one byte; read_by says something about the reader and is
// not stored.
template <cluster_version_t W>
void serialize(write_message_t *wm, const probe_t &p) {
  serialize<W>(wm, p.payload);
}

// W is fixed at compile time, so the recorded number shows which instantiation the run-time
// dispatch picked. It is set before the payload is read and so does not depend on that read
// succeeding.
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, probe_t *p) {
  p->read_by = static_cast<int>(W);
  return deserialize<W>(s, &p->payload);
}

TEST(ArchiveVersioned, EachVersionHasItsOwnReader) {
  // Versions 2 to 8 are the accepted range. Each must reach the reader instantiated for that same
  // number, with 0x2A coming back as 42.
  for (int v = 2; v <= 8; ++v) {
    scripted_read_stream_t s({"\x2A"});
    probe_t p;
    EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(static_cast<cluster_version_t>(v), &s, &p));
    EXPECT_EQ(v, p.read_by);
    EXPECT_EQ(42, p.payload);
  }
  write_message_t wm;
  probe_t p;
  p.payload = 7;
  serialize_for_version(cluster_version_t::CLUSTER, &wm, p);
  EXPECT_EQ("\x07", message_bytes(wm));
}

TEST(ArchiveVersioned, VersionsOutsideTheAcceptedOnesAreBrokenInvariants) {
  struct case_t {
    std::function<void()> body;
    std::string message;
  };
  // 1 and 9 lie directly outside the readable range of 2 to 8. Writing is narrower than reading:
  // v2_2 has a reader, yet serializing for it is refused because only CLUSTER may be written.
  const std::vector<case_t> cases = {
      {[] {
         scripted_read_stream_t s({"\x01"});
         probe_t p;
         (void)deserialize_for_version(static_cast<cluster_version_t>(1), &s, &p);
       },
       "Unreachable code: deserialize_for_version: unsupported cluster version"},
      {[] {
         scripted_read_stream_t s({"\x01"});
         probe_t p;
         (void)deserialize_for_version(static_cast<cluster_version_t>(9), &s, &p);
       },
       "Unreachable code: deserialize_for_version: unsupported cluster version"},
      {[] {
         write_message_t wm;
         serialize_for_version(cluster_version_t::v2_2, &wm, probe_t());
       },
       "Guarantee failed: [version == cluster_version_t::CLUSTER] Attempted to serialize for a non-current version"},
  };
  for (const case_t &c : cases) {
    // The header's path is expected along with the message, so the stop has to be reported from
    // there.
    EXPECT_TRUE(test_support::stops_with(c.body, {c.message, "base/archive/versioned.hpp"})) << c.message;
  }
}

// A type of its own lets the catch below tell the handler's throw from an archive_exc_t.
struct obsolete_exc_t {};

TEST(ArchiveVersioned, StoredVersionBytes) {
  enum class outcome_t { read, obsolete, unrecognized };
  struct case_t {
    std::string bytes;
    stream_end_t end;
    outcome_t outcome;
    cluster_version_t version;  // read, or left behind by the other outcomes
  };
  // Bytes 0 and 1 go to the obsolete handler, and so does a stream that ends or fails before
  // giving a byte. Bytes from 9 up are unrecognized. In both of these outcomes the version is left
  // at CLUSTER, not at the value the caller passed in.
  const std::vector<case_t> cases = {
      {"\x02", stream_end_t::eof, outcome_t::read, cluster_version_t::v1_14},
      {"\x05", stream_end_t::eof, outcome_t::read, cluster_version_t::v2_0},
      {"\x07", stream_end_t::eof, outcome_t::read, cluster_version_t::v2_2},
      {"\x08", stream_end_t::eof, outcome_t::read, cluster_version_t::v2_3},
      {std::string("\x00", 1), stream_end_t::eof, outcome_t::obsolete, cluster_version_t::CLUSTER},
      {"\x01", stream_end_t::eof, outcome_t::obsolete, cluster_version_t::CLUSTER},
      {"", stream_end_t::eof, outcome_t::obsolete, cluster_version_t::CLUSTER},
      {"", stream_end_t::error, outcome_t::obsolete, cluster_version_t::CLUSTER},
      {"\x09", stream_end_t::eof, outcome_t::unrecognized, cluster_version_t::CLUSTER},
      {"\x7F", stream_end_t::eof, outcome_t::unrecognized, cluster_version_t::CLUSTER},
      {"\xFF", stream_end_t::eof, outcome_t::unrecognized, cluster_version_t::CLUSTER},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // An empty case gets no chunks at all, so the stream ends or fails at once. The others get
    // trailing text, which shows that exactly one byte is taken.
    scripted_read_stream_t s(c.bytes.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.bytes + "rest"},
                             c.end);
    // No row expects v1_15, so a call that leaves the version unwritten shows up.
    cluster_version_t version = cluster_version_t::v1_15;
    outcome_t outcome = outcome_t::read;
    try {
      // This expectation is evaluated only if the call returns. When it throws, a catch clause
      // replaces the preset outcome instead.
      EXPECT_EQ(archive_result_t::SUCCESS,
                deserialize_cluster_version(&s, &version, [] { throw obsolete_exc_t(); }));
    } catch (const obsolete_exc_t &) {
      outcome = outcome_t::obsolete;
    } catch (const archive_exc_t &e) {
      outcome = outcome_t::unrecognized;
      EXPECT_STREQ("Unrecognized cluster serialization version.", e.what());
    }
    EXPECT_EQ(c.outcome, outcome);
    EXPECT_EQ(c.version, version);
    // The version byte counts as consumed even when the call ended in an exception.
    EXPECT_EQ(c.bytes.size(), s.consumed());
  }

  // The handler for obsolete versions must not return. Byte 1 invokes one that does nothing, and
  // the call then stops the process instead of going on with an unusable version.
  EXPECT_TRUE(test_support::stops_with(
      [] {
        scripted_read_stream_t s({"\x01"});
        cluster_version_t version;
        (void)deserialize_cluster_version(&s, &version, [] {});
      },
      "Outdated index handling did not crash or throw."));
}

}  // namespace versioned_test
}  // namespace
