/*
 * Refuses limit reads at both ends of serialization, since their `ops` pointer means nothing
 * outside its own process.
 */
#include "query/terminal_spec.hpp"

#include "base/errors.hpp"

namespace ql {

void serialize_limit_read(write_message_t *, const limit_read_t &) { crash("Cannot serialize a `limit_read_t`."); }

archive_result_t deserialize_limit_read(read_stream_t *, limit_read_t *) { return archive_result_t::RANGE_ERROR; }

}  // namespace ql
