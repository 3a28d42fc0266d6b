// The query layer's small records inside shard responses and requests: profiler events and event logs, per-query
// limits, query errors with and without a position, and secondary-index build statuses.

#include <stddef.h>
#include <stdint.h>

#include "base/archive/stl_types.hpp"
#include "datum/configured_limits.hpp"
#include "datum/error.hpp"
#include "datum/error_serialization.hpp"
#include "datum/profile.hpp"
#include "datum/sindex_build_status.hpp"
#include "support/fuzz_support.hpp"

namespace {

// The archive form of the limits, which have no archive functions of their own.
struct limits_record_t {
  ql::configured_limits_t limits;
  bool operator==(const limits_record_t &) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const limits_record_t &x) {
  serialize_configured_limits(wm, x.limits);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, limits_record_t *x) {
  return deserialize_configured_limits(s, &x->limits);
}

// The value read into; errors from the data layer have no blank one.
template <class T>
T initial() {
  return T();
}
template <>
ql::datum_exc_t initial() {
  return ql::datum_exc_t(ql::base_exc_t::QUERY_LOGIC, std::string());
}

// Errors and build statuses have no equality: their round trip rests on the bytes.
template <class T>
struct by_bytes_t {
  T value = initial<T>();
};

template <cluster_version_t W, class T>
void serialize(write_message_t *wm, const by_bytes_t<T> &x) {
  serialize<W>(wm, x.value);
}
template <cluster_version_t W, class T>
archive_result_t deserialize(read_stream_t *s, by_bytes_t<T> *x) {
  return deserialize<W>(s, &x->value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const profile::event_log_t log = {profile::start_t("read", 10), profile::split_t(2), profile::stop_t(11),
                                    profile::sample_t("sample", 3, 4), profile::stop_t(12)};
  sindex_build_status_t status;
  status.processed = 5;
  status.total = 10;
  status.start_time = 99;
  fuzz::plant_seeds(
      *argc, *argv,
      {fuzz::choice_seed(0, log), fuzz::choice_seed(1, limits_record_t{ql::configured_limits_t(3, 4)}),
       fuzz::choice_seed(
           2, by_bytes_t<ql::exc_t>{ql::exc_t(ql::base_exc_t::OP_FAILED, "failed", ql::backtrace_id_t::empty(), 2)}),
       fuzz::choice_seed(3, by_bytes_t<ql::datum_exc_t>{ql::datum_exc_t(ql::base_exc_t::QUERY_LOGIC, "bad")}),
       fuzz::choice_seed(4, by_bytes_t<sindex_build_status_t>{status})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, profile::event_log_t, limits_record_t, by_bytes_t<ql::exc_t>,
                    by_bytes_t<ql::datum_exc_t>, by_bytes_t<sindex_build_status_t>>(data, size);
  return 0;
}
