#pragma once
// The limits on what a peer may make this process hold: the largest body any cluster message may declare, and a
// reader of a declared number of bytes that grows its buffer only as the bytes arrive, so that a length field a
// peer made up costs no more memory than the bytes it really sent.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "base/archive/archive.hpp"

// A body (or any length-prefixed piece of one) declaring more bytes than this is a bad message.
constexpr uint64_t max_cluster_message_body_size = uint64_t{256} << 20;

// The most that a bounded read adds to its buffer before the bytes for it have arrived.
constexpr size_t cluster_read_chunk_size = 64 * 1024;

// Reads exactly `size` bytes into *out (replacing its contents), in chunks of cluster_read_chunk_size. A size
// above max_cluster_message_body_size is RANGE_ERROR before anything is read; a stream that fails or ends early
// gives SOCK_ERROR or SOCK_EOF.
archive_result_t read_bounded_bytes(read_stream_t *stream, uint64_t size, std::vector<char> *out);
