// The system table of documents held in memory.
#include "changefeed/artificial_table/in_memory.hpp"

#include <utility>

#include "base/archive/archive.hpp"
#include "base/errors.hpp"
#include "base/random.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "datum/error.hpp"
#include "datum/serialize_datum.hpp"
#include "runtime/threading.hpp"

namespace {

// Half the time no pause, else up to 99 ms; on the caller's thread.
void random_delay(const signal_t *interruptor) {
  if (randint(2) == 0) {
    signal_timer_t timer;
    timer.start(randint(100));
    wait_interruptible(&timer, interruptor);
  }
}

// What the disk would refuse is refused here too.
void check_storable(const ql::datum_t &row) {
  // The row is serialized only for its result code; the bytes are thrown away.
  write_message_t scratch;
  const datum_serialize_result_t result = datum_serialize(&scratch, row, datum_serialization_check_t::CHECK_NESTED);
  // The result is a set of flags, so each is tested by itself; a row with both problems reports
  // the array. Any other failure trips the sanity check below as an internal error.
  if (has_flag(result, datum_serialize_result_t::ARRAY_TOO_LARGE)) {
    rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Array too large for disk writes (limit 100,000 elements).");
  }
  if (has_flag(result, datum_serialize_result_t::HAS_EXTREMA)) {
    rfail_datum(ql::base_exc_t::QUERY_LOGIC, "`r.minval` and `r.maxval` cannot be written to disk.");
  }
  r_sanity_check(result == datum_serialize_result_t::SUCCESS);
}

}  // namespace

// Called here because data_ still exists: the machinery's coroutine may be inside a read of it
// until the drain ends.
in_memory_artificial_table_backend_t::~in_memory_artificial_table_backend_t() { begin_destruction(); }

bool in_memory_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *interruptor,
                                                                   std::vector<ql::datum_t> *rows_out, admin_err_t *) {
  // The pause comes before the thread switch, as the interruptor belongs to the caller's thread.
  // An interruption leaves as an exception, not as false. After the switch nothing waits, so the
  // copy shows data_ at one moment.
  random_delay(interruptor);
  on_thread_t thread_switcher(home_thread());
  rows_out->clear();
  for (const auto &entry : data_) {
    rows_out->push_back(entry.second);
  }
  return true;
}

bool in_memory_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *interruptor,
                                                    ql::datum_t *row_out, admin_err_t *) {
  random_delay(interruptor);
  on_thread_t thread_switcher(home_thread());
  // A missing row is a success with an empty datum, which diff_row takes as a deletion.
  auto it = data_.find(primary_key.print_primary());
  *row_out = it == data_.end() ? ql::datum_t() : it->second;
  return true;
}

bool in_memory_artificial_table_backend_t::write_row(ql::datum_t primary_key, bool, ql::datum_t *new_value_inout,
                                                     const signal_t *interruptor, admin_err_t *) {
  random_delay(interruptor);
  on_thread_t thread_switcher(home_thread());
  const std::string key = primary_key.print_primary();
  if (new_value_inout->has()) {
    // Checked before data_ is touched, so a refused row leaves the stored one as it was.
    check_storable(*new_value_inout);
    const ql::datum_t id = new_value_inout->get_field("id", ql::NOTHROW);
    // The key argument and the document's own id must agree, or the row would be filed under a key
    // that is not its own.
    guarantee(id.has() && id == primary_key);
    data_[key] = *new_value_inout;
  } else {
    // Erasing an absent key does nothing; the mark below is still set, and the re-read finds no
    // difference to send.
    data_.erase(key);
  }
  // Must run while the thread switch is in force, as notify_row insists on the home thread. It
  // only records the key and wakes the machinery, so the write does not wait for changefeeds.
  notify_row(primary_key);
  return true;
}
