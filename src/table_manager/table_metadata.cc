// Epochs and timestamps: making them, their order, and their datum form.

#include "table_manager/table_metadata.hpp"

#include <algorithm>
#include <map>

#include "base/errors.hpp"
#include "datum/datum_string.hpp"

// Builds and orders the values that decide which metadata about a table is newest. The epoch is
// compared first and the log index only within one epoch, so a new Raft group starting at index 0
// still outranks a long-lived older one. The minimum and deletion values mark the two ends of that
// order.
typedef multi_table_manager_timestamp_t::epoch_t epoch_t;

epoch_t epoch_t::make(const epoch_t &prev) {
  // Adding 1 to the largest timestamp would wrap to 0 and make the new epoch the oldest.
  guarantee(prev.timestamp != std::numeric_limits<microtime_t>::max());
  epoch_t epoch;
  // Keeps epochs rising when the clock lags: with the clock at 1000 and prev at 5000, the result
  // is 5001.
  epoch.timestamp = std::max(current_microtime(), prev.timestamp + 1);
  epoch.id = generate_uuid();
  return epoch;
}

epoch_t epoch_t::min() {
  epoch_t epoch;
  epoch.timestamp = 0;
  epoch.id = nil_uuid();
  return epoch;
}

epoch_t epoch_t::deletion() {
  epoch_t epoch;
  epoch.timestamp = std::numeric_limits<microtime_t>::max();
  epoch.id = nil_uuid();
  return epoch;
}

epoch_t epoch_t::make_for_migration(int64_t time) {
  epoch_t epoch;
  epoch.timestamp = time < 0 ? 0 : static_cast<microtime_t>(time);
  epoch.id = generate_uuid();
  return epoch;
}

bool epoch_t::supersedes(const epoch_t &other) const {
  if (timestamp != other.timestamp)
    return timestamp > other.timestamp;
  // The id breaks ties the same way on every server; equal epochs supersede neither way.
  return other.id < id;
}

ql::datum_t epoch_t::to_datum() const {
  std::map<datum_string_t, ql::datum_t> fields;
  // A double is exact only up to 2^53, so the deletion epoch's timestamp is rounded here.
  fields[datum_string_t("timestamp")] = ql::datum_t(static_cast<double>(timestamp));
  fields[datum_string_t("id")] = ql::datum_t(datum_string_t(uuid_to_str(id)));
  return ql::datum_t(std::move(fields));
}

multi_table_manager_timestamp_t multi_table_manager_timestamp_t::min() {
  multi_table_manager_timestamp_t t;
  t.epoch = epoch_t::min();
  t.log_index = 0;
  return t;
}

multi_table_manager_timestamp_t multi_table_manager_timestamp_t::deletion() {
  multi_table_manager_timestamp_t t;
  t.epoch = epoch_t::deletion();
  t.log_index = std::numeric_limits<uint64_t>::max();
  return t;
}

bool multi_table_manager_timestamp_t::supersedes(const multi_table_manager_timestamp_t &other) const {
  if (epoch.supersedes(other.epoch))
    return true;
  // Past this point the epochs are equal, so the index decides: 7 supersedes 5, but not another 7.
  if (other.epoch.supersedes(epoch))
    return false;
  return log_index > other.log_index;
}

ql::datum_t multi_table_manager_timestamp_t::to_datum() const {
  std::map<datum_string_t, ql::datum_t> fields;
  fields[datum_string_t("epoch")] = epoch.to_datum();
  fields[datum_string_t("log_index")] = ql::datum_t(static_cast<double>(log_index));
  return ql::datum_t(std::move(fields));
}
