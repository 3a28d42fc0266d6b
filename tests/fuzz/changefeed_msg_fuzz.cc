// The messages of changefeed servers to feeds: a message read in any cluster version from 1.14 on, or a stamped
// message (server id, stamp, message) as a feed's mailbox reads it.

#include <stddef.h>
#include <stdint.h>

#include "query/changefeed/msg.hpp"
#include "support/fuzz_support.hpp"

namespace {

using ql::changefeed::msg_t;
using ql::changefeed::stamped_msg_t;

uuid_u seed_uuid(uint8_t first) {
  uuid_u id;
  for (size_t i = 0; i < uuid_u::static_size; ++i) id.data()[i] = static_cast<uint8_t>(first + i);
  return id;
}

// The first byte picks even (a message in the version of the second byte) or odd (a stamped message).
std::string versioned_seed(const msg_t &msg) { return std::string("\x00\x06", 2) + fuzz::bytes_of(msg); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  msg_t::change_t change;
  change.old_index_entries["by_a"] = {{ql::datum_t(1.0), "k1"}};
  change.new_index_entries["by_a"] = {{ql::datum_t(2.0), "k2"}};
  change.pkey = store_key_t("key");
  change.old_val = ql::datum_t("old");
  change.new_val = ql::datum_t("new");
  const msg_t start(msg_t::limit_start_t{seed_uuid(1), {{"a", {ql::datum_t(1.0), ql::datum_t("x")}}}});
  const msg_t moved(msg_t::limit_change_t{seed_uuid(2), std::string("gone"),
                                          ql::changefeed::item_t{"b", {ql::datum_t(2.0), ql::datum_t::null()}}});
  const msg_t stopped(msg_t::limit_stop_t{
      seed_uuid(3), ql::exc_t(ql::base_exc_t::OP_FAILED, "stopped", ql::backtrace_id_t::empty(), 1)});
  const stamped_msg_t stamped{seed_uuid(4), 7, msg_t(change)};
  fuzz::plant_seeds(*argc, *argv,
                    {versioned_seed(msg_t(msg_t::stop_t())), versioned_seed(msg_t(change)), versioned_seed(start),
                     versioned_seed(moved), versioned_seed(stopped), std::string("\x01") + fuzz::bytes_of(stamped)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_versioned_or_current<cluster_version_t::v1_14, cluster_version_t::v1_15, cluster_version_t::v1_16,
                                  cluster_version_t::v2_0, cluster_version_t::v2_1, cluster_version_t::v2_2,
                                  cluster_version_t::v2_3>(fuzz::types_t<msg_t>(), fuzz::types_t<stamped_msg_t>(),
                                                           data, size);
  return 0;
}
