#pragma once
// The pieces of write results that the batched writes of a table value make themselves: the change of a document
// refused before the write, and the change list as clients of return_changes "always" see it. The batched writes are
// operations of `ql::table_t`.

#include <string>

#include "datum/datum.hpp"

namespace ql {

// {"old_val": null, "new_val": null, "error": message}.
datum_t make_error_change(const std::string &message);

// The write result with every change cut to its "old_val", "new_val" and "error", so that internal fields such as
// "fake_new_val" do not reach the client. A result without changes stays as it is.
datum_t strip_changes(const datum_t &write_result);

}  // namespace ql
