// Reading stored version bytes.

#include "base/archive/versioned.hpp"

archive_result_t deserialize_cluster_version(read_stream_t *s, cluster_version_t *thing,
                                             const std::function<void()> &obsolete_cb) {
  *thing = cluster_version_t::CLUSTER;
  int8_t raw;
  const int64_t res = force_read(s, &raw, 1);
  // The result is tested first because raw holds no value when nothing was read; the short circuit
  // then keeps it from being looked at.
  if (res != 1 || raw == 0 || raw == 1) {
    obsolete_cb();
    // Reached only if obsolete_cb returns, so no caller continues with an unread version.
    crash("Outdated index handling did not crash or throw.");
  }
  if (raw >= static_cast<int8_t>(cluster_version_t::v1_14) && raw <= static_cast<int8_t>(cluster_version_t::v2_3)) {
    *thing = static_cast<cluster_version_t>(raw);
    return archive_result_t::SUCCESS;
  }
  throw archive_exc_t("Unrecognized cluster serialization version.");
}
