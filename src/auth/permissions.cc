// auth::permissions_t: a scope's permission set, its datum form and its archive form.
#include "auth/permissions.hpp"

#include <stdint.h>

#include <set>
#include <string>

#include "auth/admin_op_exc.hpp"
#include "auth/datum_fields.hpp"
#include "base/errors.hpp"
#include "datum/datum.hpp"
#include "datum/datum_builder.hpp"

namespace auth {

namespace {

// Takes the field's value when the object has it: a boolean, or null for indeterminate.
void merge_field(const ql::datum_t &object, const char *key, std::set<std::string> *keys, boost::tribool *out) {
  // An absent key yields a datum without a value and leaves *out alone, which makes merge a
  // partial update: {"read": true} changes read and nothing else.
  const ql::datum_t value = object.get_field(key, ql::NOTHROW);
  if (!value.has())
    return;
  // Handled names are struck off, so what remains in the set at the end of merge is the names that
  // no field claimed.
  keys->erase(key);
  switch (value.get_type()) {
    case ql::datum_t::R_BOOL:
      *out = value.as_bool();
      break;
    case ql::datum_t::R_NULL:
      *out = boost::indeterminate;
      break;
    default:
      throw_admin_op_exc(std::string("Expected a boolean or null for `") + key + "`, got " + print_for_message(value) +
                         ".");
  }
}

// An indeterminate value adds no key, so it reads back as indeterminate when the constructor
// starts from unset fields.
void add_field(ql::object_builder_t *builder, const char *key, boost::tribool value) {
  if (!boost::indeterminate(value))
    builder->add(key, ql::datum_t::boolean(static_cast<bool>(value)));
}

// The byte of a tribool: 0 false, 1 true, 2 indeterminate.
uint8_t tribool_byte(boost::tribool value) {
  // This test must come first: in the conditional below an indeterminate value counts as not true
  // and would be written as 0, turning "not set" into a denial.
  if (boost::indeterminate(value))
    return 2;
  return value ? 1 : 0;
}

void serialize_tribool(write_message_t *wm, boost::tribool value) { serialize_universal(wm, tribool_byte(value)); }

archive_result_t deserialize_tribool(read_stream_t *s, boost::tribool *out) {
  uint8_t byte;
  // The byte goes into a local first, so a failed read or a byte such as 3, which gives
  // RANGE_ERROR, leaves *out unchanged.
  const archive_result_t res = deserialize_universal(s, &byte);
  if (res != archive_result_t::SUCCESS)
    return res;
  switch (byte) {
    case 0:
      *out = false;
      break;
    case 1:
      *out = true;
      break;
    case 2:
      *out = boost::indeterminate;
      break;
    default:
      return archive_result_t::RANGE_ERROR;
  }
  return archive_result_t::SUCCESS;
}

}  // namespace

// m_connect stays empty here, which is different from a slot holding indeterminate: merge refuses
// a "connect" key on such a set.
permissions_t::permissions_t(boost::tribool read, boost::tribool write, boost::tribool config)
    : read_(read), write_(write), config_(config) {}

permissions_t::permissions_t(boost::tribool read, boost::tribool write, boost::tribool config, boost::tribool connect)
    : read_(read), write_(write), config_(config), m_connect(connect) {}

permissions_t::permissions_t(const ql::datum_t &datum, scope_t scope)
    : read_(boost::indeterminate), write_(boost::indeterminate), config_(boost::indeterminate) {
  // The slot has to exist before merge runs, because merge accepts "connect" only where there is
  // one.
  if (scope == scope_t::GLOBAL)
    m_connect = boost::tribool(boost::indeterminate);
  merge(datum);
}

void permissions_t::merge(const ql::datum_t &datum) {
  check_is_object(datum);
  std::set<std::string> keys = object_keys(datum);
  merge_field(datum, "read", &keys, &read_);
  merge_field(datum, "write", &keys, &write_);
  merge_field(datum, "config", &keys, &config_);
  // The key's presence alone decides, so {"connect": null} is refused without a slot too.
  if (keys.count("connect") != 0) {
    if (!m_connect)
      throw_admin_op_exc("The `connect` permission is only valid at the global scope.");
    // Passes the address of the value inside the optional, so the slot is updated in place.
    merge_field(datum, "connect", &keys, &*m_connect);
  }
  check_no_keys_left(keys);
}

ql::datum_t permissions_t::to_datum() const {
  ql::object_builder_t builder;
  add_field(&builder, "read", read_);
  add_field(&builder, "write", write_);
  add_field(&builder, "config", config_);
  if (m_connect)
    add_field(&builder, "connect", *m_connect);
  // With read true and the rest indeterminate the result is {"read": true}; with nothing set it is
  // null rather than an empty object.
  if (builder.empty())
    return ql::datum_t::null();
  return std::move(builder).to_datum();
}

// A missing connect slot counts as indeterminate here, although operator== tells the two apart.
bool permissions_t::is_indeterminate() const {
  return boost::indeterminate(read_) && boost::indeterminate(write_) && boost::indeterminate(config_) &&
         (!m_connect || boost::indeterminate(*m_connect));
}

boost::tribool permissions_t::get_connect() const {
  if (!m_connect)
    return boost::indeterminate;
  return *m_connect;
}

void permissions_t::set_connect(boost::tribool connect) {
  // A setter cannot add the slot: whether a set has one is settled by construction or
  // deserialization.
  guarantee(static_cast<bool>(m_connect));
  m_connect = connect;
}

bool permissions_t::operator==(const permissions_t &other) const {
  // tribool's own == yields indeterminate when either side is, so the values are compared by their bytes.
  if (static_cast<bool>(m_connect) != static_cast<bool>(other.m_connect))
    return false;
  if (m_connect && tribool_byte(*m_connect) != tribool_byte(*other.m_connect))
    return false;
  return tribool_byte(read_) == tribool_byte(other.read_) && tribool_byte(write_) == tribool_byte(other.write_) &&
         tribool_byte(config_) == tribool_byte(other.config_);
}

// The order is read, write, config, the presence flag, then connect if present, and
// deserialize_permissions must follow it. A slotless set of true, false and indeterminate gives
// the bytes 1, 0, 2 and then a false flag.
void serialize_permissions(write_message_t *wm, const permissions_t &x) {
  serialize_tribool(wm, x.read_);
  serialize_tribool(wm, x.write_);
  serialize_tribool(wm, x.config_);
  serialize_universal(wm, static_cast<bool>(x.m_connect));
  if (x.m_connect)
    serialize_tribool(wm, *x.m_connect);
}

// Fields are stored into *x as they arrive, so after an error *x may hold a mix of new and old
// values and should not be used.
archive_result_t deserialize_permissions(read_stream_t *s, permissions_t *x) {
  archive_result_t res = deserialize_tribool(s, &x->read_);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_tribool(s, &x->write_);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_tribool(s, &x->config_);
  if (res != archive_result_t::SUCCESS)
    return res;
  bool present;
  res = deserialize_universal(s, &present);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (!present) {
    // The target may already have a slot from earlier, which has to go for the result to equal the
    // set that was written.
    x->m_connect.reset();
    return archive_result_t::SUCCESS;
  }
  boost::tribool connect;
  res = deserialize_tribool(s, &connect);
  if (res != archive_result_t::SUCCESS)
    return res;
  x->m_connect = connect;
  return archive_result_t::SUCCESS;
}

}  // namespace auth
