#pragma once
// The query layer's handle on one table: what a table value asks of the table it names. User tables and system
// tables each implement it; handles are shared between threads.

#include <string>

#include "containers/counted.hpp"
#include "containers/uuid.hpp"
#include "qmo_protocol/backtrace_id.hpp"
#include "qmo_protocol/datumspec.hpp"
#include "qmo_protocol/shard_settings.hpp"

namespace ql {
class datum_stream_t;
class env_t;
}  // namespace ql

class base_table_t : public slow_atomic_countable_t<base_table_t> {
 public:
  virtual ~base_table_t() {}

  virtual uuid_u get_table_id() const = 0;
  virtual const std::string &get_pkey() const = 0;
  // The rows of the primary index or of a secondary index whose values the datumspec selects, as a lazy stream.
  // The table name is the one the query named the table by; the table uses it in its messages.
  virtual counted_t<ql::datum_stream_t> read_by_index(ql::env_t *env, const std::string &index_name,
                                                      ql::backtrace_id_t bt, const std::string &table_name,
                                                      const ql::datumspec_t &datumspec, sorting_t sorting,
                                                      read_mode_t read_mode) = 0;
};
