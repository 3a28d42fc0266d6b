// The change marks of the caching system-table backends.
#include "qmo_protocol/artificial_table/caching_cfeed_backend.hpp"

#include "errors.hpp"

// No changefeed service follows a table on this server, so nothing holds earlier contents to diff against; the marks
// are only checked.
void caching_cfeed_artificial_table_backend_t::notify_row(const ql::datum_t &primary_key) {
  guarantee(get_thread_id() == home_thread());
  guarantee(primary_key.has());
}

void caching_cfeed_artificial_table_backend_t::notify_all() { guarantee(get_thread_id() == home_thread()); }
