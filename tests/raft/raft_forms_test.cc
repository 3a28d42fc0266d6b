// The byte forms of Raft member ids, configurations, log entries, logs and persistent states, checked against
// bytes built by hand, and the readers' answers to cut-short, failing and out-of-range input.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "raft/raft_config.hpp"
#include "raft/raft_log.hpp"
#include "raft/raft_form_bytes.hpp"
#include "raft/test_state.hpp"
#include "base/archive/test_streams.hpp"

namespace {
namespace raft_forms_test {

using archive_test::le64;
using test_support::le32;
using archive_test::read_as;
using archive_test::serialized;
using raft_test::bytes;
using raft_test::id_bytes;
using raft_test::member;
using raft_test::reads;
using raft_test::test_state_t;

// The version for reads that are not about an older one. It is a constant because read_as and
// deserialize take the version as a template argument.
constexpr cluster_version_t current = cluster_version_t::CLUSTER;
using entry_t = raft_log_entry_t<test_state_t>;
using log_t = raft_log_t<test_state_t>;
using state_t = raft_persistent_state_t<test_state_t>;

// A set is a count followed by its ids, so a plain configuration with two empty sets is two zero
// bytes. The complex form adds a presence byte for the new configuration, which makes three.
TEST(RaftFormsTest, ConfigurationsAsLaidOut) {
  EXPECT_EQ(serialized(raft_config_t()), bytes({0, 0}));
  EXPECT_EQ(serialized(raft_complex_config_t()), bytes({0, 0, 0}));

  raft_complex_config_t one;
  one.config.voting_members.insert(member(0xa0));
  // Voter count 1, the 16 id bytes, non-voter count 0 and presence 0: 1 + 16 + 1 + 1 = 19 bytes.
  const std::string one_bytes = bytes({1}) + id_bytes(0xa0) + bytes({0, 0});
  EXPECT_EQ(serialized(one), one_bytes);
  EXPECT_EQ(one_bytes.size(), 19u);

  // Joint: the old sets, presence, the new sets; every set ascending whatever the insertion order.
  raft_complex_config_t joint;
  joint.config.voting_members = {member(0x30), member(0x10)};
  joint.config.non_voting_members = {member(0x20)};
  joint.new_config.emplace();
  joint.new_config->voting_members = {member(0xf0), member(0x01)};
  // The last 0 is the empty non-voter set of the new configuration, not another presence byte.
  const std::string joint_bytes = bytes({2}) + id_bytes(0x10) + id_bytes(0x30) + bytes({1}) + id_bytes(0x20) +
                                  bytes({1}) + bytes({2}) + id_bytes(0x01) + id_bytes(0xf0) + bytes({0});
  EXPECT_EQ(serialized(joint), joint_bytes);

  // Every version that has these types reads the same bytes to the same value.
  for (const std::string &form : {one_bytes, joint_bytes}) {
    for (cluster_version_t v : {cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3}) {
      raft_complex_config_t back;
      archive_test::scripted_read_stream_t s({form});
      ASSERT_EQ(deserialize_raft_complex_config(v, &s, &back), archive_result_t::SUCCESS);
      // Writing the value back and comparing bytes checks both sets and the presence of the new
      // configuration in one step.
      EXPECT_EQ(serialized(back), form);
    }
  }
  // Versions before Raft existed have no such form.
  raft_complex_config_t back;
  // These are bytes that the later versions just accepted, so the refusal can come from the
  // version alone.
  archive_test::scripted_read_stream_t s({one_bytes});
  EXPECT_EQ(deserialize_raft_complex_config(cluster_version_t::v2_0, &s, &back), archive_result_t::RANGE_ERROR);
}

// The target is already in use when the read starts: it has a new configuration and the voter
// 0x77, and neither may survive. The form counts three ids, 0x30, 0x10 and 0x30 again, which must
// end as a set of two.
TEST(RaftFormsTest, ReadingASetSortsAndAbsorbsRepeatsAndAPresenceZeroClearsTheNewConfig) {
  raft_complex_config_t c;
  c.new_config.emplace();
  c.config.voting_members.insert(member(0x77));  // cleared by the read
  const std::string form = bytes({3}) + id_bytes(0x30) + id_bytes(0x10) + id_bytes(0x30) + bytes({0, 0});
  ASSERT_EQ(read_as<current>(form, &c), archive_result_t::SUCCESS);
  EXPECT_EQ(c.config.voting_members, (std::set<raft_member_id_t>{member(0x10), member(0x30)}));
  EXPECT_TRUE(c.config.non_voting_members.empty());
  EXPECT_FALSE(c.is_joint_consensus());
}

TEST(RaftFormsTest, EntriesAsLaidOut) {
  entry_t noop;
  noop.type = raft_log_entry_type_t::noop;
  noop.term = 5;
  // Type 2, the term in eight little-endian bytes, then a 0 for the absent change and a 0 for the
  // absent configuration: 1 + 8 + 1 + 1 = 11 bytes.
  const std::string noop_bytes = bytes({2}) + le64(5) + bytes({0, 0});
  EXPECT_EQ(serialized(noop), noop_bytes);
  EXPECT_EQ(noop_bytes.size(), 11u);

  // The type is left at its default, which the leading 0 of the expected bytes shows to be
  // regular. The term has eight different bytes, so a swapped byte order would show, and -2
  // becomes 0xfffffffe in 32-bit two's complement.
  entry_t regular;
  regular.term = 0x0102030405060708;
  regular.change = test_state_t::change_t{-2};
  EXPECT_EQ(serialized(regular), bytes({0}) + le64(0x0102030405060708) + bytes({1}) + le32(0xfffffffe) +
                                     bytes({0}));

  entry_t config;
  config.type = raft_log_entry_type_t::config;
  config.term = 9;
  config.config.emplace().config.voting_members.insert(member(0x42));
  // After the term come no change (0), a configuration (1), one voter (1) with its id, no
  // non-voters and no new configuration.
  EXPECT_EQ(serialized(config), bytes({1}) + le64(9) + bytes({0, 1, 1}) + id_bytes(0x42) + bytes({0, 0}));

  for (const entry_t &e : {noop, regular, config}) {
    for (cluster_version_t v : {cluster_version_t::v2_1, cluster_version_t::v2_2}) {
      entry_t back;
      archive_test::scripted_read_stream_t s({serialized(e)});
      // The version is a template argument here, so the loop's runtime value has to pick between
      // two instantiations.
      const archive_result_t res = v == cluster_version_t::v2_1 ? deserialize<cluster_version_t::v2_1>(&s, &back)
                                                                 : deserialize<cluster_version_t::v2_2>(&s, &back);
      ASSERT_EQ(res, archive_result_t::SUCCESS);
      EXPECT_EQ(back, e);
    }
  }
}

// An entry is read as stored whatever parts it holds beside its type, by the reader of every version; only a log,
// which comes from another server to be applied, refuses an entry without what applying it needs.
TEST(RaftFormsTest, EntriesAreReadAsStoredWhateverTheirParts) {
  // Both parts start with their own presence byte, so a case can swap either one for a single 0
  // without touching the rest of the form.
  const std::string change = bytes({1}) + le32(3);
  const std::string configuration = bytes({1}) + bytes({1}) + id_bytes(0x42) + bytes({0, 0});
  const struct {
    const char *what;
    raft_log_entry_type_t type;
    bool has_change, has_config;
  } cases[] = {
      {"regular entry without a change", raft_log_entry_type_t::regular, false, false},
      {"regular entry with a configuration too", raft_log_entry_type_t::regular, true, true},
      {"config entry without a configuration", raft_log_entry_type_t::config, false, false},
      {"config entry with a change too", raft_log_entry_type_t::config, true, true},
      {"noop entry with a change", raft_log_entry_type_t::noop, true, false},
      {"noop entry with a configuration", raft_log_entry_type_t::noop, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The type byte is the enumerator's numeric value. The first case becomes 0, the term 4 in
    // eight bytes, then 0 and 0.
    const std::string form = bytes({static_cast<int>(c.type)}) + le64(4) + (c.has_change ? change : bytes({0})) +
                             (c.has_config ? configuration : bytes({0}));
    for (cluster_version_t v : {cluster_version_t::v2_1, cluster_version_t::v2_2, current}) {
      // An entry holding both parts before, which the read replaces.
      entry_t back;
      back.change = test_state_t::change_t{9};
      back.config.emplace();
      archive_test::scripted_read_stream_t s({form});
      const archive_result_t res = v == cluster_version_t::v2_1   ? deserialize<cluster_version_t::v2_1>(&s, &back)
                                   : v == cluster_version_t::v2_2 ? deserialize<cluster_version_t::v2_2>(&s, &back)
                                                                  : deserialize<current>(&s, &back);
      ASSERT_EQ(res, archive_result_t::SUCCESS);
      EXPECT_EQ(c.type, back.type);
      EXPECT_EQ(4u, back.term);
      EXPECT_EQ(c.has_change, back.change.has_value());
      EXPECT_EQ(c.has_config, back.config.has_value());
      // Equal bytes also prove the contents of the parts, which the has_value checks above do not
      // look at.
      EXPECT_EQ(form, serialized(back));
    }
  }
}

// The snapshot ends at index 10 and one entry follows it, so that entry has index 11, the highest
// commit index this log allows. The test below spells out these values as bytes by hand, so a
// change here needs the same change there.
state_t sample_state() {
  state_t ps;
  ps.current_term = 7;
  ps.voted_for = member(0x99);
  ps.snapshot_state.values = {4};
  ps.snapshot_config.config.voting_members.insert(member(0x99));
  ps.log.prev_index = 10;
  ps.log.prev_term = 6;
  entry_t e;
  e.term = 7;
  e.change = test_state_t::change_t{8};
  ps.log.append(e);
  ps.commit_index = 11;
  return ps;
}

TEST(RaftFormsTest, PersistentStateAsLaidOutAndReadBack) {
  const state_t ps = sample_state();
  // The order is current term, vote, snapshot values (count 1, then 4), snapshot configuration,
  // the log as previous index, previous term, entry count and entries, and last the commit index.
  const std::string form = le64(7) + id_bytes(0x99) + bytes({1}) + le32(4) + bytes({1}) + id_bytes(0x99) +
                           bytes({0, 0}) + le64(10) + le64(6) + bytes({1}) + bytes({0}) + le64(7) + bytes({1}) +
                           le32(8) + bytes({0}) + le64(11);
  EXPECT_EQ(serialized(ps), form);
  state_t back;
  ASSERT_EQ(read_as<current>(form, &back), archive_result_t::SUCCESS);
  EXPECT_EQ(back, ps);

  std::optional<state_t> absent;
  EXPECT_EQ(serialized(absent), bytes({0}));
  EXPECT_EQ(serialized(std::optional<state_t>(ps)), bytes({1}) + form);

  // Every cut short of the whole form ends the stream early; a failing stream is a read error.
  for (size_t n = 0; n < form.size(); ++n) {
    // The same object takes both reads, since only their results matter. The two streams hold the
    // same n bytes and differ in how they stop, which keeps a clean end apart from a failure.
    state_t cut;
    EXPECT_EQ(read_as<current>(form.substr(0, n), &cut), archive_result_t::SOCK_EOF) << n;
    archive_test::failing_read_stream_t failing(form.substr(0, n));
    EXPECT_EQ(deserialize<current>(&failing, &cut), archive_result_t::SOCK_ERROR) << n;
  }
}

// Bad bytes from a peer or a damaged file: each is refused without a crash or an allocation of the size it claims.
TEST(RaftFormsTest, OutOfRangeFieldsAreRangeErrors) {
  // Each byte carries seven bits, lowest first, and the high bit says that more follow. The fifth
  // byte adds 0x10 shifted by 28 bits, which is 2^32.
  const std::string huge_count = bytes({0x80, 0x80, 0x80, 0x80, 0x10});  // 2^32
  const std::string noop_prefix = bytes({2}) + le64(1);
  struct case_t {
    const char *what;
    std::function<archive_result_t()> read;
  };
  // These name instances of reads. Calling one just stores the bytes; the read itself runs in the
  // loop over the cases.
  const auto complex = reads<raft_complex_config_t>;
  const auto entry = reads<entry_t>;
  const auto log = reads<log_t>;
  const auto state = reads<state_t>;
  const std::string log_head = le64(10) + le64(6);
  const std::string state_head = le64(7) + id_bytes(0x99) + bytes({0}) + bytes({0, 0, 0});
  // The log starts after index 10 and holds one entry, so its latest index is 11. The commit index
  // is left off for each case to add: 9 falls before the snapshot and 12 past the last entry.
  const std::string one_noop_log = log_head + bytes({1}) + noop_prefix + bytes({0, 0});
  // The log count of 2^32 has no bytes after it, yet a range error is expected and not an early
  // end, so the count must be refused before any entry is read.
  const std::vector<case_t> cases = {
      {"new-config presence 2", complex(bytes({0, 0, 2, 0, 0}))},
      {"set count of 2^32", complex(huge_count + std::string(64, 'x'))},
      {"entry type 3", entry(bytes({3}) + le64(1) + bytes({0, 0}))},
      {"entry type 0x100 low byte", entry(bytes({0xff}) + le64(1) + bytes({0, 0}))},
      {"change presence 2", entry(noop_prefix + bytes({2, 0}))},
      {"config presence 2", entry(noop_prefix + bytes({0, 2}))},
      {"log entry count of 2^32", log(log_head + huge_count)},
      {"log with a regular entry without a change", log(log_head + bytes({1, 0}) + le64(1) + bytes({0, 0}))},
      {"log with a config entry without a configuration", log(log_head + bytes({1, 1}) + le64(1) + bytes({0, 0}))},
      {"commit index behind the snapshot", state(state_head + one_noop_log + le64(9))},
      {"commit index beyond the log", state(state_head + one_noop_log + le64(12))},
      {"snapshot presence of the new config 2", state(le64(7) + id_bytes(0x99) + bytes({0}) + bytes({0, 0, 2}))},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.read(), archive_result_t::RANGE_ERROR) << c.what;

  // The limits themselves read; so does a log whose entry holds more than its type carries.
  log_t with_extra;
  EXPECT_EQ(read_as<current>(log_head + bytes({1}) + noop_prefix + bytes({1}) + le32(3) + bytes({0}), &with_extra),
            archive_result_t::SUCCESS);
  state_t ps;
  // Index 10 means that nothing after the snapshot is committed, and 11 that the whole log is.
  EXPECT_EQ(read_as<current>(state_head + one_noop_log + le64(10), &ps), archive_result_t::SUCCESS);
  EXPECT_EQ(read_as<current>(state_head + one_noop_log + le64(11), &ps), archive_result_t::SUCCESS);
}

TEST(RaftFormsTest, AMemberIdIsItsUuidOrderedAscending) {
  EXPECT_EQ(serialized(member(0x42)), id_bytes(0x42));
  EXPECT_TRUE(raft_member_id_t().is_nil());
  // Compared as signed bytes, 0xff would be -1 and sort before 0x01.
  EXPECT_LT(member(0x01), member(0xff));  // bytes compare unsigned
  raft_member_id_t id;
  // One byte short of the 16 that an id takes.
  EXPECT_EQ(read_as<current>(id_bytes(0x42).substr(0, 15), &id), archive_result_t::SOCK_EOF);
}

}  // namespace raft_forms_test
}  // namespace
