#include "query/qmo_backtrace.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"

namespace ql {

backtrace_frames_t::backtrace_frames_t() { frames_.push_back(frame_t{backtrace_id_t::empty(), datum_t::null()}); }

backtrace_id_t backtrace_frames_t::new_frame(backtrace_id_t parent, datum_t value) {
  // Parents come before their children, so that every walk towards the root ends there.
  guarantee(parent.get() < size());
  frames_.push_back(frame_t{parent, std::move(value)});
  return backtrace_id_t(static_cast<uint32_t>(size() - 1));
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
    return frames_[id];
  }
  const run_t &run = *(after - 1);
  if (id - run.first < run.count) {
    return frame_t{run.parent, datum_t(static_cast<double>(id - run.first))};
  }
  return frames_[id - run.ids_through];
}

datum_t backtrace_frames_t::backtrace_datum(backtrace_id_t bt, uint32_t dummy_frames) const {
  const backtrace_frames_t &frames = *this;
  r_sanity_check(bt.get() < frames.size());
  std::vector<datum_t> path;
  for (frame_t f = frame(bt); f.value.get_type() != datum_t::R_NULL; f = frame(f.parent)) {
    r_sanity_check(f.parent.get() < frames.size());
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
