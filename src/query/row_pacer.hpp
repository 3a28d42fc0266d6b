#pragma once
// The pace of a query's loops over rows. A loop that can run long without evaluating a term (counting a range,
// summing, collecting into an array, sorting, splitting) notes its rows here; every so many rows the pacer checks the
// query's interruptor, which ends the loop with interrupted_exc_t once pulsed (a STOP, a closed connection, the
// server's shutdown), and its memory limit (memory_limit.hpp), and yields the coroutine, so that the other
// connections of the thread are served meanwhile.
// Each loop has a pacer of its own; a loop over batches notes the rows of each batch, so that batches too small for
// the loop inside them to pause still make it pause every so many rows.

#include <stdint.h>

class signal_t;

namespace ql {

class row_pacer_t {
 public:
  // Rows between two pauses: well under a millisecond of the cheapest loops' work.
  static constexpr uint64_t rows_between_pauses = 1024;

  // A null interruptor is never pulsed.
  explicit row_pacer_t(const signal_t *interruptor) : interruptor_(interruptor), rows_(0) {}
  row_pacer_t(const row_pacer_t &) = delete;
  row_pacer_t &operator=(const row_pacer_t &) = delete;

  // `n` more rows: a pause once rows_between_pauses have been noted since the last one.
  void note_rows(uint64_t n = 1) {
    rows_ += n;
    if (rows_ >= rows_between_pauses)
      pause();
  }

  // Checks the interruptor and the memory limit, yields (inside a coroutine) and checks the interruptor again; the
  // count starts over.
  void pause();

 private:
  const signal_t *const interruptor_;
  uint64_t rows_;
};

}  // namespace ql
