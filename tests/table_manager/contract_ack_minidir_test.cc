// The acknowledgement minidir with its real keys and values: the update a server's writer sends the leader's reader,
// byte by byte, and the acknowledgement as the reader hands it on.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "raft/minidir_read_manager.hpp"
#include "raft/minidir_test_support.hpp"
#include "raft/minidir_write_manager.hpp"
#include "runtime/thread_pool.hpp"
#include "support/little_endian.hpp"
#include "table_manager/table_metadata.hpp"

namespace {
namespace contract_ack_minidir_test {

// Runs a minidir writer on one mailbox node against two readers on another: the real read manager,
// which must hand the acknowledgement on as a value, and a recorder, which keeps the raw message
// bodies. The readers map steers the writer to both, so one entry in the acknowledgement map is
// checked decoded and as bytes.
typedef std::pair<server_id_t, contract_id_t> ack_key_t;
typedef decltype(table_manager_bcard_t::leader_bcard_t::contract_ack_minidir_bcard) ack_bcard_t;

TEST(ContractAckMinidirTest, AnAcknowledgementReachesTheLeadersReader) {
  run_in_thread_pool(
      [] {
        minidir_test::mailbox_node_t server, leader;
        minidir_test::connect(&server, &leader);
        minidir_read_manager_t<ack_key_t, contract_ack_t> reader(&leader.mailbox);
        minidir_test::body_recorder_t recorder(&leader.mailbox);
        watchable_map_var_t<uuid_u, ack_bcard_t> readers;
        readers.set_key(generate_uuid(), reader.get_bcard());
        readers.set_key(generate_uuid(), recorder.bcard<ack_key_t, contract_ack_t>());

        uuid_u proxy_uuid = generate_uuid();
        // Byte 8 is pinned because the server id changes it: 0x80 goes in, and 0xc0, with bit 0x40
        // added, is expected in the key bytes below.
        proxy_uuid.data()[8] = 0x80;
        const ack_key_t key(server_id_t::from_proxy_uuid(proxy_uuid), generate_uuid());
        contract_ack_t ack(contract_ack_t::state_t::secondary_backfilling);
        ack.branch = generate_uuid();
        watchable_map_var_t<ack_key_t, contract_ack_t> acks;
        acks.set_key(key, ack);
        // Declared last, so it is destroyed first, while the maps and mailbox it points to still
        // exist.
        minidir_write_manager_t<uuid_u, ack_key_t, contract_ack_t> writer(&server.mailbox, &acks, &readers);

        signal_timer_t limit(cluster_test::wait_limit_ms);
        reader.get_values()->run_key_until_satisfied(
            key, [&](const contract_ack_t *got) { return got != nullptr && *got == ack; }, &limit);
        // The reader having the value says nothing about the recorder, which is sent its own
        // message; bodies[0] may be read only after this wait.
        recorder.wait_for_count(1);
        std::string key_bytes = archive_test::uuid_bytes(proxy_uuid) + archive_test::uuid_bytes(key.second);
        key_bytes[8] = static_cast<char>(0xc0);
        const std::string &body = recorder.bodies[0];
        EXPECT_EQ(archive_test::uuid_bytes(server.me().get_uuid()), body.substr(0, 16));
        // Bytes 16 to 31 are left unchecked. The zero is a char, since a "\0" literal would append
        // nothing.
        EXPECT_EQ(test_support::le64(1) + test_support::le64(0) + '\0' + '\1' + key_bytes + '\1' +
                      archive_test::serialized(ack),
                  body.substr(32));
      },
      1);
}

}  // namespace contract_ack_minidir_test
}  // namespace
