/*
 * Numbers the frames of a query's terms and, from the number an error carries, rebuilds the path
 * from the root term to the failing one. Ids are handed out in order from 0, the root, and each
 * stands for a single frame stored in frames_ or for one position inside a run. A run takes up ids
 * but no slots in frames_, so a lookup searches the runs first and then works out the slot.
 */
#include "query/qmo_backtrace.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"

namespace ql {

backtrace_frames_t::backtrace_frames_t() {
  // Room for the frames of a small query at once, where growing one at a time would allocate again and again.
  frames_.reserve(16);
  frames_.push_back(kept_frame_t{backtrace_id_t::empty(), kept_frame_t::kind_t::root, 0, 0});
}

backtrace_id_t backtrace_frames_t::keep(const kept_frame_t &kept) {
  // Parents come before their children, so that every walk towards the root ends there.
  guarantee(kept.parent.get() < size());
  frames_.push_back(kept);
  return backtrace_id_t(static_cast<uint32_t>(size() - 1));
}

backtrace_id_t backtrace_frames_t::new_frame(backtrace_id_t parent, uint32_t position) {
  return keep(kept_frame_t{parent, kept_frame_t::kind_t::position, position, 0});
}

backtrace_id_t backtrace_frames_t::new_frame(backtrace_id_t parent, std::string_view name) {
  guarantee(names_.size() + name.size() <= UINT32_MAX, "The names of a query's terms take over 4 GB.");
  const uint32_t at = static_cast<uint32_t>(names_.size());
  names_.append(name);
  return keep(kept_frame_t{parent, kept_frame_t::kind_t::name, at, static_cast<uint32_t>(name.size())});
}

backtrace_frames_t::frame_t backtrace_frames_t::frame_of(const kept_frame_t &kept) const {
  switch (kept.kind) {
    case kept_frame_t::kind_t::root:
      return frame_t{kept.parent, datum_t::null()};
    case kept_frame_t::kind_t::position:
      return frame_t{kept.parent, datum_t(static_cast<double>(kept.position_or_name_at))};
    case kept_frame_t::kind_t::name:
      return frame_t{kept.parent,
                     datum_t(datum_string_t(kept.name_size, names_.data() + kept.position_or_name_at))};
  }
  unreachable();
}

backtrace_id_t backtrace_frames_t::new_position_frames(backtrace_id_t parent, uint32_t count) {
  guarantee(parent.get() < size());
  const uint32_t first = static_cast<uint32_t>(size());
  run_ids_ += count;
  runs_.push_back(run_t{first, count, parent, run_ids_});
  return backtrace_id_t(first);
}

backtrace_frames_t::frame_t backtrace_frames_t::frame(backtrace_id_t bt) const {
  const uint32_t id = bt.get();
  // The last run that starts at or before the id.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), id,
                                [](uint32_t target, const run_t &run) { return target < run.first; });
  if (after == runs_.begin()) {
    return frame_of(frames_[id]);
  }
  const run_t &run = *(after - 1);
  if (id - run.first < run.count) {
    return frame_t{run.parent, datum_t(static_cast<double>(id - run.first))};
  }
  // The runs up to here took ids but no slots, so their count is subtracted. With the root at 0,
  // one named frame at 1 and a run of three at 2 to 4, ids_through is 3 and the next single frame,
  // id 5, lies in slot 5 - 3 = 2.
  return frame_of(frames_[id - run.ids_through]);
}

datum_t backtrace_frames_t::backtrace_datum(backtrace_id_t bt, uint32_t dummy_frames) const {
  const backtrace_frames_t &frames = *this;
  r_sanity_check(bt.get() < frames.size());
  std::vector<datum_t> path;
  // The root's null value ends the walk and stays out of the path, so the root's own backtrace is
  // an empty array.
  for (frame_t f = frame(bt); f.value.get_type() != datum_t::R_NULL; f = frame(f.parent)) {
    r_sanity_check(f.parent.get() < frames.size());
    // The walk starts at the innermost frame, so the first ones met are those to drop; a count
    // beyond the path's length leaves the path empty.
    if (dummy_frames > 0) {
      --dummy_frames;
    } else {
      path.push_back(f.value);
    }
  }
  std::reverse(path.begin(), path.end());
  return datum_t(std::move(path), configured_limits_t::unlimited);
}

datum_t backtrace_frames_t::datum_backtrace(const exc_t &error) const {
  return backtrace_datum(error.backtrace(), error.dummy_frames());
}

}  // namespace ql
