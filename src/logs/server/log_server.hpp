#pragma once
// Log transfer: every process's log server answers requests for the lines of its log file within a time window
// through one mailbox, whose address its directory entry publishes; fetch_log_file asks one process for them.
//
// Wire forms, the same in every cluster version: a timespec is the seconds (8 bytes, signed) and the nanoseconds
// (8 bytes, signed, sign-extended from 32 bits; a reader refuses a value outside 32 bits with RANGE_ERROR); a
// log_message_t is its timestamp, its uptime, its level (4 bytes; above 4, taken as unsigned, RANGE_ERROR) and its
// text as a string. A request is max_lines (4 bytes, signed), the two ends of the window and the reply address; a
// reply is a tag byte, 1 for the lines (a varint count, then the messages) and 2 for the text of a read error.

#include <stdint.h>
#include <time.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/stl_types.hpp"
#include "base/log_message.hpp"
#include "logs/thread_pool_log_writer.hpp"
#include "rpc/mailbox/typed.hpp"

template <cluster_version_t W>
void serialize(write_message_t *wm, const timespec &x) {
  serialize<W>(wm, static_cast<int64_t>(x.tv_sec));
  serialize<W>(wm, static_cast<int64_t>(x.tv_nsec));
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, timespec *x) {
  int64_t sec, nsec;
  archive_result_t res = deserialize<W>(s, &sec);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &nsec);
  if (res != archive_result_t::SUCCESS) return res;
  if (nsec < INT32_MIN || nsec > INT32_MAX) return archive_result_t::RANGE_ERROR;
  x->tv_sec = sec;
  x->tv_nsec = static_cast<int32_t>(nsec);
  return archive_result_t::SUCCESS;
}

template <cluster_version_t W>
void serialize(write_message_t *wm, const log_message_t &x) {
  serialize<W>(wm, x.timestamp);
  serialize<W>(wm, x.uptime);
  serialize<W>(wm, static_cast<int32_t>(x.level));
  serialize<W>(wm, x.message);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, log_message_t *x) {
  archive_result_t res = deserialize<W>(s, &x->timestamp);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &x->uptime);
  if (res != archive_result_t::SUCCESS) return res;
  int32_t level;
  res = deserialize<W>(s, &level);
  if (res != archive_result_t::SUCCESS) return res;
  if (static_cast<uint32_t>(level) > static_cast<uint32_t>(log_level_error)) return archive_result_t::RANGE_ERROR;
  x->level = static_cast<log_level_t>(level);
  return deserialize<W>(s, &x->message);
}

// The answer to a request: the lines, newest first, or the text of the error that reading them gave.
struct log_server_reply_t {
  std::variant<std::vector<log_message_t>, std::string> result;
};
template <cluster_version_t W>
void serialize(write_message_t *wm, const log_server_reply_t &x) {
  serialize<W>(wm, static_cast<uint8_t>(x.result.index() + 1));
  std::visit([&](const auto &member) { serialize<W>(wm, member); }, x.result);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, log_server_reply_t *x) {
  uint8_t tag;
  archive_result_t res = deserialize<W>(s, &tag);
  if (res != archive_result_t::SUCCESS) return res;
  if (tag == 1) return deserialize<W>(s, &x->result.emplace<0>());
  if (tag == 2) return deserialize<W>(s, &x->result.emplace<1>());
  return archive_result_t::RANGE_ERROR;
}

typedef mailbox_t<void(log_server_reply_t)> log_reply_mailbox_t;
typedef mailbox_t<void(int32_t, timespec, timespec, log_reply_mailbox_t::address_t)> log_request_mailbox_t;

class log_server_business_card_t {
 public:
  log_server_business_card_t() = default;
  explicit log_server_business_card_t(const log_request_mailbox_t::address_t &a) : address(a) {}
  log_request_mailbox_t::address_t address;
};

// The remote process's connection went away before it answered.
class log_transfer_exc_t : public std::runtime_error {
 public:
  log_transfer_exc_t() : std::runtime_error("Lost contact with server while trying to transfer log messages") {}
};

class log_server_t {
 public:
  // Registers the request mailbox on the calling thread.
  log_server_t(mailbox_manager_t *mailbox_manager, thread_pool_log_writer_t *writer);
  log_server_t(const log_server_t &) = delete;
  log_server_t &operator=(const log_server_t &) = delete;

  log_server_business_card_t get_business_card() const;

 private:
  // A request whose window has a time outside a second's nanoseconds is dropped with a warning, unanswered.
  void handle_request(const signal_t *interruptor, int32_t max_lines, const timespec &min_timestamp,
                      const timespec &max_timestamp, const log_reply_mailbox_t::address_t &reply);

  mailbox_manager_t *mailbox_manager_;
  thread_pool_log_writer_t *writer_;
  log_request_mailbox_t request_mailbox_;
};

// In a coroutine on any thread: the lines of the process behind the card in the window, newest first, from at most
// max_lines lines of its file. Throws log_read_exc_t with the remote text when the remote read failed,
// log_transfer_exc_t when the connection is lost (at once when there is none) and interrupted_exc_t.
std::vector<log_message_t> fetch_log_file(mailbox_manager_t *mailbox_manager, const log_server_business_card_t &card,
                                          int32_t max_lines, const timespec &min_timestamp,
                                          const timespec &max_timestamp, const signal_t *interruptor);
