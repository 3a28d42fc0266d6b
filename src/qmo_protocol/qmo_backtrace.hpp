#pragma once
// The back-trace frames of one query: every term of the query gets a frame while the query is preprocessed, naming
// its parent's frame and how it hangs off the parent (an argument position or an optional argument's name). An
// error carries the id of the frame where it happened; from it the frames rebuild the path from the root term down
// to that term, which the client is sent with the error.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "qmo_protocol/backtrace_id.hpp"
#include "qmo_protocol/datum.hpp"
#include "qmo_protocol/error.hpp"

namespace ql {

class backtrace_frames_t {
 public:
  // The table holds the root frame: parent 0 and the null datum.
  backtrace_frames_t();

  // Appends a frame below the parent; the value is the argument position as a number or the optional argument's
  // name as a string.
  backtrace_id_t new_frame(backtrace_id_t parent, datum_t value);

  // The path from the root term to the frame, root side first, with the innermost `dummy_frames` frames left out.
  datum_t backtrace_datum(backtrace_id_t bt, uint32_t dummy_frames) const;
  datum_t datum_backtrace(const exc_t &error) const;

  size_t size() const { return frames_.size(); }

 private:
  struct frame_t {
    backtrace_id_t parent;
    datum_t value;
  };
  std::vector<frame_t> frames_;
};

}  // namespace ql
