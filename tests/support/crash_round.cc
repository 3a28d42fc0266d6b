// The crash round: the writer child with its report pipe and captured standard error, the kill or the cut, the
// reaping, and the reopening child.

#include "support/crash_round.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

namespace test_support {

namespace {

// The test's side of a running writer: the report pipe and the writer's standard output and error.
class writer_child_t {
 public:
  // The writer runs inside this constructor's child branch, which never returns, since
  // run_child_body exits; only the parent goes on to fill fds_.
  writer_child_t(const crash_round_t &round, const writer_end_t &end) {
    int reports[2], out[2], err[2];
    if (pipe(reports) != 0 || pipe(out) != 0 || pipe(err) != 0)
      std::abort();
    pid_ = fork_flushed();
    if (pid_ == 0) {
      close(reports[0]);
      close(out[0]);
      close(err[0]);
      // Descriptor 1 gets either the report pipe or the plain output pipe. reports[1] itself stays
      // open in both cases, because the reporter handed to write uses it.
      dup2(round.reports_on_standard_output ? reports[1] : out[1], 1);
      dup2(err[1], 2);
      close(out[1]);
      close(err[1]);
      // The layer goes in before write runs, so that it is in place for the writer's first file
      // call. FAULTS needs it as much as POWER_CUT does.
      if (end.kind != writer_end_t::KILL)
        install_power_cut_layer(end.root, end.plan);
      run_child_body([&] {
        round.write(reporter_t(reports[1]));
        // Reached when write returned without the plan having cut it, so a POWER_CUT writer still
        // ends by a cut.
        if (end.kind == writer_end_t::POWER_CUT)
          cut_power_now();
      });
    }
    // The parent must drop its copies of the write ends; while it held them, read would never
    // report the end of the pipes and read_line would wait until the deadline.
    close(reports[1]);
    close(out[1]);
    close(err[1]);
    fds_[0] = reports[0];
    fds_[1] = out[0];
    fds_[2] = err[0];
  }

  ~writer_child_t() {
    for (int fd : fds_) {
      if (fd >= 0)
        close(fd);
    }
  }

  // Reads what arrives until a report line is complete (true) or both pipes have closed (false). At the deadline
  // the writer is killed.
  bool read_line(std::chrono::steady_clock::time_point deadline, std::string *line) {
    // Buffered lines are handed out before more is read. With "a\nb" in reports_, this call gives
    // "a" and "b" stays until its newline arrives. Standard output and error are collected along
    // the way, so the writer does not block on a full pipe while the test waits for reports.
    for (;;) {
      const size_t newline = reports_.find('\n');
      if (newline != std::string::npos) {
        *line = reports_.substr(0, newline);
        reports_.erase(0, newline + 1);
        return true;
      }
      if (fds_[0] < 0 && fds_[1] < 0 && fds_[2] < 0)
        return false;  // A last line the writer did not finish is not a report.
      pump(deadline);
    }
  }

  void kill_now() { kill(pid_, SIGKILL); }

  // Empties the pipes before waiting, since a writer blocked on a full pipe could not end. Lines
  // found here are discarded, so a caller that wants them must first call read_line until it
  // returns false.
  child_result_t reap() {
    std::string ignored;
    while (read_line(std::chrono::steady_clock::now() + std::chrono::seconds(30), &ignored)) {
    }
    result_.out = out_;
    result_.err = err_;
    record_status(wait_for_status(pid_), &result_);
    return result_;
  }

 private:
  void pump(std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    // The kill happens once; later calls go on reading what the dead writer left in the pipes,
    // until they close or stay silent.
    if (now >= deadline && !result_.timed_out) {
      kill_now();
      result_.timed_out = true;
    }
    // A closed pipe has -1 here, which poll skips, leaving its revents at 0.
    struct pollfd polled[3] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}, {fds_[2], POLLIN, 0}};
    const int64_t wait_ms =
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    // After the kill the deadline is past and wait_ms would be 0, so a fixed wait of 5000 ms gives
    // the pipes time to deliver their rest. Before it, the cap keeps the value within an int.
    const int ready = poll(polled, 3, result_.timed_out ? 5000 : static_cast<int>(std::min<int64_t>(wait_ms, 1000000)));
    if (ready < 0) {
      if (errno == EINTR)
        return;
      std::abort();
    }
    if (ready == 0 && result_.timed_out) {
      // Something the writer left behind holds the pipes: give them up.
      for (int &fd : fds_) {
        if (fd >= 0)
          close(fd);
        fd = -1;
      }
      return;
    }
    std::string *targets[3] = {&reports_, &out_, &err_};
    for (int i = 0; i < 3; ++i) {
      // Any event leads to a read, a hang-up too: read then returns the remaining bytes first and
      // 0 after them, which closes the descriptor below.
      if (polled[i].fd < 0 || polled[i].revents == 0)
        continue;
      char buf[4096];
      const ssize_t n = read(fds_[i], buf, sizeof(buf));
      if (n > 0) {
        targets[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds_[i]);
        fds_[i] = -1;
      }
    }
  }

  pid_t pid_;
  int fds_[3];
  std::string reports_;
  std::string out_;
  std::string err_;
  child_result_t result_;
};

std::string describe_end(const child_result_t &result) {
  // Asked first, because a writer killed at the time-out also counts as signaled and would
  // otherwise read like one killed on purpose.
  if (result.timed_out)
    return "still running at the time-out";
  if (result.signaled)
    return "ended by signal " + std::to_string(result.signal_number);
  return "exited with status " + std::to_string(result.exit_code);
}

}  // namespace

void reporter_t::report(const std::string &line) const {
  const std::string data = line + "\n";
  size_t done = 0;
  // write may take only part of the line, so the loop goes on from the first unsent byte. Bytes
  // that the pipe has accepted outlive the writer.
  while (done < data.size()) {
    const ssize_t n = write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

writer_end_t writer_end_t::kill_when(const std::function<bool()> &enough, std::chrono::microseconds delay) {
  writer_end_t end;
  end.kind = KILL;
  end.enough = enough;
  end.delay = delay;
  return end;
}

writer_end_t writer_end_t::power_cut(const std::string &root, const power_cut_plan_t &plan) {
  writer_end_t end;
  end.kind = POWER_CUT;
  end.root = root;
  end.plan = plan;
  return end;
}

writer_end_t writer_end_t::with_faults(const std::string &root, const power_cut_plan_t &plan) {
  writer_end_t end = power_cut(root, plan);
  end.kind = FAULTS;
  return end;
}

// The writer's end is judged first: if it went wrong, the state of the store says little about the
// round, and the reopening child is not mentioned.
std::string crash_round_outcome_t::problem() const {
  if (!writer_ended_as_planned) {
    return "the writer " + describe_end(writer) + (end_kind == writer_end_t::KILL ? " instead of being killed" : "") +
           (end_kind == writer_end_t::POWER_CUT ? " instead of at the power cut" : "") + "; its standard error:\n" +
           writer.err;
  }
  if (reopened.timed_out || !reopened.exited || reopened.exit_code != 0) {
    return "the store does not reopen: the child " + describe_end(reopened) + "; its standard error:\n" + reopened.err +
           "\nthe writer's standard error:\n" + writer.err;
  }
  return "";
}

bool crash_round_outcome_t::cut_at_planned_call() const {
  // Depends on the exact wording in the writer's standard error, so this text and the message must
  // change together.
  return writer.err.find("Power cut before ") != std::string::npos;
}

crash_round_outcome_t run_crash_round(const crash_round_t &round, const writer_end_t &end,
                                      std::chrono::seconds timeout) {
  crash_round_outcome_t outcome;
  outcome.end_kind = end.kind;
  {
    // The block ends the writer's part: it is reaped and its pipes are closed before the store is
    // reopened, so the two children never work on the store at the same time.
    writer_child_t writer(round, end);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    bool open = true;
    // A KILL end must carry an enough function, since it is called before the first read. If the
    // writer closes its pipes first, open turns false and the delay is skipped.
    if (end.kind == writer_end_t::KILL) {
      while (!end.enough() && (open = writer.read_line(deadline, &line))) round.take(line);
      if (open)
        std::this_thread::sleep_for(end.delay);
      // The writer has not been waited for yet, so its process id cannot have passed to another
      // process, even if it has already exited.
      writer.kill_now();
    }
    while (writer.read_line(deadline, &line)) round.take(line);
    // The loop above has taken the lines still in the pipe after the kill, so reap finds nothing
    // left to discard.
    outcome.writer = writer.reap();
  }
  const child_result_t &w = outcome.writer;
  switch (end.kind) {
    case writer_end_t::KILL:
      // Status 0 counts too, as the writer may finish its work before the signal reaches it.
      outcome.writer_ended_as_planned =
          !w.timed_out && ((w.signaled && w.signal_number == SIGKILL) || (w.exited && w.exit_code == 0));
      break;
    case writer_end_t::POWER_CUT:
      outcome.writer_ended_as_planned = !w.timed_out && w.exited && w.exit_code == POWER_CUT_EXIT_STATUS;
      break;
    case writer_end_t::FAULTS:
      outcome.writer_ended_as_planned = !w.timed_out;
      break;
  }
  if (round.reopen) {
    outcome.reopened = run_in_child(round.reopen, timeout);
  } else {
    // With no reopening child, a clean exit is filled in so that problem() does not report one.
    outcome.reopened.exited = true;
    outcome.reopened.exit_code = 0;
  }
  return outcome;
}

void run_kill_rounds(int rounds, uint32_t rng_seed, size_t reports_below, std::chrono::microseconds delay_below,
                     const round_runner_t &run) {
  std::mt19937 rng(rng_seed);
  for (int round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
    // The draws come in a fixed order (seed, report count, delay), so the same rng_seed and limits
    // repeat the same rounds; another draw in between would change them all.
    const uint32_t seed = static_cast<uint32_t>(rng());
    SCOPED_TRACE(testing::Message() << "kill round " << round << ", seed " << seed);
    // A reports_below of 5 gives 1 to 5 reports. Both limits must be above zero, as each is a
    // divisor.
    const size_t kill_after = 1 + rng() % reports_below;
    const std::chrono::microseconds delay(rng() % delay_below.count());
    run(seed, [&](const size_t &reports) {
      // The count is captured by reference so that enough sees it grow; it must live until the
      // round is over.
      return writer_end_t::kill_when([&reports, kill_after] { return reports >= kill_after; }, delay);
    });
  }
}

}  // namespace test_support
