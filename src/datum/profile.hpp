#pragma once
// The query profiler: the events a profiled query or shard operation records (tasks, parallel splits and sampled
// repetitions), the trace that collects them, the scopes through which code records into a trace that may be
// absent, the datum that shows a finished trace to the client, and the wire form in which event logs travel inside
// shard responses.

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/time.hpp"
#include "datum/configured_limits.hpp"

namespace ql {
class datum_t;
}

namespace profile {

// The beginning of a task; made with a description alone, it takes the current ticks.
struct start_t {
  start_t();
  explicit start_t(const std::string &description);
  start_t(const std::string &description, ticks_t when);

  std::string description;
  ticks_t when;

  bool operator==(const start_t &) const = default;
};

// The beginning of a parallel split into n_parallel_jobs job logs.
struct split_t {
  split_t();
  explicit split_t(uint32_t n_parallel_jobs);

  uint32_t n_parallel_jobs;

  bool operator==(const split_t &) const = default;
};

// The summary of a sampled operation: the mean duration of its counted repetitions and their number.
struct sample_t {
  sample_t();
  sample_t(const std::string &description, ticks_t mean_duration, uint32_t n_samples);

  std::string description;
  ticks_t mean_duration;
  uint32_t n_samples;

  bool operator==(const sample_t &) const = default;
};

// The end of a task or of a parallel job; made without arguments, it takes the current ticks.
struct stop_t {
  stop_t();
  explicit stop_t(ticks_t when);

  ticks_t when;

  bool operator==(const stop_t &) const = default;
};

typedef std::variant<start_t, split_t, sample_t, stop_t> event_t;
typedef std::vector<event_t> event_log_t;

// The events of one profiled query or shard operation. While a sampler redirects it, new events go to the
// sampler's log; while a suspension is open, nothing is recorded.
class trace_t {
 public:
  trace_t();
  trace_t(const trace_t &) = delete;
  trace_t &operator=(const trace_t &) = delete;

  // The whole log as an array of nested task objects, under the default limits.
  ql::datum_t as_datum() const;

  // The log that new events go to.
  event_log_t *get_event_log();

  // Moves the trace's own log out; no redirection or suspension may be open.
  event_log_t extract_event_log();

  // The recording operations; each does nothing while a suspension is open.
  void start(std::string_view description);
  void stop();
  void start_split();
  // Closes the split_t that ends the target log with its count and appends copies of the jobs' events.
  void stop_split(uint32_t n_parallel_jobs, const event_log_t &event_log);
  void record_sample(const std::string &description, ticks_t mean_duration, uint32_t n_samples,
                     event_log_t *sampler_event_log);
  void start_sample(event_log_t *sampler_event_log);
  void stop_sample(event_log_t *sampler_event_log);

  void disable();
  void enable();
  bool disabled() const;

 private:
  event_log_t event_log;
  event_log_t *redirected_event_log_;
  unsigned int disabled_ref_count_;
};

// Times the work done while it lives as one task of the trace. Without a trace it costs no copy of the
// description.
class task_scope_t {
 public:
  task_scope_t(std::string_view description, trace_t *trace);
  task_scope_t(std::string_view description, const std::unique_ptr<trace_t> &trace);
  ~task_scope_t();
  task_scope_t(const task_scope_t &) = delete;
  task_scope_t &operator=(const task_scope_t &) = delete;

 private:
  trace_t *trace;
};

// Nothing is recorded into the trace while it lives.
class suspend_scope_t {
 public:
  explicit suspend_scope_t(trace_t *trace);
  explicit suspend_scope_t(const std::unique_ptr<trace_t> &trace);
  ~suspend_scope_t();
  suspend_scope_t(const suspend_scope_t &) = delete;
  suspend_scope_t &operator=(const suspend_scope_t &) = delete;

 private:
  trace_t *trace;
};

// A parallel split whose job logs arrive from elsewhere (the shards' responses) through give_splits.
class split_scope_t {
 public:
  explicit split_scope_t(trace_t *parent);
  explicit split_scope_t(const std::unique_ptr<trace_t> &parent);
  ~split_scope_t();
  split_scope_t(const split_scope_t &) = delete;
  split_scope_t &operator=(const split_scope_t &) = delete;

  void give_splits(uint32_t n_parallel_jobs, const event_log_t &event_log);

 private:
  trace_t *parent;
  uint32_t n_parallel_jobs;
  event_log_t event_log;
};

// Measures the repetitions of one operation and records only their mean duration and count. end_sample is called
// at the start of every repetition.
class sampler_t {
 public:
  // Without a parent trace the description is not kept.
  sampler_t(std::string_view description, trace_t *parent);
  sampler_t(std::string_view description, const std::unique_ptr<trace_t> &parent);
  ~sampler_t();
  sampler_t(const sampler_t &) = delete;
  sampler_t &operator=(const sampler_t &) = delete;

  void end_sample();

 private:
  trace_t *parent;
  event_log_t event_log;
  std::string description;
  ticks_t total_time;
  uint32_t n_samples;
};

// The entries from *begin_ up to the first stop_t at the cursor's level (or the end) as an array datum; leaves the
// cursor on that stop_t or at the end.
ql::datum_t construct_datum(event_log_t::const_iterator *begin_, event_log_t::const_iterator end,
                            const ql::configured_limits_t &limits);

// The duration of one sampled repetition: from its first event, a start_t, to its last, a stop_t; 0 when it does
// not begin with a start_t.
ticks_t sample_duration(const event_log_t &event_log);

// Writes every event to the log, for diagnostics.
void print_event_log(const event_log_t &event_log);

// The wire form of one event, the same in every version: a tag byte (1 start_t, 2 split_t, 3 sample_t, 4 stop_t)
// followed by the fields in order, strings as a varint length and the bytes, integers little-endian. An event log
// is written as a vector of them (containers/archive/stl_types.hpp): the varint count, then the events. An unknown
// tag is RANGE_ERROR.
void serialize_event(write_message_t *wm, const event_t &event);
archive_result_t deserialize_event(read_stream_t *s, event_t *event);

ARCHIVE_SAME_IN_EVERY_VERSION(event_t, serialize_event, deserialize_event)

// The value as a double, exact up to 2^53; NaN above.
double safe_to_double(uint64_t value);

}  // namespace profile
