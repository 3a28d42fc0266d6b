// Writing a serialized message as the whole value of a blob: the blob is emptied, sized to the message and the
// message's chunks are streamed into its pieces.

#include "buffer_cache/serialize_onto_blob.hpp"

#include "base/archive/archive.hpp"
#include "base/archive/buffer_group_stream.hpp"
#include "base/errors.hpp"
#include "buffer_cache/alt.hpp"

void serialize_onto_blob(buf_parent_t parent, blob_t *blob, const write_message_t &wm) {
  blob->clear(parent);
  blob->grow_at_end(parent, static_cast<int64_t>(wm.size()));
  buffer_group_t group;
  blob_acquisition_t acq;
  blob->expose_all(parent, access_t::write, &group, &acq);
  buffer_group_write_stream_t stream(&group);
  const int res = send_write_message(&stream, &wm);
  guarantee(res == 0, "Failed to put write_message_t into buffer group.  (Was the blob made too small?).");
  guarantee(stream.entire_stream_filled(), "Blob not filled by write_message_t (Was it made too big?)");
}
