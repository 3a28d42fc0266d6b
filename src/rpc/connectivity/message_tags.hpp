#pragma once
// The tag bytes of the cluster services: each message on a cluster connection starts with the tag of the service
// that reads its body.

#include <stdint.h>

constexpr uint8_t mailbox_tag = 'M';
constexpr uint8_t cluster_semilattice_tag = 'S';
constexpr uint8_t auth_semilattice_tag = 'A';
constexpr uint8_t heartbeat_semilattice_tag = 'Y';
constexpr uint8_t directory_tag = 'D';
constexpr uint8_t table_manager_directory_tag = 'T';
constexpr uint8_t table_query_directory_tag = 'Q';
constexpr uint8_t server_connection_directory_tag = 'C';
// Empty body; the receive loop reads it and dispatches nothing.
constexpr uint8_t heartbeat_tag = 'H';
