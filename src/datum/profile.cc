// The query profiler: recording into a trace, the sampling of repeated operations, the profile datum and the wire
// form of events.
#include "datum/profile.hpp"

#include <limits>
#include <map>

#include "base/archive/stl_types.hpp"
#include "base/logger.hpp"
#include "datum/datum.hpp"
#include "datum/stack_guard.hpp"

namespace profile {

// Records a query's work as a flat event log, in which nesting exists only through the order of
// start_t, split_t and stop_t, and turns that log back into a tree for the client. Scopes write to
// trace_t from their constructors and destructors, so tasks close in the reverse order of their
// opening. A sampler diverts new events into its own log and leaves just a mean and a count in the
// trace. Reading is recursive, with one cursor shared by all levels. The visitors and
// deserialize_event handle single events, for diagnostics and for the wire.
start_t::start_t() : when(0) {}

start_t::start_t(const std::string &_description) : description(_description), when(get_ticks()) {}

start_t::start_t(const std::string &_description, ticks_t _when) : description(_description), when(_when) {}

split_t::split_t() : n_parallel_jobs(0) {}

split_t::split_t(uint32_t _n_parallel_jobs) : n_parallel_jobs(_n_parallel_jobs) {}

sample_t::sample_t() : mean_duration(0), n_samples(0) {}

sample_t::sample_t(const std::string &_description, ticks_t _mean_duration, uint32_t _n_samples)
    : description(_description), mean_duration(_mean_duration), n_samples(_n_samples) {}

stop_t::stop_t() : when(get_ticks()) {}

stop_t::stop_t(ticks_t _when) : when(_when) {}

namespace {

// Durations are differences of unsigned tick counts.
uint64_t ticks_between(ticks_t from, ticks_t to) { return static_cast<uint64_t>(to) - static_cast<uint64_t>(from); }

// 2,500,000 ticks give 2.5 ms; a count above 2^53 arrives as NaN and stays NaN through the
// division.
double ticks_to_ms(uint64_t ticks) { return safe_to_double(ticks) / 1000000.0; }

}  // namespace

trace_t::trace_t() : redirected_event_log_(nullptr), disabled_ref_count_(0) {}

ql::datum_t trace_t::as_datum() const {
  // Only the trace's own log is read here, so a sampler that diverts events has to end first.
  guarantee(!redirected_event_log_);
  event_log_t::const_iterator begin = event_log.begin();
  return construct_datum(&begin, event_log.end(), ql::configured_limits_t());
}

// The redirected log is borrowed from a sampler and must outlive the redirection.
event_log_t *trace_t::get_event_log() { return redirected_event_log_ != nullptr ? redirected_event_log_ : &event_log; }

event_log_t trace_t::extract_event_log() {
  guarantee(redirected_event_log_ == 0);
  guarantee(disabled_ref_count_ == 0);
  event_log_t extracted = std::move(event_log);
  event_log.clear();
  return extracted;
}

void trace_t::start(std::string_view description) {
  if (disabled())
    return;
  // start_t copies the description before it reads the clock, since that member comes first, so
  // the copy is not counted in the task's time.
  get_event_log()->emplace_back(std::in_place_type<start_t>, std::string(description));
}

void trace_t::stop() {
  if (disabled())
    return;
  get_event_log()->emplace_back(std::in_place_type<stop_t>);
}

void trace_t::start_split() {
  if (disabled())
    return;
  // The job count stays 0 until stop_split fills it in. Nothing else may be recorded into this log
  // before then, because stop_split expects the split_t to be the last event.
  get_event_log()->emplace_back(std::in_place_type<split_t>);
}

void trace_t::stop_split(uint32_t n_parallel_jobs, const event_log_t &job_events) {
  if (disabled())
    return;
  event_log_t *target = get_event_log();
  split_t *split = target->empty() ? nullptr : std::get_if<split_t>(&target->back());
  guarantee(split != nullptr, "split");
  // The count is set before the insert, which may reallocate the log and leave `split` dangling.
  // After two jobs the log reads split_t(2), the first job's events, stop_t, the second job's
  // events, stop_t.
  split->n_parallel_jobs = n_parallel_jobs;
  target->insert(target->end(), job_events.begin(), job_events.end());
}

void trace_t::record_sample(const std::string &description, ticks_t mean_duration, uint32_t n_samples,
                            event_log_t *sampler_event_log) {
  if (disabled())
    return;
  // The redirection is lifted first; otherwise the summary would land in the sampler's own log,
  // which is about to be destroyed.
  if (redirected_event_log_ == sampler_event_log)
    redirected_event_log_ = nullptr;
  get_event_log()->emplace_back(std::in_place_type<sample_t>, description, mean_duration, n_samples);
}

void trace_t::start_sample(event_log_t *sampler_event_log) {
  // The sampler that comes first keeps the redirection. One opened inside it leaves the pointer
  // alone, its own log stays empty, and it ends without samples or a summary, while its events go
  // to the outer sampler's log.
  if (!disabled() && redirected_event_log_ == nullptr)
    redirected_event_log_ = sampler_event_log;
}

void trace_t::stop_sample(event_log_t *sampler_event_log) {
  // The comparison keeps an inner sampler from ending the redirection of an outer one.
  if (!disabled() && redirected_event_log_ == sampler_event_log)
    redirected_event_log_ = nullptr;
}

// A count rather than a flag lets suspensions nest: with two open, closing one leaves 1 and
// recording stays off.
void trace_t::disable() { ++disabled_ref_count_; }

// Must pair with an earlier disable: the count is unsigned, so going below 0 would wrap to a huge
// value and keep recording off.
void trace_t::enable() { --disabled_ref_count_; }

bool trace_t::disabled() const { return disabled_ref_count_ > 0; }

task_scope_t::task_scope_t(std::string_view description, trace_t *_trace) : trace(_trace) {
  if (trace != nullptr)
    trace->start(description);
}

task_scope_t::task_scope_t(std::string_view description, const std::unique_ptr<trace_t> &_trace)
    : task_scope_t(description, _trace.get()) {}

// Runs during exception unwinding too, so an abandoned task still gets the stop_t that
// construct_datum insists on.
task_scope_t::~task_scope_t() {
  if (trace != nullptr)
    trace->stop();
}

suspend_scope_t::suspend_scope_t(trace_t *_trace) : trace(_trace) {
  if (trace != nullptr)
    trace->disable();
}

suspend_scope_t::suspend_scope_t(const std::unique_ptr<trace_t> &_trace) : suspend_scope_t(_trace.get()) {}

suspend_scope_t::~suspend_scope_t() {
  if (trace != nullptr)
    trace->enable();
}

split_scope_t::split_scope_t(trace_t *_parent) : parent(_parent), n_parallel_jobs(0) {
  if (parent != nullptr)
    parent->start_split();
}

split_scope_t::split_scope_t(const std::unique_ptr<trace_t> &_parent) : split_scope_t(_parent.get()) {}

split_scope_t::~split_scope_t() {
  // If give_splits was never called, the split closes with 0 jobs and no events, which
  // construct_datum shows as an empty parallel_tasks array.
  if (parent != nullptr)
    parent->stop_split(n_parallel_jobs, event_log);
}

// A second call replaces the first one's jobs instead of adding to them. The log must hold the
// jobs one after another, each ended by its own stop_t, and their number must equal the count.
void split_scope_t::give_splits(uint32_t _n_parallel_jobs, const event_log_t &_event_log) {
  n_parallel_jobs = _n_parallel_jobs;
  event_log = _event_log;
}

sampler_t::sampler_t(std::string_view _description, trace_t *_parent)
    : parent(_parent),
      description(_parent != nullptr ? _description : std::string_view()),
      total_time(0),
      n_samples(0) {
  // The trace keeps the address of this member, so the sampler must stay where it was constructed.
  if (parent != nullptr)
    parent->start_sample(&event_log);
}

sampler_t::sampler_t(std::string_view _description, const std::unique_ptr<trace_t> &_parent)
    : sampler_t(_description, _parent.get()) {}

sampler_t::~sampler_t() {
  // No further repetition will close the last one, so it is counted here.
  end_sample();
  if (parent == nullptr)
    return;
  if (n_samples > 0) {
    // Integer division drops the remainder: 1000 ticks over 3 samples give 333. The branch keeps
    // the divisor above 0.
    const uint64_t mean = static_cast<uint64_t>(total_time) / n_samples;
    parent->record_sample(description, static_cast<ticks_t>(mean), n_samples, &event_log);
  } else {
    parent->stop_sample(&event_log);
  }
}

// Closes the repetition before this call. With three repetitions, the first call finds an empty
// log and counts nothing, the next two count one each, and the destructor counts the third. A
// repetition that recorded no events is not counted.
void sampler_t::end_sample() {
  if (!event_log.empty()) {
    ++n_samples;
    total_time =
        static_cast<ticks_t>(static_cast<uint64_t>(total_time) + static_cast<uint64_t>(sample_duration(event_log)));
  }
  event_log.clear();
}

namespace {

// The entries of a task or job: a profile nests as deep as the query's terms, so each level keeps off a small
// coroutine stack.
ql::datum_t construct_nested(event_log_t::const_iterator *begin_, event_log_t::const_iterator end,
                             const ql::configured_limits_t &limits) {
  return ql::call_with_enough_stack([&]() { return construct_datum(begin_, end, limits); });
}

}  // namespace

ql::datum_t construct_datum(event_log_t::const_iterator *begin_, event_log_t::const_iterator end,
                            const ql::configured_limits_t &limits) {
  std::vector<ql::datum_t> entries;
  // A stop_t met here closes the caller's task or job, so it is left for the caller to check and
  // step over.
  while (*begin_ != end && std::get_if<stop_t>(&**begin_) == nullptr) {
    if (const start_t *start = std::get_if<start_t>(&**begin_)) {
      ++*begin_;
      // For start A, start B, stop, stop, the outer call steps past A and recurses; the inner call
      // uses up B with the first stop and halts on the second, which then closes A.
      ql::datum_t sub_tasks = construct_nested(begin_, end, limits);
      const stop_t *stop = *begin_ != end ? std::get_if<stop_t>(&**begin_) : nullptr;
      guarantee(stop != nullptr, "stop");
      std::map<datum_string_t, ql::datum_t> task;
      task[datum_string_t("description")] = ql::datum_t(start->description);
      task[datum_string_t("duration(ms)")] = ql::datum_t(ticks_to_ms(ticks_between(start->when, stop->when)));
      task[datum_string_t("sub_tasks")] = std::move(sub_tasks);
      entries.push_back(ql::datum_t(std::move(task)));
      ++*begin_;
    } else if (const split_t *split = std::get_if<split_t>(&**begin_)) {
      const uint32_t n_parallel_jobs = split->n_parallel_jobs;
      ++*begin_;
      std::vector<ql::datum_t> jobs;
      // The split_t has no closing event of its own: the count alone tells where the jobs end and
      // the events of this level resume.
      for (uint32_t i = 0; i < n_parallel_jobs; ++i) {
        ql::datum_t job = construct_nested(begin_, end, limits);
        // A log that ends inside a job fails the same check as a job closed by anything but a stop_t; the report
        // keeps the check's long-standing name.
        if (*begin_ == end || !std::holds_alternative<stop_t>(**begin_))
          guarantee_failed(__FILE__, __LINE__, "boost::get<stop_t>(&**begin_)", "");
        ++*begin_;
        jobs.push_back(std::move(job));
      }
      std::map<datum_string_t, ql::datum_t> parallel;
      parallel[datum_string_t("parallel_tasks")] = ql::datum_t(std::move(jobs), limits);
      entries.push_back(ql::datum_t(std::move(parallel)));
    } else {
      // The loop condition has ruled out stop_t and the branches above the other two, so std::get
      // cannot throw here.
      const sample_t &sample = std::get<sample_t>(**begin_);
      std::map<datum_string_t, ql::datum_t> summary;
      summary[datum_string_t("description")] = ql::datum_t(sample.description);
      summary[datum_string_t("mean_duration(ms)")] =
          ql::datum_t(ticks_to_ms(static_cast<uint64_t>(sample.mean_duration)));
      summary[datum_string_t("n_samples")] = ql::datum_t(static_cast<double>(sample.n_samples));
      entries.push_back(ql::datum_t(std::move(summary)));
      ++*begin_;
    }
  }
  return ql::datum_t(std::move(entries), limits);
}

// Takes the span from first to last event, gaps included: tasks at 100 to 130 and 150 to 180 give
// 80, not 60.
ticks_t sample_duration(const event_log_t &event_log) {
  guarantee(!event_log.empty());
  const start_t *start = std::get_if<start_t>(&event_log.front());
  if (start == nullptr)
    return 0;
  const stop_t *stop = std::get_if<stop_t>(&event_log.back());
  guarantee(stop != nullptr, "stop");
  return static_cast<ticks_t>(ticks_between(start->when, stop->when));
}

namespace {

class print_visitor_t {
 public:
  void operator()(const start_t &start) const {
    log_formatted("qmo_protocol/profile", __LINE__, log_level_info, "Start: %s.\n", start.description.c_str());
  }
  void operator()(const split_t &split) const {
    log_formatted("qmo_protocol/profile", __LINE__, log_level_info, "Split: %zu.\n",
                  static_cast<size_t>(split.n_parallel_jobs));
  }
  void operator()(const sample_t &) const {
    log_formatted("qmo_protocol/profile", __LINE__, log_level_info, "Sample.");
  }
  void operator()(const stop_t &) const { log_formatted("qmo_protocol/profile", __LINE__, log_level_info, "Stop.\n"); }
};

// These values travel on the wire, so renumbering them would make existing peers misread events.
enum event_tag_t : uint8_t { START_TAG = 1, SPLIT_TAG = 2, SAMPLE_TAG = 3, STOP_TAG = 4 };

class serialize_visitor_t {
 public:
  explicit serialize_visitor_t(write_message_t *wm) : wm_(wm) {}
  void operator()(const start_t &start) const {
    serialize_universal(wm_, static_cast<uint8_t>(START_TAG));
    archive_internal::serialize_string(wm_, start.description);
    serialize_universal(wm_, start.when);
  }
  void operator()(const split_t &split) const {
    serialize_universal(wm_, static_cast<uint8_t>(SPLIT_TAG));
    serialize_universal(wm_, split.n_parallel_jobs);
  }
  void operator()(const sample_t &sample) const {
    serialize_universal(wm_, static_cast<uint8_t>(SAMPLE_TAG));
    archive_internal::serialize_string(wm_, sample.description);
    serialize_universal(wm_, sample.mean_duration);
    serialize_universal(wm_, sample.n_samples);
  }
  void operator()(const stop_t &stop) const {
    serialize_universal(wm_, static_cast<uint8_t>(STOP_TAG));
    serialize_universal(wm_, stop.when);
  }

 private:
  write_message_t *wm_;
};

}  // namespace

void print_event_log(const event_log_t &event_log) {
  for (const event_t &event : event_log) std::visit(print_visitor_t(), event);
}

void serialize_event(write_message_t *wm, const event_t &event) {
  std::visit(serialize_visitor_t(wm), event);
}

archive_result_t deserialize_event(read_stream_t *s, event_t *event) {
  uint8_t tag;
  archive_result_t res = deserialize_universal(s, &tag);
  if (res != archive_result_t::SUCCESS)
    return res;
  // Each case decodes into a local and assigns it only once every field has been read, so a
  // failure leaves the caller's event untouched.
  switch (tag) {
    case START_TAG: {
      start_t start;
      res = archive_internal::deserialize_string(s, &start.description);
      if (res == archive_result_t::SUCCESS)
        res = deserialize_universal(s, &start.when);
      if (res == archive_result_t::SUCCESS)
        *event = std::move(start);
      return res;
    }
    case SPLIT_TAG: {
      split_t split;
      res = deserialize_universal(s, &split.n_parallel_jobs);
      if (res == archive_result_t::SUCCESS)
        *event = split;
      return res;
    }
    case SAMPLE_TAG: {
      sample_t sample;
      res = archive_internal::deserialize_string(s, &sample.description);
      if (res == archive_result_t::SUCCESS)
        res = deserialize_universal(s, &sample.mean_duration);
      if (res == archive_result_t::SUCCESS)
        res = deserialize_universal(s, &sample.n_samples);
      if (res == archive_result_t::SUCCESS)
        *event = std::move(sample);
      return res;
    }
    case STOP_TAG: {
      // The explicit 0 avoids the default constructor, which would read the clock for a value that
      // is overwritten next.
      stop_t stop(0);
      res = deserialize_universal(s, &stop.when);
      if (res == archive_result_t::SUCCESS)
        *event = stop;
      return res;
    }
    default:
      return archive_result_t::RANGE_ERROR;
  }
}

double safe_to_double(uint64_t value) {
  // Above 2^53 neighbouring integers share a double: 2^53 + 1 would round to 2^53. NaN marks such
  // a value instead of passing off a rounded one as exact.
  return value <= (uint64_t(1) << 53) ? static_cast<double>(value) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace profile
