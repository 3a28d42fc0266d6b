#pragma once
// Helpers of the tests of shard read and write execution: the reads and writes they send, as the shard protocol
// builds them, and what their answers hold.

#include <string>
#include <variant>
#include <vector>

#include "datum/profile.hpp"
#include "query/datum_test_util.hpp"
#include "shard/protocol.hpp"

namespace shard_store_test {

inline store_key_t row_key(const std::string &id) { return store_key_t(ql::datum_t(datum_string_t(id)).print_primary()); }

// A row {"id": id, "v": v}.
inline ql::datum_t row(const std::string &id, double v) {
  return test_support::parse_json("{\"id\":\"" + id + "\",\"v\":" + std::to_string(v) + "}");
}

inline write_t point_write(const std::string &id, double v, bool overwrite = true,
                           ql::profile_flag_t profile = ql::profile_flag_t::DONT_PROFILE) {
  return write_t(point_write_t(row_key(id), row(id, v), overwrite), durability_choice_t::DEFAULT, profile,
                 ql::configured_limits_t());
}

inline write_t point_delete(const std::string &id) {
  return write_t(point_delete_t(row_key(id)), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                 ql::configured_limits_t());
}

inline read_t point_read(const std::string &id, ql::profile_flag_t profile = ql::profile_flag_t::DONT_PROFILE) {
  point_read_t get;
  get.key = row_key(id);
  return read_t(get, profile, read_mode_t::SINGLE);
}

// Whether the event log ends with one stop event.
inline bool ends_with_stop(const profile::event_log_t &log) {
  return !log.empty() && std::get_if<profile::stop_t>(&log.back()) != nullptr;
}

// The descriptions of the log's start and sample events, in order.
inline std::vector<std::string> event_names(const profile::event_log_t &log) {
  std::vector<std::string> out;
  for (const profile::event_t &e : log) {
    if (const auto *start = std::get_if<profile::start_t>(&e))
      out.push_back(start->description);
    if (const auto *sample = std::get_if<profile::sample_t>(&e))
      out.push_back(sample->description);
  }
  return out;
}

}  // namespace shard_store_test
