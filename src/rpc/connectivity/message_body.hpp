#pragma once
// The limit on what one cluster message may carry, and the reading of a body whose length the peer announced:
// a body above the limit is a bad message, and a body is read in bounded pieces, so that a peer that announces a
// large body and then sends little has cost only the memory of what it sent.

#include <stdint.h>

#include <vector>

#include "containers/archive/archive.hpp"

// No message body of any tag is larger.
constexpr uint64_t max_cluster_message_body_size = uint64_t(256) << 20;

// Reads exactly `length` bytes into *out (replacing what it held). SOCK_EOF when the stream ends first, SOCK_ERROR
// when a read fails, RANGE_ERROR (before reading anything) when `length` is above the limit.
archive_result_t read_cluster_message_body(read_stream_t *s, uint64_t length, std::vector<char> *out);
