// The FIFO enforcer: issuing tokens, and the sink's pump that lets waiting exits through in issue order.

#include "core/concurrency/fifo_enforcer.hpp"

#include "base/errors.hpp"

fifo_enforcer_read_token_t fifo_enforcer_source_t::enter_read() {
  fifo_enforcer_read_token_t token(state_.timestamp);
  state_.advance_by_read(token);
  return token;
}

fifo_enforcer_write_token_t fifo_enforcer_source_t::enter_write() {
  fifo_enforcer_write_token_t token(state_.timestamp + 1, state_.num_reads);
  state_.advance_by_write(token);
  return token;
}

fifo_enforcer_sink_t::fifo_enforcer_sink_t() : in_pump_(false), pump_should_loop_(false) {}

// With a state of timestamp 5 and 2 reads, a write token (6, 3) still waits for one more read to
// finish.
fifo_enforcer_sink_t::fifo_enforcer_sink_t(const fifo_enforcer_state_t &state)
    : finished_state_(state), in_pump_(false), pump_should_loop_(false) {}

fifo_enforcer_sink_t::~fifo_enforcer_sink_t() {
  while (internal_exit_read_t *exit = waiting_readers_.pop()) exit->on_sink_destroyed();
  while (internal_exit_write_t *exit = waiting_writers_.pop()) exit->on_sink_destroyed();
}

void fifo_enforcer_sink_t::pump() {
  // Pulsing an exit can end it on the spot and lead back here. The flag turns that recursion into
  // another round of the outer loop, which then sees the advanced state.
  if (in_pump_) {
    pump_should_loop_ = true;
    return;
  }
  in_pump_ = true;
  do {
    pump_should_loop_ = false;
    // Each call takes the front reader out of the heap, so the loop moves on to the next one of
    // the same timestamp.
    while (!waiting_readers_.empty() &&
           waiting_readers_.peek()->get_token().timestamp == finished_state_.timestamp) {
      waiting_readers_.peek()->on_reached_front();
    }
    if (!waiting_writers_.empty()) {
      internal_exit_write_t *exit = waiting_writers_.peek();
      fifo_enforcer_write_token_t token = exit->get_token();
      // After write 4 and two finished reads, only token (5, 2) passes; (5, 3) waits for a read
      // that is still running or has not arrived.
      if (token.timestamp == finished_state_.timestamp + 1 &&
          token.num_preceding_reads == finished_state_.num_reads) {
        exit->on_reached_front();
      }
    }
  } while (pump_should_loop_);
  in_pump_ = false;
}

void fifo_enforcer_sink_t::finish_a_reader(fifo_enforcer_read_token_t token) {
  finished_state_.advance_by_read(token);
  pump();
}

void fifo_enforcer_sink_t::finish_a_writer(fifo_enforcer_write_token_t token) {
  // Moves the timestamp on and sets the read count to 0, which opens the turn of the reads issued
  // after this write.
  finished_state_.advance_by_write(token);
  pump();
}

fifo_enforcer_sink_t::exit_read_t::exit_read_t() : parent_(nullptr), ended_(false) {}

fifo_enforcer_sink_t::exit_read_t::exit_read_t(fifo_enforcer_sink_t *sink, fifo_enforcer_read_token_t token)
    : parent_(nullptr), ended_(false) {
  begin(sink, token);
}

fifo_enforcer_sink_t::exit_read_t::~exit_read_t() {
  if (parent_ != nullptr && !ended_) end();
}

void fifo_enforcer_sink_t::exit_read_t::begin(fifo_enforcer_sink_t *sink, fifo_enforcer_read_token_t token) {
  // end() leaves parent_ set, so an exit serves for one operation only.
  guarantee(parent_ == nullptr);
  parent_ = sink;
  // Set before the push, because the heap orders its entries by get_token().
  token_ = token;
  parent_->waiting_readers_.push(this);
  parent_->pump();
}

void fifo_enforcer_sink_t::exit_read_t::end() {
  guarantee(parent_ != nullptr && !ended_);
  // Pulsed means already out of the heap, so only the count is left to update.
  if (is_pulsed()) {
    parent_->finish_a_reader(token_);
  } else {
    // Ends before its turn: a stand-in keeps its place and counts it as finished when the turn comes.
    class dummy_exit_read_t : public internal_exit_read_t {
     public:
      dummy_exit_read_t(fifo_enforcer_sink_t *sink, fifo_enforcer_read_token_t token) : sink_(sink), token_(token) {}
      fifo_enforcer_read_token_t get_token() const override { return token_; }
      void on_reached_front() override {
        // Out of the heap before it is deleted; the finish is noted by the running pump, which
        // goes round again.
        sink_->waiting_readers_.remove(this);
        sink_->finish_a_reader(token_);
        delete this;
      }
      void on_sink_destroyed() override { delete this; }

     private:
      fifo_enforcer_sink_t *sink_;
      fifo_enforcer_read_token_t token_;
    };
    parent_->waiting_readers_.swap_in_place(this, new dummy_exit_read_t(parent_, token_));
  }
  ended_ = true;
}

void fifo_enforcer_sink_t::exit_read_t::on_reached_front() {
  // Removed before the pulse, since a subscriber may call end(), which takes a pulsed exit to be
  // out of the heap.
  parent_->waiting_readers_.remove(this);
  pulse();
}

void fifo_enforcer_sink_t::exit_read_t::on_sink_destroyed() {
  crash("illegal to destroy fifo_enforcer_sink_t while outstanding exit_read_t objects exist");
}

fifo_enforcer_sink_t::exit_write_t::exit_write_t() : parent_(nullptr), ended_(false) {}

fifo_enforcer_sink_t::exit_write_t::exit_write_t(fifo_enforcer_sink_t *sink, fifo_enforcer_write_token_t token)
    : parent_(nullptr), ended_(false) {
  begin(sink, token);
}

fifo_enforcer_sink_t::exit_write_t::~exit_write_t() {
  if (parent_ != nullptr && !ended_) end();
}

void fifo_enforcer_sink_t::exit_write_t::begin(fifo_enforcer_sink_t *sink, fifo_enforcer_write_token_t token) {
  guarantee(parent_ == nullptr);
  parent_ = sink;
  token_ = token;
  // A writer whose turn has come with none in line goes at once, as the pump would let it: no reader waits for a
  // turn that has passed, since each finish pumps. It takes no place in the line (nor, for a new sink, its room).
  const fifo_enforcer_state_t &finished = parent_->finished_state_;
  // While the pump runs, the exit queues instead and the pump's next round considers it.
  if (!parent_->in_pump_ && parent_->waiting_writers_.empty() && token.timestamp == finished.timestamp + 1 &&
      token.num_preceding_reads == finished.num_reads) {
    pulse();
    return;
  }
  parent_->waiting_writers_.push(this);
  parent_->pump();
}

void fifo_enforcer_sink_t::exit_write_t::end() {
  guarantee(parent_ != nullptr && !ended_);
  if (is_pulsed()) {
    parent_->finish_a_writer(token_);
  } else {
    class dummy_exit_write_t : public internal_exit_write_t {
     public:
      dummy_exit_write_t(fifo_enforcer_sink_t *sink, fifo_enforcer_write_token_t token)
          : sink_(sink), token_(token) {}
      fifo_enforcer_write_token_t get_token() const override { return token_; }
      void on_reached_front() override {
        sink_->waiting_writers_.remove(this);
        sink_->finish_a_writer(token_);
        delete this;
      }
      void on_sink_destroyed() override { delete this; }

     private:
      fifo_enforcer_sink_t *sink_;
      fifo_enforcer_write_token_t token_;
    };
    parent_->waiting_writers_.swap_in_place(this, new dummy_exit_write_t(parent_, token_));
  }
  ended_ = true;
}

void fifo_enforcer_sink_t::exit_write_t::on_reached_front() {
  parent_->waiting_writers_.remove(this);
  pulse();
}

void fifo_enforcer_sink_t::exit_write_t::on_sink_destroyed() {
  crash("illegal to destroy fifo_enforcer_sink_t while outstanding exit_write_t objects exist");
}
