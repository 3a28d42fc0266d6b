// The construction, copies, moves and destruction of a changefeed's key spec, compiled once here.
#include "query/changefeed_keyspec.hpp"

#include <utility>

namespace ql {
namespace changefeed {

keyspec_t::keyspec_t(spec_t _spec, counted_t<base_table_t> _table, std::string _table_name)
    : spec(std::move(_spec)), table(std::move(_table)), table_name(std::move(_table_name)) {}

keyspec_t::keyspec_t(const keyspec_t &) = default;
keyspec_t::keyspec_t(keyspec_t &&) noexcept = default;
keyspec_t &keyspec_t::operator=(const keyspec_t &) = default;
keyspec_t &keyspec_t::operator=(keyspec_t &&) noexcept = default;
keyspec_t::~keyspec_t() = default;

}  // namespace changefeed
}  // namespace ql
