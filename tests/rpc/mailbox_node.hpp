#pragma once
// Test helper: a test node with its mailbox service, running from construction (its run stops before the service
// goes), and the joining of two such nodes.

#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/test_cluster.hpp"

namespace rpc_test {

struct mailbox_node_t {
  mailbox_node_t() : mailbox(&node.cluster, 'M') { node.start(); }
  ~mailbox_node_t() { node.run.reset(); }
  peer_id_t me() const { return node.cluster.get_me(); }

  test_node_t node;
  mailbox_manager_t mailbox;
};

// Joins a to b and waits until each sees the other.
inline void connect(mailbox_node_t *a, mailbox_node_t *b) {
  a->node.join(b->node);
  wait_for_peer(&a->node.cluster, b->me());
  wait_for_peer(&b->node.cluster, a->me());
}

}  // namespace rpc_test
