/*
 * Serves a whole system table as a stream, built from a backend's plain list of rows. The stream
 * read fetches every row through the vector read, keeps those the datumspec selects, orders them
 * if asked, and wraps them with a keyspec that describes the same range, order and table. A
 * backend overrides at least one of the two reads; if it overrides neither, the stream read ends
 * in the crash of the vector read.
 */
#include "changefeed/artificial_table/backend.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "changefeed/artificial_table/artificial_table.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/vector_datum_stream.hpp"

bool artificial_table_backend_t::read_all_rows_as_stream(ql::backtrace_id_t bt, const ql::datumspec_t &datumspec,
                                                         sorting_t sorting, const signal_t *interruptor,
                                                         counted_t<ql::datum_stream_t> *rows_out,
                                                         admin_err_t *error_out) {
  std::vector<ql::datum_t> rows;
  if (!read_all_rows_as_vector(interruptor, &rows, error_out)) {
    return false;
  }
  const datum_string_t pkey(get_primary_key_name());

  if (!datumspec.is_universe()) {
    std::vector<ql::datum_t> selected;
    for (ql::datum_t &row : rows) {
      const ql::datum_t key = row.get_field(pkey, ql::NOTHROW);
      guarantee(key.has());
      // A datumspec may ask for one key several times: copies_of 2 gives the row twice, 0 drops
      // it.
      for (uint64_t copies = datumspec.copies_of(key); copies > 0; --copies) {
        selected.push_back(row);
      }
    }
    rows = std::move(selected);
  }

  // Sorting follows the selection, so repeated rows fall into place and dropped rows cost no
  // comparison.
  if (sorting != sorting_t::UNORDERED) {
    std::sort(rows.begin(), rows.end(), [&](const ql::datum_t &a, const ql::datum_t &b) {
      const ql::datum_t a_key = a.get_field(pkey, ql::NOTHROW);
      const ql::datum_t b_key = b.get_field(pkey, ql::NOTHROW);
      guarantee(a_key.has() && b_key.has());
      return sorting == sorting_t::ASCENDING ? a_key < b_key : a_key > b_key;
    });
  }

  // The keyspec takes the same sorting and datumspec that were applied to the rows above, so both
  // describe one selection.
  std::optional<ql::changefeed::keyspec_t> keyspec(
      std::in_place, ql::changefeed::keyspec_t::range_t{{}, std::nullopt, sorting, datumspec},
      make_counted<artificial_table_t>(this, true), "<system table>");
  guarantee(keyspec->table.has());
  *rows_out = make_counted<ql::vector_datum_stream_t>(bt, std::move(rows), std::move(keyspec));
  return true;
}

bool artificial_table_backend_t::read_all_rows_as_vector(const signal_t *, std::vector<ql::datum_t> *, admin_err_t *) {
  crash(
      "Oops, the default implementation of `artificial_table_backend_t::read_all_rows_as_vector()` was called. The "
      "`artificial_table_backend_t` subclass must override at least one of `read_all_rows_as_stream()` or "
      "`read_all_rows_as_vector()`. Also, the `artificial_table_backend_t` user shouldn't ever call "
      "`read_all_rows_as_vector()` directly.");
}
