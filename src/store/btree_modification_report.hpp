#pragma once
// One row change of a shard: the row's primary key, and for each side (the row that was there, the row put there)
// its document with a copy of its value reference. Index maintenance, the queues of indexes under construction and
// changefeeds all work from it; the queues keep it in its byte form:
//   primary key (length byte, bytes); deleted flag (0: a document follows, any other value: none); when 0, the
//   deleted document (binary datum form) and the deleted reference (varint count, bytes); the same for the added
//   side.

#include <utility>
#include <vector>

#include "base/archive/archive.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"

struct row_change_info_t {
  // Each side: the document (the empty datum when there is none) and a copy of its value reference (empty exactly
  // when the document is).
  std::pair<ql::datum_t, std::vector<char>> deleted;
  std::pair<ql::datum_t, std::vector<char>> added;
};

struct qmo_modification_report_t {
  qmo_modification_report_t() = default;
  explicit qmo_modification_report_t(const store_key_t &key) : primary_key(key) {}

  store_key_t primary_key;
  row_change_info_t info;
};

// Writing a report with a reference on a side that has no document is a broken invariant.
void serialize_modification_report(write_message_t *wm, const qmo_modification_report_t &report);
archive_result_t deserialize_modification_report(read_stream_t *s, qmo_modification_report_t *report);

ARCHIVE_SAME_IN_EVERY_VERSION(qmo_modification_report_t, serialize_modification_report,
                              deserialize_modification_report)
