#pragma once
// The body of a message to a typed mailbox as a record of its own, so that a fuzz target can read it the way the
// mailbox does: each argument in its current-version form, in order, nothing between them.

#include <tuple>
#include <type_traits>
#include <utility>

#include "base/archive/archive.hpp"
#include "rpc/mailbox/typed.hpp"

namespace fuzz {

template <class mailbox_type_t>
class mailbox_message_t;

template <class... args_t>
class mailbox_message_t<mailbox_t<void(args_t...)>> {
 public:
  mailbox_message_t() = default;
  explicit mailbox_message_t(std::decay_t<args_t>... a) : args(std::move(a)...) {}

  std::tuple<std::decay_t<args_t>...> args;
};

template <cluster_version_t W, class mailbox_type_t>
void serialize(write_message_t *wm, const mailbox_message_t<mailbox_type_t> &m) {
  std::apply([&](const auto &...arg) { (serialize<W>(wm, arg), ...); }, m.args);
}

// As the mailbox reads it: up to the first argument that fails.
template <cluster_version_t W, class mailbox_type_t>
archive_result_t deserialize(read_stream_t *s, mailbox_message_t<mailbox_type_t> *m) {
  archive_result_t res = archive_result_t::SUCCESS;
  std::apply([&](auto &...arg) { (void)((res = deserialize<W>(s, &arg), res == archive_result_t::SUCCESS) && ...); },
             m->args);
  return res;
}

}  // namespace fuzz
