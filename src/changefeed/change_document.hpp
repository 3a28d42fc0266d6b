#pragma once
// The documents a changefeed hands its client: a change with "old_val" and "new_val" (and, where asked, "type" and
// the offsets), the state documents {"state": "initializing"} and {"state": "ready"}, and the names of the change
// types.

#include <stdint.h>

#include <optional>

#include "datum/datum.hpp"
#include "query/changefeed/change_val.hpp"

namespace ql {
namespace changefeed {

// The change types that include_types names: "add", "remove", "change", "initial", "uninitial", "state".
enum class change_type_t { ADD = 0, REMOVE = 1, CHANGE = 2, INITIAL = 3, UNINITIAL = 4, STATE = 5 };

struct change_document_request_t {
  // The null datum where there is none.
  datum_t old_val = datum_t::null();
  datum_t new_val = datum_t::null();
  bool discard_old = false;
  bool discard_new = false;
  bool include_type = false;
  bool include_offsets = false;
  std::optional<uint32_t> old_offset;
  std::optional<uint32_t> new_offset;
};

// The change document, or the empty datum when there is nothing to send (no side left, or both sides null).
datum_t make_change_document(const change_document_request_t &request);
// The document of a queued change, without offsets.
datum_t change_document_of(const change_val_t &change, bool discard_old, bool discard_new, bool include_type);
datum_t change_type_name(change_type_t type);
// 1 initializing, 2 ready.
datum_t make_state_document(int state);

}  // namespace changefeed
}  // namespace ql
