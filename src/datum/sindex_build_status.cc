/*
 * Folds partial build reports into one and streams a report field by field, in an order that
 * writer and reader must share.
 */
#include "datum/sindex_build_status.hpp"

// A default-constructed status is no neutral start: its false ready and zero start_time would
// survive every fold.
void sindex_build_status_t::accumulate(const sindex_build_status_t &other) {
  processed += other.processed;
  total += other.total;
  ready = ready && other.ready;
  if (other.start_time < start_time) {
    start_time = other.start_time;
  }
}

void serialize_sindex_build_status(write_message_t *wm, const sindex_build_status_t &s) {
  serialize_universal(wm, s.processed);
  serialize_universal(wm, s.total);
  serialize_universal(wm, s.ready);
  serialize_universal(wm, s.outdated);
  serialize_universal(wm, s.start_time);
}

archive_result_t deserialize_sindex_build_status(read_stream_t *s, sindex_build_status_t *out) {
  // Fields are read into a local, so a failure at any of them leaves *out untouched.
  sindex_build_status_t res;
  archive_result_t r = deserialize_universal(s, &res.processed);
  if (r == archive_result_t::SUCCESS) {
    r = deserialize_universal(s, &res.total);
  }
  if (r == archive_result_t::SUCCESS) {
    r = deserialize_universal(s, &res.ready);
  }
  if (r == archive_result_t::SUCCESS) {
    r = deserialize_universal(s, &res.outdated);
  }
  if (r == archive_result_t::SUCCESS) {
    r = deserialize_universal(s, &res.start_time);
  }
  if (r == archive_result_t::SUCCESS) {
    *out = res;
  }
  return r;
}
