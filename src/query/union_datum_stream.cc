// Unions read concurrently: child reads in coroutines, batches queued as they arrive.
#include "query/union_datum_stream.hpp"

#include <string>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "runtime/coroutines.hpp"

namespace ql {

namespace {

// Non-changefeed children read at the same time, at most.
constexpr size_t max_concurrent_reads = 32;

const signal_t *drain_signal_of(auto_drainer_t *drainer) { return auto_drainer_t::lock_t(drainer).get_drain_signal(); }

}  // namespace

union_datum_stream_t::union_datum_stream_t(env_t *env, std::vector<counted_t<datum_stream_t>> &&streams,
                                           backtrace_id_t bt, size_t ready_states_expected)
    : datum_stream_t(bt),
      ready_states_expected_(ready_states_expected),
      reader_pool_(max_concurrent_reads, &read_requests_, &read_request_caller_) {
  for (const counted_t<datum_stream_t> &stream : streams) {
    union_type_ = union_of(union_type_, stream->cfeed_type());
    infinite_ = infinite_ || stream->is_infinite();
  }
  if (env->trace != nullptr) {
    coro_trace_ = std::make_unique<profile::trace_t>();
    coro_trace_suspension_ = std::make_unique<profile::suspend_scope_t>(coro_trace_.get());
  }
  // A child read can go on after the call that launched it has returned, so it runs in an
  // environment of the union's own, stopped by the drain signal instead of that caller's
  // interruptor.
  coro_env_ =
      std::make_unique<env_t>(env->get_query_context(), env->return_empty_normal_batches, drain_signal_of(&drainer_),
                              portable_env_t(env->global_optargs, env->user_context), coro_trace_.get());
  for (counted_t<datum_stream_t> &stream : streams) {
    auto child = std::make_unique<union_child_t>();
    child->stream = std::move(stream);
    child->parent = this;
    // A child exhausted from the start is never read, so nothing would ever take it off the count,
    // and the union would wait for an end that does not come.
    if (!child->stream->is_exhausted())
      ++active_;
    children_.push_back(std::move(child));
  }
}

// Draining has to finish while the members still exist, because the running reads use the
// children, the queue and the environment.
union_datum_stream_t::~union_datum_stream_t() { drainer_.drain(); }

std::vector<changefeed::changespec_t> union_datum_stream_t::changespecs() {
  std::vector<changefeed::changespec_t> specs;
  for (const std::unique_ptr<union_child_t> &child : children_) {
    for (changefeed::changespec_t &spec : child->stream->changespecs()) specs.push_back(std::move(spec));
  }
  return specs;
}

void union_datum_stream_t::add_transformation(const transform_spec_t &transform, backtrace_id_t bt) {
  for (const std::unique_ptr<union_child_t> &child : children_) child->stream->add_transformation(transform, bt);
  set_backtrace(bt);
}

bool union_datum_stream_t::is_array() const {
  for (const std::unique_ptr<union_child_t> &child : children_) {
    if (!child->stream->is_array())
      return false;
  }
  // A union without children also counts as an array.
  return true;
}

datum_t union_datum_stream_t::as_array(env_t *env) { return is_array() ? read_whole_array(env) : datum_t(); }

void union_datum_stream_t::accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) {
  for (const std::unique_ptr<union_child_t> &child : children_) child->stream->accumulate(env, acc, terminal);
}

void union_datum_stream_t::accumulate_all(env_t *env, eager_acc_t *acc) {
  for (const std::unique_ptr<union_child_t> &child : children_) child->stream->accumulate_all(env, acc);
}

void union_datum_stream_t::launch_read(union_child_t *child) {
  if (child->stream->is_exhausted() || child->running)
    return;
  // Set when the read is requested, not when it starts, so a child still waiting for a place in
  // the pool is not queued a second time.
  child->running = true;
  // The closures carry copies of this lock, so draining also waits for reads that have not begun.
  auto_drainer_t::lock_t lock(&drainer_);
  // A changefeed may wait for a change without end. In the pool, 32 such reads would take up every
  // place and the table children would never be read.
  if (child->stream->cfeed_type() == feed_type_t::not_feed) {
    read_requests_.push([this, child, lock]() { read_child(child, lock); });
  } else {
    coro_t::spawn_sometime([this, child, lock]() { read_child(child, lock); });
  }
}

void union_datum_stream_t::read_child(union_child_t *child, auto_drainer_t::lock_t) {
  try {
    r_sanity_check(coro_batchspec_.has_value());
    // The stored limits are shared by all children, so the batch type is changed on a copy. Only a
    // child's first read may be NORMAL_FIRST; its later ones become NORMAL.
    batchspec_t bs = *coro_batchspec_;
    if (bs.get_batch_type() == batch_type_t::NORMAL_FIRST && !child->first_read)
      bs = bs.with_batch_type(batch_type_t::NORMAL);
    child->first_read = false;
    std::vector<datum_t> batch = child->stream->next_batch(coro_env_.get(), bs);
    // From a table or an array an empty batch just marks the end and is not queued. A changefeed
    // may return one and go on, so that batch is queued like any other.
    if (batch.empty() && child->stream->cfeed_type() == feed_type_t::not_feed) {
      r_sanity_check(child->stream->is_exhausted());
    } else {
      r_sanity_check(batch.size() != 0 ||
                     (coro_env_->return_empty_normal_batches == return_empty_normal_batches_t::YES) ||
                     (bs.get_batch_type() == batch_type_t::NORMAL_FIRST));
      queue_.push_back(std::move(batch));
      if (!data_available_->is_pulsed())
        data_available_->pulse();
    }
  } catch (const interrupted_exc_t &) {
    // The union is going away; its reads end quietly.
  } catch (...) {
    // Several children can fail in turn; the promise takes one value, so the later errors are
    // dropped.
    if (!child_error_.is_pulsed())
      child_error_.pulse(std::current_exception());
  }
  // This is reached after a failed read too. When the last child ends without a batch, nothing was
  // queued, so the waiting reader is woken here to find that no child is active.
  if (child->stream->is_exhausted()) {
    --active_;
    if (active_ == 0 && data_available_ != nullptr && !data_available_->is_pulsed())
      data_available_->pulse();
  }
  child->running = false;
}

std::vector<datum_t> union_datum_stream_t::filter_states(std::vector<datum_t> &&batch) {
  if (ready_states_expected_ == 0)
    return std::move(batch);
  std::vector<datum_t> kept;
  for (datum_t &d : batch) {
    // Elements that are not objects, or that have no `state` field, are ordinary data and are
    // kept.
    const datum_t state = d.get_type() == datum_t::R_OBJECT ? d.get_field("state", NOTHROW) : datum_t();
    if (!state.has()) {
      kept.push_back(std::move(d));
    } else if (state.get_type() == datum_t::R_STR && state.as_str() == "initializing") {
      if (!init_state_sent_) {
        init_state_sent_ = true;
        kept.push_back(std::move(d));
      }
    } else if (state.get_type() == datum_t::R_STR && state.as_str() == "ready") {
      // With 3 expected, the count goes 2, 1, 0: the first two documents are dropped and the third
      // is kept. Later batches then pass through unfiltered.
      if (--ready_states_expected_ == 0)
        kept.push_back(std::move(d));
    } else {
      const std::string text = state.get_type() == datum_t::R_STR ? state.as_str().to_std() : state.trunc_print();
      rfail_target(this, base_exc_t::INTERNAL, "Unrecognized state string `%s`.", text.c_str());
    }
  }
  return kept;
}

std::vector<datum_t> union_datum_stream_t::next_batch_impl(env_t *env, const batchspec_t &batchspec) {
  auto_drainer_t::lock_t lock(&drainer_);
  wait_any_t interruptor(lock.get_drain_signal(), child_error_.get_ready_signal());
  if (env->interruptor != nullptr)
    interruptor.add(env->interruptor);
  for (;;) {
    while (queue_.empty()) {
      try {
        std::exception_ptr error;
        if (child_error_.try_get_value(&error))
          std::rethrow_exception(error);
        if (active_ == 0) {
          all_exhausted_ = true;
          return std::vector<datum_t>();
        }
        if (!coro_batchspec_.has_value())
          coro_batchspec_ = batchspec;
        // Each round needs a new condition, since a pulsed one stays pulsed and the wait would
        // return at once. It must exist before the launches, because the reads pulse it.
        data_available_ = std::make_unique<cond_t>();
        for (const std::unique_ptr<union_child_t> &child : children_) launch_read(child.get());
        r_sanity_check(active_ != 0 || data_available_->is_pulsed());
        wait_interruptible(data_available_.get(), &interruptor);
      } catch (...) {
        // A child's error ends the wait as a mere interruption, so the real error is looked up
        // here and raised instead. An interruption from elsewhere goes on unchanged.
        std::exception_ptr error;
        if (child_error_.try_get_value(&error))
          std::rethrow_exception(error);
        throw;
      }
    }
    r_sanity_check(queue_.size() != 0);
    std::vector<datum_t> batch = filter_states(std::move(queue_.front()));
    queue_.pop_front();
    if (batch.empty()) {
      r_sanity_check(union_type_ != feed_type_t::not_feed);
      // The filter may have removed everything. The empty batch is returned if the caller accepts
      // such batches or asked for a NORMAL_FIRST one; otherwise the loop goes on to the next
      // batch.
      if (env->return_empty_normal_batches != return_empty_normal_batches_t::YES &&
          batchspec.get_batch_type() != batch_type_t::NORMAL_FIRST)
        continue;
    }
    // Marked along with the last batch, so the caller does not have to ask again just to receive
    // an empty one.
    if (active_ == 0 && queue_.empty())
      all_exhausted_ = true;
    return batch;
  }
}

}  // namespace ql
