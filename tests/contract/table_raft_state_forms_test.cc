// The byte forms and debug text of the table's Raft state and its changes: bytes laid out by hand (with the stream
// orders that differ from the declaration orders), the versions that read them, the change tags, and the readers'
// answers to cut-short and out-of-range input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/containers/printf_buffer.hpp"
#include "contract/contract_metadata.hpp"
#include "contract/contract_test_values.hpp"
#include "contract/cpu_sharding.hpp"
#include "raft/raft_log.hpp"

namespace {
namespace table_raft_state_forms_test {

using archive_test::le64;
using archive_test::serialized;
using archive_test::uuid_bytes;
using contract_test::bytes;
using contract_test::id;
using contract_test::name;
using contract_test::server;
using contract_test::server_bytes;
using contract_test::zero_born;
using change_t = table_raft_state_t::change_t;

// Checks the serialized forms in both directions: values are written and compared with byte
// strings assembled by hand, then those bytes are read back under several cluster versions. Bad
// input is told apart by result: SOCK_EOF for input that ends early, RANGE_ERROR for values the
// reader refuses, SOCK_ERROR for a stream that fails. Later tests round-trip a persisted Raft
// state with its log, try regions at the edges of what the readers accept, and fix the debug text.
// One sample state serves both the layout test and the debug text test.
constexpr cluster_version_t current = cluster_version_t::CLUSTER;

// A server name map entry: the id, the 8-byte version, the name as a varint length and its bytes.
std::string name_entry_bytes(const server_id_t &s, uint64_t version, const std::string &text) {
  // A single length byte is a complete varint only below 128, so the names passed here must stay
  // shorter than that; "alpha" gives the byte 5.
  return server_bytes(s) + le64(version) + std::string(1, char(text.size())) + text;
}

// Only the replicas are filled in. The contract's remaining fields keep their defaults and show up
// as the four zero bytes after the server id in the expected layout.
contract_t one_replica_contract(uint8_t replica) {
  contract_t c;
  c.replicas = {server(replica)};
  return c;
}

// Each map gets one entry, so its count is the byte 1 and its place in the stream can be seen. The
// ids differ from map to map, which makes two swapped fields visible.
table_raft_state_t sample_state() {
  table_raft_state_t s;
  s.config.config.basic.name = name_string_t::guarantee_valid("t");
  s.config.config.shards.resize(1);
  s.contracts[id(0x01)] = {get_cpu_shard_region(2), one_replica_contract(0xa0)};
  s.branch_history.branches[id(0x41)] = zero_born(3);
  // Only CPU shard 2 is moved to the branch; the rest of the map keeps its default, so its domain
  // is still the whole table, as the reader requires.
  s.current_branches.update(get_cpu_shard_region(2), id(0x41));
  s.member_ids[server(0xa0)] = raft_member_id_t(id(0x71));
  s.server_names.names[server(0xa0)] = name(6, "alpha");
  return s;
}

TEST(TableRaftStateFormsTest, StateAsLaidOutWithTheHistoryBeforeTheCurrentBranches) {
  const table_raft_state_t s = sample_state();
  // The region is written as its two hash bounds, 8 little-endian bytes each, and then its key
  // range. Shard 2 therefore starts at 2 * CPU_SHARD_WIDTH and ends at 3 * CPU_SHARD_WIDTH.
  const std::string contract_entry = uuid_bytes(id(0x01)) + le64(2 * CPU_SHARD_WIDTH) + le64(3 * CPU_SHARD_WIDTH) +
                                     serialized(key_range_t::universe()) + bytes({1}) + server_bytes(server(0xa0)) +
                                     bytes({0, 0, 0, 0});
  const std::string expected = serialized(s.config) + bytes({1}) + contract_entry + serialized(s.branch_history) +
                               serialized(s.current_branches) + bytes({1}) + server_bytes(server(0xa0)) +
                               uuid_bytes(id(0x71)) + bytes({1}) + name_entry_bytes(server(0xa0), 6, "alpha");
  EXPECT_EQ(serialized(s), expected);
  // The expected string takes the history from the serializer itself, so this pins its leading
  // count byte independently.
  EXPECT_EQ(serialized(s.branch_history).substr(0, 1), bytes({1}));

  for (const table_raft_state_t &state : {table_raft_state_t(), s}) {
    const std::string form = serialized(state);
    table_raft_state_t back6 = sample_state(), back7, back8;
    // This target starts with contents of its own, including a member that neither state has. A
    // reader that added to the maps instead of replacing them would leave those entries behind and
    // fail the comparison, most plainly for the empty state.
    back6.member_ids[server(0x99)] = raft_member_id_t(id(0x99));
    ASSERT_EQ(archive_test::read_as<cluster_version_t::v2_1>(form, &back6), archive_result_t::SUCCESS);
    ASSERT_EQ(archive_test::read_as<cluster_version_t::v2_2>(form, &back7), archive_result_t::SUCCESS);
    ASSERT_EQ(archive_test::read_as<cluster_version_t::v2_3>(form, &back8), archive_result_t::SUCCESS);
    EXPECT_EQ(back6, state);
    EXPECT_EQ(back7, state);
    EXPECT_EQ(back8, state);
  }
  // Every proper prefix must end in SOCK_EOF, whichever field the cut falls in, so a reader may
  // not report success or a range error for a state that merely stopped early.
  for (size_t n = 0; n < expected.size(); ++n) {
    table_raft_state_t back;
    EXPECT_EQ(archive_test::read_as<current>(expected.substr(0, n), &back), archive_result_t::SOCK_EOF) << n;
  }
}

TEST(TableRaftStateFormsTest, ChangesAsTagAndFieldsInStreamOrder) {
  change_t::set_table_config_t set;
  set.new_config.config.basic.primary_key = "pk";
  const std::string set_bytes = bytes({1}) + serialized(set.new_config);

  // One element in each field, so that each field's place in the stream shows.
  change_t::new_contracts_t nc;
  nc.removed_contracts = {id(0x01)};
  nc.added_contracts[id(0x02)] = {get_cpu_shard_region(0), contract_t()};
  nc.branch_registrations[get_cpu_shard_region(1)] = id(0x43);
  nc.added_branches.branches[id(0x42)] = zero_born(5);
  nc.removed_branches = {id(0x41)};
  nc.removed_server_names = {server(0xb0)};
  nc.added_server_names.names[server(0xc0)] = name(2, "c");
  // The stream order is removed contracts, added contracts, removed branches, added branches,
  // registrations, removed names, added names. So branch 0x41 comes before 0x42, and 0x43 follows
  // both, although the fields are filled in another order above. The five zero bytes are a default
  // contract: an empty replica set and the same four zeros as in the state's layout.
  const std::string nc_bytes = bytes({2}) + bytes({1}) + uuid_bytes(id(0x01)) + bytes({1}) + uuid_bytes(id(0x02)) +
                               serialized(get_cpu_shard_region(0)) + bytes({0, 0, 0, 0, 0}) + bytes({1}) +
                               uuid_bytes(id(0x41)) + serialized(nc.added_branches) + bytes({1}) +
                               serialized(get_cpu_shard_region(1)) + uuid_bytes(id(0x43)) + bytes({1}) +
                               server_bytes(server(0xb0)) + bytes({1}) + name_entry_bytes(server(0xc0), 2, "c");

  change_t::new_member_ids_t nm;
  nm.removed_members = {server(0xd0)};
  nm.added_members[server(0xe0)] = raft_member_id_t(id(0x7e));
  const std::string nm_bytes = bytes({3}) + bytes({1}) + server_bytes(server(0xd0)) + bytes({1}) +
                               server_bytes(server(0xe0)) + uuid_bytes(id(0x7e));

  // The state's names go first.
  change_t::new_server_names_t nn;
  // The two maps get different servers, versions and names, so reading them in the wrong order
  // cannot pass unnoticed.
  nn.config_names.names[server(0xa0)] = name(7, "configname");
  nn.state_names.names[server(0xb0)] = name(8, "statename");
  const std::string nn_bytes = bytes({4}) + bytes({1}) + name_entry_bytes(server(0xb0), 8, "statename") + bytes({1}) +
                               name_entry_bytes(server(0xa0), 7, "configname");

  const std::vector<std::pair<change_t, std::string>> cases = {
      {change_t(set), set_bytes}, {change_t(nc), nc_bytes}, {change_t(nm), nm_bytes}, {change_t(nn), nn_bytes}};
  for (const auto &c : cases) {
    EXPECT_EQ(serialized(c.first), c.second);
    for (cluster_version_t v : {cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3}) {
      // The target already holds a member-id change, so the reader has to switch it to the kind
      // named by the tag, not just fill in a fresh value.
      change_t back(nm);
      archive_test::scripted_read_stream_t s({c.second});
      archive_result_t res = archive_result_t::SOCK_ERROR;
      // The version is a template argument of deserialize, so the loop's runtime value has to be
      // mapped to a call by hand.
      switch (v) {
        case cluster_version_t::v2_1:
          res = deserialize<cluster_version_t::v2_1>(&s, &back);
          break;
        case cluster_version_t::v2_2:
          res = deserialize<cluster_version_t::v2_2>(&s, &back);
          break;
        default:
          res = deserialize<cluster_version_t::v2_3>(&s, &back);
          break;
      }
      ASSERT_EQ(res, archive_result_t::SUCCESS);
      EXPECT_EQ(back, c.first);
    }
    // Cut short anywhere after the tag.
    for (size_t n = 1; n < c.second.size(); ++n) {
      change_t back;
      EXPECT_EQ(archive_test::read_as<current>(c.second.substr(0, n), &back), archive_result_t::SOCK_EOF) << n;
    }
  }
  // Valid tags run from 1 to 4. The list takes the neighbour on each side and two bytes with the
  // high bit set, which a signed char would turn negative. The bytes that follow are those of a
  // well-formed member-id change, so the tag alone causes the refusal.
  for (int tag : {0, 5, 0x80, 0xff}) {
    change_t back;
    EXPECT_EQ(archive_test::read_as<current>(bytes({tag}) + nm_bytes.substr(1), &back), archive_result_t::RANGE_ERROR)
        << tag;
  }
  change_t back;
  // The loop over prefixes starts at 1, so a missing tag is covered here.
  EXPECT_EQ(archive_test::read_as<current>("", &back), archive_result_t::SOCK_EOF);
  archive_test::failing_read_stream_t failing("");
  EXPECT_EQ(deserialize<current>(&failing, &back), archive_result_t::SOCK_ERROR);
  // A removal set whose count needs more than 32 bits is refused before any element is read.
  EXPECT_EQ(archive_test::read_as<current>(bytes({3, 0x80, 0x80, 0x80, 0x80, 0x10}), &back),
            archive_result_t::RANGE_ERROR);
}

TEST(TableRaftStateFormsTest, RaftLogsAndStatesOfTablesRoundTrip) {
  // What the metadata file keeps of a table: its Raft state with a log of changes.
  const table_raft_state_t initial = make_initial_table_raft_state(contract_test::one_server_config(server(0xa0)));
  raft_config_t members;
  members.voting_members.insert(initial.member_ids.at(server(0xa0)));
  raft_persistent_state_t<table_raft_state_t> ps = make_initial_raft_persistent_state(initial, members);
  change_t::new_member_ids_t nm;
  nm.added_members[server(0xb0)] = raft_member_id_t(id(0x7b));
  change_t::new_contracts_t nc;
  nc.removed_contracts.insert(initial.contracts.begin()->first);
  ps.log.entries.push_back({raft_log_entry_type_t::regular, 1, change_t(nm), std::nullopt});
  ps.log.entries.push_back({raft_log_entry_type_t::regular, 1, change_t(nc), std::nullopt});
  // The log is filled by hand, not by a member, so the term and commit index must be set to agree
  // with it: both entries are of term 1, and index 2 covers the two of them.
  ps.current_term = 1;
  ps.commit_index = 2;

  raft_persistent_state_t<table_raft_state_t> back;
  ASSERT_EQ(archive_test::read_as<current>(serialized(ps), &back), archive_result_t::SUCCESS);
  EXPECT_EQ(back, ps);
  // Entries are read in every version that has them.
  for (const auto &entry : ps.log.entries) {
    raft_log_entry_t<table_raft_state_t> e6, e7;
    ASSERT_EQ(archive_test::read_as<cluster_version_t::v2_1>(serialized(entry), &e6), archive_result_t::SUCCESS);
    ASSERT_EQ(archive_test::read_as<cluster_version_t::v2_2>(serialized(entry), &e7), archive_result_t::SUCCESS);
    EXPECT_EQ(e6, entry);
    EXPECT_EQ(e7, entry);
  }
  // Replaying the log on the snapshot gives the state the changes describe.
  table_raft_state_t replayed = back.snapshot_state;
  // The change is dereferenced unchecked because both entries were built with one; a log with
  // no-op entries would need a test first.
  for (const auto &entry : back.log.entries) replayed.apply_change(*entry.change);
  // The initial state has one contract for each of the 8 CPU shards and the log removes one,
  // leaving 7. The members are the initial server and the added one.
  EXPECT_EQ(replayed.contracts.size(), 7u);
  EXPECT_EQ(replayed.member_ids.size(), 2u);
}

// A region with any fields, as a peer may send it.
region_t raw_region(uint64_t beg, uint64_t end, const key_range_t &keys) {
  // Assigning the fields one by one on a default region lets bounds through exactly as given, even
  // out of order or past the hash space.
  region_t r;
  r.beg = beg;
  r.end = end;
  r.inner = keys;
  return r;
}

// Two rules are tested. A contract's region must be exactly one CPU shard's hash range over a
// non-empty, ordered key range. A branch registration may cover any ordered region inside the hash
// space, even an empty one.
TEST(TableRaftStateFormsTest, RegionsThatNoExecutionOrRegistrationCouldUseAreRefused) {
  const key_range_t all = key_range_t::universe();
  key_range_t inverted;
  inverted.left = store_key_t("z");
  inverted.right = key_range_t::right_bound_t(store_key_t("a"));
  // The right bound is exclusive, so a range from "k" to "k" holds no keys while its bounds are
  // still in order. Contracts refuse it and registrations accept it.
  key_range_t empty;
  empty.left = store_key_t("k");
  empty.right = key_range_t::right_bound_t(store_key_t("k"));
  struct case_t {
    const char *what;
    region_t region;
    bool sound;
  };
  // A sound hash range starts at a multiple of CPU_SHARD_WIDTH and ends one width later. The range
  // from 1 to CPU_SHARD_WIDTH + 1 has the right width but the wrong start, and the one ending at
  // CPU_SHARD_WIDTH + 5 has the right start but is too narrow.
  const std::vector<case_t> contract_cases = {
      {"CPU shard 0", get_cpu_shard_region(0), true},
      {"CPU shard 7 over some keys",
       raw_region(7 * CPU_SHARD_WIDTH, HASH_REGION_HASH_SIZE,
                  key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("m"))),
       true},
      {"the whole hash space", raw_region(0, HASH_REGION_HASH_SIZE, all), false},
      {"two CPU shards", raw_region(CPU_SHARD_WIDTH, 3 * CPU_SHARD_WIDTH, all), false},
      {"part of a CPU shard", raw_region(CPU_SHARD_WIDTH, CPU_SHARD_WIDTH + 5, all), false},
      {"a CPU shard's width off its place", raw_region(1, CPU_SHARD_WIDTH + 1, all), false},
      {"past the hash space", raw_region(HASH_REGION_HASH_SIZE, HASH_REGION_HASH_SIZE + CPU_SHARD_WIDTH, all), false},
      {"keys out of order", raw_region(0, CPU_SHARD_WIDTH, inverted), false},
      {"no keys", raw_region(0, CPU_SHARD_WIDTH, empty), false},
  };
  for (const case_t &c : contract_cases) {
    const archive_result_t expected = c.sound ? archive_result_t::SUCCESS : archive_result_t::RANGE_ERROR;
    table_raft_state_t state;
    // The same region goes through a whole state and then through a change, since contracts arrive
    // by both routes and both readers must give the same answer.
    state.contracts[id(1)] = {c.region, contract_t()};
    table_raft_state_t state_back;
    EXPECT_EQ(archive_test::read_as<current>(serialized(state), &state_back), expected) << c.what;
    change_t::new_contracts_t nc;
    nc.added_contracts[id(1)] = {c.region, contract_t()};
    change_t change_back;
    EXPECT_EQ(archive_test::read_as<current>(serialized(change_t(nc)), &change_back), expected) << c.what;
  }
  // Current branches over less than the whole table.
  for (const region_t &domain : {get_cpu_shard_region(0), region_t()}) {
    table_raft_state_t state;
    // Replaces the default map, which covers the whole table, by one with a smaller domain.
    state.current_branches = region_map_t<branch_id_t>(domain, nil_uuid());
    table_raft_state_t back;
    EXPECT_EQ(archive_test::read_as<current>(serialized(state), &back), archive_result_t::RANGE_ERROR);
  }
  const std::vector<case_t> registration_cases = {
      {"the universe", region_t::universe(), true},
      {"a few hashes over no keys", raw_region(3, 9, empty), true},
      {"the empty region", region_t(), true},
      {"past the hash space", raw_region(0, HASH_REGION_HASH_SIZE + 1, all), false},
      {"keys out of order", raw_region(0, 9, inverted), false},
  };
  for (const case_t &c : registration_cases) {
    change_t::new_contracts_t nc;
    nc.branch_registrations[c.region] = id(0x41);
    change_t back;
    EXPECT_EQ(archive_test::read_as<current>(serialized(change_t(nc)), &back),
              c.sound ? archive_result_t::SUCCESS : archive_result_t::RANGE_ERROR)
        << c.what;
    // An accepted registration must also be usable, so it is applied to a default state. No result
    // is compared; what counts is that updating the branch map with such regions, empty ones
    // included, goes through.
    if (c.sound) {
      table_raft_state_t s;
      s.apply_change(back);
    }
  }
}

TEST(TableRaftStateFormsTest, DebugText) {
  printf_buffer_t empty;
  // Even a default state prints one entry under current_branches, since the map always covers the
  // whole table: here the nil id over all hashes and keys.
  debug_print(&empty, table_raft_state_t());
  EXPECT_STREQ(empty.c_str(),
               "table_raft_state_t { config = ... contracts = {} branch_history.size = \"0\" current_branches = "
               "rmap{| \"\" {| \"0\" {00000000-0000-0000-0000-000000000000} \"9223372036854775808\" |} +inf |} "
               "member_ids = {} server_names = {} }");

  const table_raft_state_t s = sample_state();
  const std::string a = server(0xa0).print();
  // Nested values are printed into buffers of their own, so the comparison fixes the outer layout
  // and leaves their text to their own printers.
  printf_buffer_t region_text, contract_text, branches_text;
  debug_print(&region_text, get_cpu_shard_region(2));
  debug_print(&contract_text, s.contracts.begin()->second.second);
  debug_print(&branches_text, s.current_branches);
  printf_buffer_t buf;
  debug_print(&buf, s);
  // The config appears only as dots and the history only as its size, so states that differ just
  // there can print alike. Non-empty maps put a line break after the opening brace, unlike the
  // empty ones above.
  EXPECT_EQ(std::string(buf.c_str()),
            "table_raft_state_t { config = ... contracts = {\n" + uuid_to_str(id(0x01)) + " => " + region_text.c_str() +
                " => " + contract_text.c_str() + "} branch_history.size = \"1\" current_branches = rmap{" +
                branches_text.c_str() + "} member_ids = {\n" + a + " => " + uuid_to_str(id(0x71)) +
                "} server_names = {\n" + a + " => \"6\" => \"alpha\"} }");
}

}  // namespace table_raft_state_forms_test
}  // namespace
