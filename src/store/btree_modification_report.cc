// The byte form of a row change.

#include "store/btree_modification_report.hpp"

#include "base/archive/stl_types.hpp"
#include "base/errors.hpp"
#include "datum/serialize_datum.hpp"

namespace {

// Turns a row change into bytes and back: the primary key, then the deleted side, then the added
// side, written and read in the same fixed order. Each side starts with a flag byte that tells the
// reader whether a document and its reference follow. The readers hand the first failing result
// straight back.
void serialize_side(write_message_t *wm, const std::pair<ql::datum_t, std::vector<char>> &side) {
  if (side.first.has()) {
    serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(0));
    datum_serialize(wm, side.first, datum_serialization_check_t::REUSE_BUFFERS);
    serialize<cluster_version_t::CLUSTER>(wm, side.second);
  } else {
    // The flag 1 form has no room for a reference, so one left here would be lost without notice.
    guarantee(side.second.empty(), "a reference without its document");
    serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(1));
  }
}

archive_result_t deserialize_side(read_stream_t *s, std::pair<ql::datum_t, std::vector<char>> *side) {
  uint8_t flag;
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &flag);
  if (res != archive_result_t::SUCCESS)
    return res;
  // Both members are reset because the caller's report may still hold an earlier change.
  if (flag != 0) {
    side->first = ql::datum_t();
    side->second.clear();
    return archive_result_t::SUCCESS;
  }
  res = datum_deserialize(s, &side->first);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<cluster_version_t::CLUSTER>(s, &side->second);
}

}  // namespace

void serialize_modification_report(write_message_t *wm, const qmo_modification_report_t &report) {
  serialize<cluster_version_t::CLUSTER>(wm, report.primary_key);
  serialize_side(wm, report.info.deleted);
  serialize_side(wm, report.info.added);
}

archive_result_t deserialize_modification_report(read_stream_t *s, qmo_modification_report_t *report) {
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &report->primary_key);
  if (res != archive_result_t::SUCCESS)
    return res;
  // A failure from here on leaves the report partly overwritten, with the key already replaced.
  res = deserialize_side(s, &report->info.deleted);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_side(s, &report->info.added);
}
