#pragma once
// auth::permissions_t, one scope's permission set: read, write and config, each true, false or not set
// (indeterminate, leaving the decision to a wider scope), and the connect permission, whose slot only the global set
// has.

#include <boost/logic/tribool.hpp>
#include <optional>

#include "base/archive/archive.hpp"

namespace ql {
class datum_t;
}  // namespace ql

namespace auth {

class permissions_t {
 public:
  // Global or narrower, for the datum constructor.
  enum class scope_t { GLOBAL, NOT_GLOBAL };

  // A set without the connect slot.
  permissions_t(boost::tribool read, boost::tribool write, boost::tribool config);
  // A set with the connect slot.
  permissions_t(boost::tribool read, boost::tribool write, boost::tribool config, boost::tribool connect);
  // Everything indeterminate (with the connect slot for the global scope), then merge(datum).
  permissions_t(const ql::datum_t &datum, scope_t scope);

  // Updates the set from an object of the fields "read", "write", "config" and "connect" (booleans, or null to
  // unset); throws admin_op_exc_t. Fields already assigned when a later one fails keep their new values.
  void merge(const ql::datum_t &datum);

  // An object of the set fields, or null when none is set.
  ql::datum_t to_datum() const;

  bool is_indeterminate() const;

  boost::tribool get_read() const { return read_; }
  boost::tribool get_write() const { return write_; }
  boost::tribool get_config() const { return config_; }
  // Indeterminate when the set has no connect slot.
  boost::tribool get_connect() const;

  void set_read(boost::tribool read) { read_ = read; }
  void set_write(boost::tribool write) { write_ = write; }
  void set_config(boost::tribool config) { config_ = config; }
  // Only for a set with the connect slot.
  void set_connect(boost::tribool connect);

  bool operator==(const permissions_t &other) const;

 private:
  friend void serialize_permissions(write_message_t *wm, const permissions_t &x);
  friend archive_result_t deserialize_permissions(read_stream_t *s, permissions_t *x);

  boost::tribool read_;
  boost::tribool write_;
  boost::tribool config_;
  std::optional<boost::tribool> m_connect;
};

void serialize_permissions(write_message_t *wm, const permissions_t &x);
archive_result_t deserialize_permissions(read_stream_t *s, permissions_t *x);
ARCHIVE_SAME_IN_EVERY_VERSION(permissions_t, serialize_permissions, deserialize_permissions)

}  // namespace auth
