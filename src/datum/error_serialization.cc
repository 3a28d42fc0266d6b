/*
 * Writes query errors to a message and reads them back, field by field in the same order. Both
 * error classes share the helpers for type and message, and the one with a position adds its two
 * numbers after them. A reader skips the remaining fields after the first failure and returns that
 * result, yet still assigns the output error.
 */
#include "datum/error_serialization.hpp"

#include "base/archive/stl_types.hpp"

namespace {

archive_result_t read_type(read_stream_t *s, ql::base_exc_t::type_t *type) {
  uint8_t byte;
  int64_t res = force_read(s, &byte, 1);
  if (res == -1) {
    return archive_result_t::SOCK_ERROR;
  }
  if (res < 1) {
    return archive_result_t::SOCK_EOF;
  }
  // The byte is unsigned, so one upper bound suffices: 9 is accepted, 10 is a RANGE_ERROR and
  // leaves `*type` untouched.
  if (byte > ql::base_exc_t::max_type) {
    return archive_result_t::RANGE_ERROR;
  }
  *type = static_cast<ql::base_exc_t::type_t>(byte);
  return archive_result_t::SUCCESS;
}

void write_type_and_message(write_message_t *wm, const ql::base_exc_t &e) {
  uint8_t type = static_cast<uint8_t>(e.get_type());
  wm->append(&type, 1);
  // The virtual what() supplies the message of the concrete class.
  archive_internal::serialize_string(wm, e.what());
}

}  // namespace

void serialize_exc(write_message_t *wm, const ql::exc_t &e) {
  write_type_and_message(wm, e);
  serialize_universal(wm, e.backtrace().get());
  serialize_universal(wm, e.dummy_frames());
}

archive_result_t deserialize_exc(read_stream_t *s, ql::exc_t *e) {
  // These values stand for whatever is not reached: if reading `bt` fails, type and message are
  // real and `dummy_frames` is 0.
  ql::base_exc_t::type_t type = ql::base_exc_t::QUERY_LOGIC;
  std::string message;
  uint32_t bt = 0;
  uint32_t dummy_frames = 0;
  archive_result_t res = read_type(s, &type);
  if (res == archive_result_t::SUCCESS) {
    res = archive_internal::deserialize_string(s, &message);
  }
  if (res == archive_result_t::SUCCESS) {
    res = deserialize_uint32(s, &bt);
  }
  if (res == archive_result_t::SUCCESS) {
    res = deserialize_uint32(s, &dummy_frames);
  }
  // The fields read so far are kept; the caller decides what to do with a partly read error.
  *e = ql::exc_t(type, std::move(message), ql::backtrace_id_t(bt), dummy_frames);
  return res;
}

void serialize_datum_exc(write_message_t *wm, const ql::datum_exc_t &e) { write_type_and_message(wm, e); }

archive_result_t deserialize_datum_exc(read_stream_t *s, ql::datum_exc_t *e) {
  // A type byte of 12 thus yields RANGE_ERROR and a QUERY_LOGIC error with no message.
  ql::base_exc_t::type_t type = ql::base_exc_t::QUERY_LOGIC;
  std::string message;
  archive_result_t res = read_type(s, &type);
  if (res == archive_result_t::SUCCESS) {
    res = archive_internal::deserialize_string(s, &message);
  }
  *e = ql::datum_exc_t(type, std::move(message));
  return res;
}
