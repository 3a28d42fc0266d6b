#include "qmo_protocol/datum_stream.hpp"

#include <utility>

#include "qmo_protocol/val.hpp"

namespace ql {

array_datum_stream_t::array_datum_stream_t(datum_t array, backtrace_id_t bt)
    : datum_stream_t(bt), array_(std::move(array)) {
  guarantee(array_.get_type() == datum_t::R_ARRAY);
}

datum_t array_datum_stream_t::as_array(env_t *) { return array_; }

std::unique_ptr<val_t> array_datum_stream_t::to_array(env_t *) { return std::make_unique<val_t>(array_, backtrace()); }

counted_t<datum_stream_t> as_datum_stream(const datum_t &d, backtrace_id_t bt) {
  if (d.get_type() != datum_t::R_ARRAY) {
    rfail_datum(exc_type_for_datum(d), "Cannot convert %s to SEQUENCE", d.get_type_name().c_str());
  }
  return make_counted<array_datum_stream_t>(d, bt);
}

}  // namespace ql
