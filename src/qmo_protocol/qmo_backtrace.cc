/*
 * Keeps a query's frames as a tree in one vector, where an id is an index and each frame points to
 * its parent. Error paths are read by walking from a frame up to the root.
 */
#include "qmo_protocol/qmo_backtrace.hpp"

#include <algorithm>
#include <utility>

#include "errors.hpp"

namespace ql {

backtrace_frames_t::backtrace_frames_t() { frames_.push_back(frame_t{backtrace_id_t::empty(), datum_t::null()}); }

// The value must not be null, because a null value marks the root and would cut paths short there.
backtrace_id_t backtrace_frames_t::new_frame(backtrace_id_t parent, datum_t value) {
  // Parents come before their children, so that every walk towards the root ends there.
  guarantee(parent.get() < frames_.size());
  frames_.push_back(frame_t{parent, std::move(value)});
  return backtrace_id_t(static_cast<uint32_t>(frames_.size() - 1));
}

// With frame 1 (parent 0, value 0) and frame 2 (parent 1, value "index"), the walk from 2 collects
// "index", then 0, and the reversal gives [0, "index"]. One dummy frame drops "index" and leaves
// [0]; more dummy frames than the path has give an empty array.
datum_t backtrace_frames_t::backtrace_datum(backtrace_id_t bt, uint32_t dummy_frames) const {
  const std::vector<frame_t> &frames = frames_;
  r_sanity_check(bt.get() < frames.size());
  std::vector<datum_t> path;
  for (const frame_t *f = &frames[bt.get()]; f->value.get_type() != datum_t::R_NULL; f = &frames[f->parent.get()]) {
    r_sanity_check(f->parent.get() < frames.size());
    if (dummy_frames > 0) {
      --dummy_frames;
    } else {
      path.push_back(f->value);
    }
  }
  std::reverse(path.begin(), path.end());
  return datum_t(std::move(path), configured_limits_t::unlimited);
}

datum_t backtrace_frames_t::datum_backtrace(const exc_t &error) const {
  return backtrace_datum(error.backtrace(), error.dummy_frames());
}

}  // namespace ql
