// The debug form of byte blobs.

#include "base/containers/binary_blob.hpp"

#include <stdint.h>

#include "base/containers/printf_buffer.hpp"

void debug_print(printf_buffer_t *buf, const binary_blob_t &blob) {
  const uint8_t *bytes = static_cast<const uint8_t *>(blob.data());
  buf->appendf("bb{");
  // The bytes are read as unsigned, so 0xFF prints as FF without sign extension; an empty blob
  // gives "bb{}".
  for (size_t i = 0; i < blob.size(); ++i) buf->appendf(i == 0 ? "%02X" : " %02X", bytes[i]);
  buf->appendf("}");
}
