#include "datum/error.hpp"

#include "base/log_rate_limit.hpp"
#include "datum/datum.hpp"
#include "runtime/backtrace.hpp"

namespace ql {

// The base carries no text of its own; the two concrete classes answer from their message.
const char *base_exc_t::what() const noexcept { return "Unknown exception"; }

void exc_t::rethrow_with_type(type_t type) const { throw exc_t(type, message_, backtrace_id_, dummy_frames_); }

void datum_exc_t::rethrow_with_type(type_t type) const { throw datum_exc_t(type, message_); }

void raise_exc(base_exc_t::type_t type, const char *, const char *, int, std::string msg, backtrace_id_t bt) {
  throw exc_t(type, std::move(msg), bt, 0);
}

void raise_datum_exc(base_exc_t::type_t type, const char *, const char *, int, std::string msg) {
  throw datum_exc_t(type, std::move(msg));
}

namespace {

// A client's malformed query can fail a check again and again, and the stack is costly to make: it is logged at
// most once a minute.
log_rate_limit_t sanity_failure_log(60000);

}  // namespace

// The client is told which check failed and where; the server's stack goes to the log only, since it says nothing
// to the client and shows the server's insides.
void sanity_check_failed(const char *file, int line, const char *test, const std::string &msg) {
  std::string text = std::string("[") + test + "]";
  if (!msg.empty()) {
    text += " " + msg;
  }
  std::string answer = strprintf("SANITY CHECK FAILED: %s at `%s:%d` (server is buggy).", text.c_str(), file, line);
  log_rate_limited_text(&sanity_failure_log, log_level_error,
                        [&answer] { return answer + "  Backtrace:\n" + format_backtrace(); });
  throw exc_t(base_exc_t::INTERNAL, std::move(answer), backtrace_id_t::empty(), 0);
}

base_exc_t::type_t exc_type_for_datum(const datum_t *d) {
  r_sanity_check(d);
  return d->get_type() == datum_t::R_NULL ? base_exc_t::NON_EXISTENCE : base_exc_t::QUERY_LOGIC;
}

base_exc_t::type_t exc_type_for_datum(const datum_t &d) {
  r_sanity_check(d.has());
  return exc_type_for_datum(&d);
}

}  // namespace ql
