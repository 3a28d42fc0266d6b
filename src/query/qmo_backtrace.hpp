#pragma once
// The back-trace frames of one query: every term of the query gets a frame while the query is preprocessed, naming
// its parent's frame and how it hangs off the parent (an argument position or an optional argument's name). An
// error carries the id of the frame where it happened; from it the frames rebuild the path from the root term down
// to that term, which the client is sent with the error. The frames of a run of positions 0 .. n-1 below one
// parent (the elements of a long literal array) are kept as one entry.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "datum/backtrace_id.hpp"
#include "datum/datum.hpp"
#include "datum/error.hpp"

namespace ql {

class backtrace_frames_t {
 public:
  // The table holds the root frame: parent 0 and the null datum.
  backtrace_frames_t();

  // Appends a frame below the parent for the argument position, or for the optional argument's name (copied).
  backtrace_id_t new_frame(backtrace_id_t parent, uint32_t position);
  backtrace_id_t new_frame(backtrace_id_t parent, std::string_view name);
  // Appends `count` frames below the parent for the positions 0 .. count-1, with consecutive ids; the first id.
  backtrace_id_t new_position_frames(backtrace_id_t parent, uint32_t count);

  // The path from the root term to the frame, root side first, with the innermost `dummy_frames` frames left out.
  datum_t backtrace_datum(backtrace_id_t bt, uint32_t dummy_frames) const;
  datum_t datum_backtrace(const exc_t &error) const;

  size_t size() const { return frames_.size() + run_ids_; }

 private:
  // A frame as the path shows it: its position as a number or its name as a string, the root's value null.
  struct frame_t {
    backtrace_id_t parent;
    datum_t value;
  };
  // A frame as it is kept: its name, if it has one, lies in `names_`; a query makes one for every field of its
  // literal documents, so that a datum of its own each would cost an allocation a field.
  struct kept_frame_t {
    backtrace_id_t parent;
    enum class kind_t : uint8_t { root, position, name } kind;
    // The position, or where the name lies in `names_` and its size.
    uint32_t position_or_name_at;
    uint32_t name_size;
  };
  // Frames first .. first+count-1 are the positions 0 .. count-1 below the parent; `ids_through` counts the ids
  // of this run and of every run before it.
  struct run_t {
    uint32_t first;
    uint32_t count;
    backtrace_id_t parent;
    size_t ids_through;
  };
  // The frame of an id below size().
  frame_t frame(backtrace_id_t bt) const;
  frame_t frame_of(const kept_frame_t &kept) const;
  backtrace_id_t keep(const kept_frame_t &kept);

  std::vector<kept_frame_t> frames_;
  std::string names_;
  // In id order.
  std::vector<run_t> runs_;
  size_t run_ids_ = 0;
};

}  // namespace ql
