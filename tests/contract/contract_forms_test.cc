// The byte forms and debug texts of contracts, acknowledgements and replica statuses: bytes laid out by hand, the
// versions that read them, and the readers' answers to cut-short and out-of-range input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/containers/printf_buffer.hpp"
#include "contract/contract_metadata.hpp"
#include "contract/contract_test_values.hpp"

namespace {
namespace contract_forms_test {

using archive_test::le64;
using archive_test::serialized;
using archive_test::uuid_bytes;
using contract_test::bytes;
using contract_test::id;
using contract_test::proxy;
using contract_test::server;
using contract_test::server_bytes;

// The bad-field, cut-short, acknowledgement and replica status reads run under this version. The
// contract round trip names its three versions itself.
constexpr cluster_version_t current = cluster_version_t::CLUSTER;

// Overload resolution picks the debug_print for T, which writes into a local buffer. Returning
// std::string copies the characters out before the buffer is destroyed.
template <class T>
std::string text(const T &value) {
  printf_buffer_t buf;
  debug_print(&buf, value);
  return buf.c_str();
}

// Replicas {A, B, proxy P}, voters {A, B}, moving to {A}; primary A handing over to B; repaired.
contract_t full_contract() {
  // Each field differs from a default contract_t, so both optionals and the nested hand_over
  // appear in the byte form. The offsets, equality changes and debug texts below depend on these
  // exact values.
  contract_t c;
  c.replicas = {server(0x10), server(0x20), proxy(0x30)};
  c.voters = {server(0x10), server(0x20)};
  c.temp_voters = std::set<server_id_t>{server(0x10)};
  c.primary = contract_t::primary_t{server(0x10), server(0x20)};
  c.emergency_repaired = true;
  return c;
}

// Sets go in server-id order: proxies first, then the greater uuid bytes first.
std::string full_contract_bytes() {
  // Each set is a count followed by 16-byte ids, and each optional is a presence byte followed by
  // its value if present. That gives 49 bytes of replicas, 33 of voters, 18 of temp_voters, 17 of
  // primary server, 17 of hand_over and 1 flag: 135 in all.
  return bytes({3}) + server_bytes(proxy(0x30)) + server_bytes(server(0x20)) + server_bytes(server(0x10)) + bytes({2}) +
         server_bytes(server(0x20)) + server_bytes(server(0x10)) + bytes({1, 1}) + server_bytes(server(0x10)) +
         bytes({1}) + server_bytes(server(0x10)) + bytes({1}) + server_bytes(server(0x20)) + bytes({1});
}

TEST(ContractFormsTest, ContractsAsLaidOutInEveryVersionThatHasThem) {
  // Five zero bytes: no replicas, no voters, temp_voters absent, primary absent, and the repaired
  // flag off.
  EXPECT_EQ(serialized(contract_t()), bytes({0, 0, 0, 0, 0}));
  EXPECT_EQ(serialized(contract_t::primary_t{proxy(0x40), std::nullopt}), server_bytes(proxy(0x40)) + bytes({0}));
  EXPECT_EQ(serialized(full_contract()), full_contract_bytes());

  for (const contract_t &c : {contract_t(), full_contract()}) {
    const std::string form = serialized(c);
    // back6 starts out filled, except for temp_voters, so its read must overwrite old content. The
    // empty contract has to clear the sets, primary and flag, and the full one has to bring
    // temp_voters back.
    contract_t back6 = full_contract(), back7, back8;
    back6.temp_voters.reset();
    ASSERT_EQ(archive_test::read_as<cluster_version_t::v2_1>(form, &back6), archive_result_t::SUCCESS);
    ASSERT_EQ(archive_test::read_as<cluster_version_t::v2_2>(form, &back7), archive_result_t::SUCCESS);
    ASSERT_EQ(archive_test::read_as<cluster_version_t::v2_3>(form, &back8), archive_result_t::SUCCESS);
    EXPECT_EQ(back6, c);
    EXPECT_EQ(back7, c);
    EXPECT_EQ(back8, c);
  }
}

TEST(ContractFormsTest, ContractReadsStopAtTheFirstBadField) {
  const std::string good = full_contract_bytes();
  // Offsets: replicas end at 49, voters at 82, temp_voters' presence byte at 82, primary's at 100, the flag last.
  struct case_t {
    const char *what;
    std::string bytes;
    archive_result_t expected;
  };
  // Works on a copy of the good bytes, so each case has a single wrong byte and everything before
  // it still reads.
  auto with_byte = [&](size_t at, int value) {
    std::string b = good;
    b[at] = static_cast<char>(value);
    return b;
  };
  // Counts go in groups of seven bits, lowest first, with the top bit meaning that more follow. So
  // 80 80 80 80 10 is 0x10 << 28 = 2^32, refused as a count rather than running out of input while
  // reading ids. A lone 0xff promises another byte that never comes, hence SOCK_EOF.
  const std::vector<case_t> cases = {
      {"temp_voters presence 2", with_byte(82, 2), archive_result_t::RANGE_ERROR},
      {"primary presence 2", with_byte(100, 2), archive_result_t::RANGE_ERROR},
      {"hand_over presence 2", with_byte(117, 2), archive_result_t::RANGE_ERROR},
      {"emergency_repaired 2", with_byte(good.size() - 1, 2), archive_result_t::RANGE_ERROR},
      {"replica count of 2^32", bytes({0x80, 0x80, 0x80, 0x80, 0x10}) + good.substr(1), archive_result_t::RANGE_ERROR},
      {"voter count past the end", good.substr(0, 49) + bytes({0xff}), archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    contract_t back;
    EXPECT_EQ(archive_test::read_as<current>(c.bytes, &back), c.expected) << c.what;
  }
  // Confirms that the three offsets really point at presence bytes. If the layout moved, with_byte
  // would damage part of an id or a count instead, and the cases above would test something else.
  ASSERT_EQ(good[82], 1);
  ASSERT_EQ(good[100], 1);
  ASSERT_EQ(good[117], 1);
  // Every proper prefix, from 0 to 134 bytes, must report the end of input and not pass for a
  // shorter valid contract.
  for (size_t n = 0; n < good.size(); ++n) {
    contract_t back;
    EXPECT_EQ(archive_test::read_as<current>(good.substr(0, n), &back), archive_result_t::SOCK_EOF) << n;
  }
}

TEST(ContractFormsTest, EqualityLooksAtEveryField) {
  const contract_t base = full_contract();
  // One copy per field, counting the primary's server and hand_over separately. A field added to
  // contract_t needs its own entry here, or an equality that ignores it would go unnoticed.
  std::vector<contract_t> changed(6, base);
  changed[0].replicas.erase(proxy(0x30));
  changed[1].voters.insert(proxy(0x30));
  changed[2].temp_voters.reset();
  changed[3].primary->hand_over.reset();
  changed[4].primary->server = proxy(0x10);  // the same uuid, but a proxy
  changed[5].emergency_repaired = false;
  for (size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], base) << i;
  EXPECT_EQ(full_contract(), base);
  // An empty set differs from an absent one.
  contract_t a, b;
  // The byte form keeps them apart too: a present empty set is 1, 0 while an absent one is a
  // single 0.
  b.temp_voters.emplace();
  EXPECT_NE(a, b);
}

branch_history_t one_branch_history() {
  branch_history_t h;
  // The key is the same id the full acknowledgements below use as their branch, so the history
  // describes the branch they name.
  h.branches[id(0x50)] = contract_test::zero_born(2);
  return h;
}

TEST(ContractFormsTest, AcksAsLaidOut) {
  const contract_ack_t bare(contract_ack_t::state_t::secondary_need_primary);
  // State 3, then version absent, branch absent and a history with no branches.
  EXPECT_EQ(serialized(bare), bytes({3, 0, 0, 0}));

  contract_ack_t full(contract_ack_t::state_t::primary_ready);
  full.version = region_map_t<version_t>(region_t::universe(), version_t(id(0x50), state_timestamp_t{9}));
  full.branch = id(0x50);
  full.branch_history = one_branch_history();
  // State 2 is primary_ready and the 1 after it marks the version as present. The version map and
  // the history come from their own serializers, so this checks the order and the presence bytes,
  // not the inner layout of those two.
  const std::string full_bytes =
      bytes({2, 1}) + serialized(*full.version) + bytes({1}) + uuid_bytes(id(0x50)) + serialized(full.branch_history);
  EXPECT_EQ(serialized(full), full_bytes);

  for (const contract_ack_t &ack : {bare, full}) {
    contract_ack_t back;
    ASSERT_EQ(archive_test::read_as<current>(serialized(ack), &back), archive_result_t::SUCCESS);
    EXPECT_EQ(back, ack);
  }
  // Every state value reads back; 6 and above (or a negative byte) are out of range.
  for (int s = 0; s <= 5; ++s) {
    contract_ack_t back;
    ASSERT_EQ(archive_test::read_as<current>(bytes({s, 0, 0, 0}), &back), archive_result_t::SUCCESS);
    EXPECT_EQ(static_cast<int>(back.state), s);
  }
  for (int s : {6, 0x7f, 0x80, 0xff}) {
    contract_ack_t back;
    EXPECT_EQ(archive_test::read_as<current>(bytes({s, 0, 0, 0}), &back), archive_result_t::RANGE_ERROR) << s;
  }
  contract_ack_t back;
  // The second byte is the version's presence and, with no version, the third is the branch's.
  // Either one accepts only 0 or 1.
  EXPECT_EQ(archive_test::read_as<current>(bytes({2, 2, 0, 0}), &back), archive_result_t::RANGE_ERROR);
  EXPECT_EQ(archive_test::read_as<current>(bytes({2, 0, 2, 0}), &back), archive_result_t::RANGE_ERROR);
  // As with contracts, each proper prefix ends in SOCK_EOF, including cuts inside the version map
  // or the history.
  for (size_t n = 0; n < full_bytes.size(); ++n) {
    EXPECT_EQ(archive_test::read_as<current>(full_bytes.substr(0, n), &back), archive_result_t::SOCK_EOF) << n;
  }
}

TEST(ContractFormsTest, ReplicaStatusesAsSixFlagBytes) {
  shard_replica_status_t s;
  EXPECT_EQ(serialized(s), bytes({0, 0, 0, 0, 0, 0}));
  s.is_secondary = true;
  s.backfilling = true;
  // is_secondary is the second byte and backfilling the fifth, so the two flags set here also pin
  // their places in the order.
  EXPECT_EQ(serialized(s), bytes({0, 1, 0, 0, 1, 0}));
  for (int flag = 0; flag < 6; ++flag) {
    // Rebuilt for each flag, so exactly one is set. A reader that mixed up two flags would still
    // have to write the same byte back, and the comparison with a default status shows that
    // equality looks at this flag.
    std::string b = bytes({0, 0, 0, 0, 0, 0});
    b[flag] = 1;
    shard_replica_status_t back;
    ASSERT_EQ(archive_test::read_as<current>(b, &back), archive_result_t::SUCCESS);
    EXPECT_EQ(serialized(back), b);
    EXPECT_NE(back, shard_replica_status_t()) << flag;
    // A flag byte must be 0 or 1. The same position is reused, so the refusal comes from this flag
    // and no other.
    b[flag] = 2;
    EXPECT_EQ(archive_test::read_as<current>(b, &back), archive_result_t::RANGE_ERROR) << flag;
  }
}

TEST(ContractFormsTest, DebugTexts) {
  const std::string a = server(0x10).print(), b = server(0x20).print(), p = proxy(0x30).print();
  EXPECT_EQ(text(contract_t()), "contract_t { replicas = #{} voters = #{} temp_voters = none primary = none }");
  // Set members print in server-id order, the proxy first and then b before a, as in the byte
  // form. The text leaves out emergency_repaired although it is true here, which is why describe
  // in contract_calc_values.hpp appends it.
  EXPECT_EQ(text(full_contract()), "contract_t { replicas = #{\n" + p + ", \n" + b + ", \n" + a + "} voters = #{\n" +
                                       b + ", \n" + a + "} temp_voters = opt{#{\n" + a +
                                       "}} primary = opt{primary_t { server = " + a + " hand_over = opt{" + b +
                                       "} }} }");
  EXPECT_EQ(text(contract_t::primary_t{proxy(0x30), std::nullopt}),
            "primary_t { server = " + p + " hand_over = none }");

  EXPECT_EQ(text(contract_ack_t(contract_ack_t::state_t::secondary_backfilling)),
            "contract_ack_t { state = secondary_backfilling version = none branch = none "
            "branch_history.size = \"0\" }");
  contract_ack_t full(contract_ack_t::state_t::primary_in_progress);
  // Hash range 0 to 16 rather than the whole universe, so the bounds in the expected text are the
  // short "0" and "16".
  full.version =
      region_map_t<version_t>(region_t(0, 16, key_range_t::universe()), version_t(id(0x50), state_timestamp_t{9}));
  full.branch = id(0x50);
  full.branch_history = one_branch_history();
  // id(0x50) sets only the first byte to 0x50 and the last to 0x0c. The history prints as its size
  // alone, so this id shows up only in the version and the branch.
  const std::string branch_text = "50000000-0000-0000-0000-00000000000c";
  EXPECT_EQ(text(full), "contract_ack_t { state = primary_in_progress version = opt{rmap{| \"\" {| \"0\" {v{" +
                            branch_text + ", st_t{\"9\"}}} \"16\" |} +inf |}} branch = opt{" + branch_text +
                            "} branch_history.size = \"1\" }");

  // Listed by numeric state value, since the loop casts each index to a state. These are the
  // values that the byte form stores, so reordering the states would change both.
  const std::vector<const char *> names = {"primary_need_branch",    "primary_in_progress",   "primary_ready",
                                           "secondary_need_primary", "secondary_backfilling", "secondary_streaming"};
  for (int s = 0; s < 6; ++s) {
    EXPECT_STREQ(contract_ack_state_name(static_cast<contract_ack_t::state_t>(s)), names[s]);
  }
}

}  // namespace contract_forms_test
}  // namespace
