/*
 * The base table's own index read yields no reader: calling it fails a sanity check with the
 * condition text "false".
 */
#include "query/base_table.hpp"

#include "datum/error.hpp"

std::unique_ptr<ql::reader_t> base_table_t::reader_by_index(ql::env_t *, const std::string &, ql::backtrace_id_t,
                                                            const std::string &, const ql::datumspec_t &, sorting_t,
                                                            read_mode_t) {
  ql::sanity_check_failed(__FILE__, __LINE__, "false");
}
