// Functions and global optional arguments as they travel to the servers that hold a table's shards: the input is the
// body of a message to a mailbox of a running mailbox service, delivered the way every message from a peer is, and
// read by the mailbox as its argument. The first input byte picks the mailbox, one that takes a wire function or one
// that takes a set of global optional arguments. Whatever the body, the delivery must not stop the process (a body
// that does not read, or whose function does not compile, drops the message), and whatever the mailbox reads must
// write in the current form and read back the same.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "datum/error.hpp"
#include "query/optargs.hpp"
#include "query/term_json.hpp"
#include "query/term_walker.hpp"
#include "query/wire_func.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"
#include "support/fuzz_support.hpp"
#include "support/pool_thread.hpp"

namespace {

// A walked term from JSON text, kept with its buffer.
struct walked_t {
  explicit walked_t(const std::string &text) : buffer(text.begin(), text.end()) {
    buffer.push_back('\0');
    if (!ql::parse_json_in_place(&buffer, &doc)) {
      fuzz::fail("a seed does not parse", text);
    }
    ql::preprocess_term_tree(&doc, &doc.GetAllocator());
  }
  ql::raw_term_t term() const { return ql::raw_term_t(&doc); }

  std::vector<char> buffer;
  rapidjson::Document doc;
};

// What the mailbox read must write in the current form and read back the same; a function that compiled once must
// compile again when read back.
template <class T>
void check_read_back(const T &value) {
  try {
    fuzz::check_archive_round_trip(value);
  } catch (const ql::base_exc_t &) {
    fuzz::fail("what was written does not compile when read back", fuzz::bytes_of(value));
  }
}

// The input bytes as the body of a message.
class input_body_t : public mailbox_write_callback_t {
 public:
  input_body_t(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  void write(cluster_version_t, write_message_t *wm) override { wm->append(data_, size_); }

 private:
  const uint8_t *data_;
  size_t size_;
};

// The dropped messages' log lines would only slow the run down.
class discarded_log_t : public thread_log_writer_t {
 public:
  void take_log_message(log_level_t, std::string &&) override {}
};

// What lasts the whole run, on the pool's thread 0: a mailbox service over a cluster run on the loopback address,
// whose loopback connection carries the messages, and the mailboxes that read them.
struct mailbox_state_t {
  mailbox_state_t()
      : manager(&cluster, 'M'),
        funcs(&manager, [](const signal_t *, const ql::wire_func_t &func) { check_read_back(func); }),
        optargs(&manager, [](const signal_t *, const global_optargs_t &args) { check_read_back(args); }),
        marker(&manager, [this](const signal_t *) { delivered->pulse_if_not_already_pulsed(); }) {
    TLS_set_thread_log_writer(&log);
    heartbeat_view = heartbeat_timeout.get_watchable();
    run = std::make_unique<connectivity_cluster_t::run_t>(
        &cluster, server_id_t::generate_server_id(), std::set<ip_address_t>{ip_address_t("127.0.0.1")},
        peer_address_t(), 0, 0, 0, heartbeat_view.get(), [] { return false; });
  }
  ~mailbox_state_t() {
    run.reset();
    TLS_set_thread_log_writer(nullptr);
  }

  // Sends the body to the chosen mailbox, then a message to the marker, and waits until the marker has it: the
  // deliveries of this thread run in the order they were sent, so the body's delivery is over by then.
  void deliver(uint8_t choice, const uint8_t *data, size_t size) {
    cond_t marker_delivered;
    delivered = &marker_delivered;
    input_body_t body(data, size);
    const raw_mailbox_t::address_t dest = choice % 2 == 0 ? funcs.get_address().addr : optargs.get_address().addr;
    send_mailbox_message(&manager, dest, &body);
    send_mailbox(&manager, marker.get_address());
    marker_delivered.wait_lazily_unordered();
    delivered = nullptr;
  }

  discarded_log_t log;
  connectivity_cluster_t cluster;
  mailbox_manager_t manager;
  mailbox_t<void(ql::wire_func_t)> funcs;
  mailbox_t<void(global_optargs_t)> optargs;
  mailbox_t<void()> marker;
  cond_t *delivered = nullptr;
  watchable_variable_t<int64_t> heartbeat_timeout{10000};
  std::unique_ptr<watchable_t<int64_t>> heartbeat_view;
  std::unique_ptr<connectivity_cluster_t::run_t> run;
};

typedef fuzz::pool_state_t<mailbox_state_t> run_state_t;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const walked_t pair("[2,[[10,[1]],2]]");
  const walked_t branch("[65,[true,{\"a\":[10,[2]]},[12,[\"no\"]]]]");
  const walked_t db("\"test\"");
  const walked_t flag("false");
  global_optargs_t optargs;
  optargs.add_from_term(db.term(), "db");
  optargs.add_from_term(flag.term(), "profile");
  fuzz::plant_seeds(*argc, *argv,
                    {fuzz::choice_seed(0, ql::wire_func_t(pair.term(), {ql::var_id_t(1)})),
                     fuzz::choice_seed(0, ql::wire_func_t(branch.term(), {ql::var_id_t(2)})),
                     fuzz::choice_seed(1, optargs)});
  run_state_t::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  run_state_t::run([&](mailbox_state_t *state) {
    state->deliver(data[0], data + 1, size - 1);
  });
  return 0;
}
