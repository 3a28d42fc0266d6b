// Writing response objects and response frames, and sending a frame on a driver connection.
#include <rapidjson/writer.h>

#include <inttypes.h>
#include <string.h>

#include <bit>
#include <optional>
#include <string>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/error.hpp"
#include "frontend/driver/json.hpp"
#include "frontend/driver/json_data.hpp"
#include "frontend/driver/json_write.hpp"
#include "io/network/tcp_conn.hpp"
#include "query/ql2.pb.h"
#include "query/response.hpp"

// Writes responses into a string buffer and sends them as frames. send_response has write_frame
// reserve the header, append the object through write and fill in the length last, then sends the
// buffer in one write. A response that cannot be written or is too long is refilled in place with
// an error, so the caller's object may have changed afterwards. Each writing step appends behind
// what the buffer holds and, on failure, cuts back only what it added itself.
static_assert(std::endian::native == std::endian::little, "frame integers are written as their images in memory");

namespace json_write {

void write_object(const ql::response_t &response, rapidjson::StringBuffer *out) {
  // The writer's stack of open values takes its memory straight from the heap, where it would allocate an
  // allocator of its own first.
  static rapidjson::CrtAllocator level_memory;
  rapidjson::Writer<rapidjson::StringBuffer> writer(*out, &level_memory);
  const Response::ResponseType type = response.type();
  writer.StartObject();
  writer.Key("t");
  writer.Int(type);
  // Other error types leave "e" out even when they have an error type: the refusal of an oversized
  // query is a CLIENT_ERROR with RESOURCE_LIMIT and goes out without it.
  if (type == Response::RUNTIME_ERROR && response.error_type().has_value()) {
    writer.Key("e");
    writer.Int(*response.error_type());
  }
  writer.Key("r");
  // Takes the buffer beside the writer because a long array is partly appended straight to the
  // buffer. The writer still counts it as one value, so the next key gets its comma.
  json_data::write_array(response.data(), &writer, out);
  if (response.backtrace().has_value()) {
    writer.Key("b");
    response.backtrace()->write_json(&writer);
  }
  if (response.profile().has_value()) {
    writer.Key("p");
    response.profile()->write_json(&writer);
  }
  // The notes are written for these two types even when there are none, as an empty array.
  if (type == Response::SUCCESS_PARTIAL || type == Response::SUCCESS_SEQUENCE) {
    writer.Key("n");
    writer.StartArray();
    for (Response::ResponseNote note : response.notes()) {
      writer.Int(note);
    }
    writer.EndArray();
  }
  writer.EndObject();
  guarantee(writer.IsComplete());
}

void write_with_retry(ql::response_t *response, rapidjson::StringBuffer *out, object_writer_t writer, bool retry) {
  const size_t start = out->GetSize();
  std::optional<std::pair<Response::ErrorType, std::string>> failure;
  try {
    writer(*response, out);
  } catch (const ql::base_exc_t &e) {
    failure.emplace(Response::QUERY_LOGIC, e.what());
  } catch (const std::exception &e) {
    if (retry) {
      throw;
    }
    failure.emplace(Response::INTERNAL, strprintf("Internal error in json_protocol_t::write: %s", e.what()));
  }
  if (failure.has_value()) {
    // Removes the half-written object and nothing before it. In a frame that starts an empty
    // buffer, start is 12, and the reserved header bytes stay.
    out->Pop(out->GetSize() - start);
    response->fill_error(Response::RUNTIME_ERROR, failure->first, failure->second, ql::datum_t::empty_array());
    write_with_retry(response, out, writer, true);
  }
}

}  // namespace json_write

void json_protocol_t::write(ql::response_t *response, rapidjson::StringBuffer *out) {
  json_write::write_with_retry(response, out, &json_write::write_object);
}

void json_protocol_t::write_frame(ql::response_t *response, int64_t token, rapidjson::StringBuffer *out,
                                  uint64_t max_text_size) {
  const size_t start = out->GetSize();
  // Holds the header's place; its bytes are filled in last, when the length is known.
  out->Push(frame_header_size);
  write(response, out);
  // The length leaves the header out: a buffer grown from 0 to 32 bytes holds a text of 20.
  uint64_t text_size = out->GetSize() - start - frame_header_size;
  guarantee(text_size > 0);
  if (text_size > max_text_size) {
    // Keeps the header's place, so the error object is written where the long text began.
    out->Pop(out->GetSize() - start - frame_header_size);
    response->fill_error(Response::RUNTIME_ERROR, Response::RESOURCE_LIMIT,
                         strprintf("Response size (%" PRIu64 ") greater than maximum (%" PRIu64 ").", text_size,
                                   max_text_size),
                         ql::datum_t::empty_array());
    write(response, out);
    text_size = out->GetSize() - start - frame_header_size;
    // The replacement has to fit as well, so a max_text_size shorter than the error object itself
    // stops the server here.
    guarantee(text_size > 0 && text_size <= max_text_size);
  }
  const uint32_t size = static_cast<uint32_t>(text_size);
  // The buffer's bytes are its own; only its interface hands them out as constant.
  char *header = const_cast<char *>(out->GetString()) + start;
  // The address is taken only after the object is written, because the buffer may have moved while
  // it grew.
  memcpy(header, &token, sizeof(token));
  memcpy(header + sizeof(token), &size, sizeof(size));
}

void json_protocol_t::send_response(ql::response_t *response, int64_t token, linux_tcp_conn_t *conn,
                                    const signal_t *interruptor, rapidjson::StringBuffer *frame) {
  frame->Clear();
  // Emptied on the way out, also when writing or sending throws; a large frame's memory goes back at once.
  const auto empty = [frame] {
    frame->Clear();
    // Clear keeps the memory for the next response. Only a capacity above 16384 bytes is given
    // back, and since the buffer is empty by then, all of it goes.
    if (frame->stack_.GetCapacity() > kept_frame_capacity)
      frame->stack_.ShrinkToFit();
  };
  try {
    write_frame(response, token, frame);
    conn->write(frame->GetString(), frame->GetSize(), interruptor);
  } catch (...) {
    empty();
    throw;
  }
  empty();
}
