#pragma once
// A mailbox message body of fixed bytes, for tests that send what no typed mailbox would write.

#include <string>
#include <utility>

#include "rpc/mailbox/mailbox_callbacks.hpp"

namespace rpc_test {

class raw_body_t : public mailbox_write_callback_t {
 public:
  explicit raw_body_t(std::string bytes) : bytes_(std::move(bytes)) {}
  void write(cluster_version_t, write_message_t *wm) override { wm->append(bytes_.data(), bytes_.size()); }

 private:
  std::string bytes_;
};

}  // namespace rpc_test
