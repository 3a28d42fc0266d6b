#pragma once
// Comparing secrets (password digests, login proofs, cluster proofs) without letting the time taken tell where two
// values differ.

#include <stddef.h>

namespace crypto {

// Whether the two byte ranges are equal, taking the same time wherever they differ.
bool equal_in_constant_time(const void *a, const void *b, size_t size);

}  // namespace crypto
