// The index keys of datums: the primary-key encoding that identifies and orders the documents of a table, the
// secondary-index keys made of an index function's value, the document's primary key and an optional tag, and the
// readers that take secondary-index keys apart. The encodings keep the order of the datums wherever a key is not cut.

#include "datum/datum_keys.hpp"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/datum.hpp"
#include "datum/pseudo_geometry.hpp"
#include "datum/pseudo_time.hpp"

namespace ql {

namespace {

constexpr size_t max_key_size = MAX_KEY_SIZE;
// The secondary value and the primary key together; the rest of a secondary key is the separator, the tag and the
// two offset bytes.
constexpr size_t secondary_and_primary_room = 239;
// How much of a secondary value survives whatever the primary key.
constexpr size_t truncated_secondary_size = secondary_and_primary_room - qmo_protocol::MAX_PRIMARY_KEY_SIZE;
constexpr size_t tag_size = sizeof(uint64_t);
// Integers of a magnitude below this have fewer than 20 digits and fit in an int64_t.
constexpr double integer_digits_limit = 1e18;
// The high bit of a secondary key's first byte: format version 1.
constexpr char format_one_bit = static_cast<char>(0x80);

// r.minval and r.maxval in primary keys and in the current secondary form.
constexpr char minval_key_byte = '\x40';
constexpr char maxval_key_byte = '\x5b';
// The older secondary form, inside arrays: below and above every type byte.
constexpr char older_minval_key_byte = '\x00';
constexpr char older_maxval_first_byte = '\x7f';
constexpr size_t older_maxval_fill = 249;

// Whether strings are escaped like binary data or refused when they hold a 0 byte.
enum class escape_strings_t { NO, YES };
// How r.minval and r.maxval are written.
enum class extrema_form_t { CURRENT, OLDER };

struct key_style_t {
  escape_strings_t escape_strings;
  // Whether r.minval and r.maxval may appear inside arrays.
  extrema_ok_t extrema_ok;
  extrema_form_t extrema_form;
};

constexpr key_style_t primary_style{escape_strings_t::NO, extrema_ok_t::OK, extrema_form_t::CURRENT};

key_style_t secondary_style(quql_version_t func_version, extrema_ok_t extrema_ok) {
  return key_style_t{func_version >= quql_version_t::v2_0 ? escape_strings_t::YES : escape_strings_t::NO, extrema_ok,
                     func_version >= quql_version_t::v2_1 ? extrema_form_t::CURRENT : extrema_form_t::OLDER};
}

// How many more input bytes a string or binary value may put into the key.
size_t room_left(const std::string &key) { return key.size() < max_key_size ? max_key_size - key.size() : 0; }

// Byte 0 becomes 01 01 and byte 1 becomes 01 02, which keeps the order and frees 0 for terminators.
void append_escaped(const char *bytes, size_t count, std::string *out) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\0') {
      out->append("\x01\x01", 2);
    } else if (bytes[i] == '\x01') {
      out->append("\x01\x02", 2);
    } else {
      out->push_back(bytes[i]);
    }
  }
}

// Writes one value into a key in a given style.
class key_encoder_t {
 public:
  key_encoder_t(const datum_t &value, const key_style_t &style) : value_(value), style_(style) {}

  // The encodings every kind of key shares: arrays, binary data, booleans, numbers, strings and pseudo-type objects.
  // False, with nothing written, for the other values, which each kind of key treats in its own way.
  bool write_keyable(std::string *out) const;
  // r.minval or r.maxval in the style's form.
  void write_extremum(std::string *out) const;

 private:
  using enum datum_t::type_t;

  datum_t::type_t get_type() const { return value_.get_type(); }
  bool is_ptype() const { return value_.is_ptype(); }

  void write_array(std::string *out) const;
  void write_array_item(std::string *out) const;
  void write_binary(std::string *out) const;
  void write_bool(std::string *out) const;
  void write_num(std::string *out) const;
  void write_str(std::string *out) const;
  void write_ptype(std::string *out) const;
  void write_minval(std::string *out) const;
  void write_maxval(std::string *out) const;

  const datum_t &value_;
  const key_style_t style_;
};

bool key_encoder_t::write_keyable(std::string *out) const {
  switch (get_type()) {
    case R_ARRAY:
      write_array(out);
      return true;
    case R_BINARY:
      write_binary(out);
      return true;
    case R_BOOL:
      write_bool(out);
      return true;
    case R_NUM:
      write_num(out);
      return true;
    case R_STR:
      write_str(out);
      return true;
    case R_OBJECT:
      if (is_ptype()) {
        write_ptype(out);
        return true;
      }
      return false;
    case MINVAL:
    case MAXVAL:
    case R_NULL:
      return false;
    case UNINITIALIZED:
    default:
      unreachable();
  }
}

void key_encoder_t::write_extremum(std::string *out) const {
  switch (get_type()) {
    case MINVAL:
      write_minval(out);
      break;
    case MAXVAL:
      write_maxval(out);
      break;
    case UNINITIALIZED:
    case R_ARRAY:
    case R_BINARY:
    case R_BOOL:
    case R_NULL:
    case R_NUM:
    case R_OBJECT:
    case R_STR:
    default:
      unreachable();
  }
}

void key_encoder_t::write_array(std::string *out) const {
  r_sanity_check(get_type() == R_ARRAY);
  out->push_back('A');
  const size_t size = value_.arr_size();
  // Every element ends with a 0 byte, so arrays compare element by element; elements that no longer fit are left out.
  for (size_t i = 0; i < size && out->size() < max_key_size; ++i) {
    const datum_t item = value_.get(i, NOTHROW);
    r_sanity_check(item.has());
    key_encoder_t(item, style_).write_array_item(out);
    out->push_back('\0');
  }
}

void key_encoder_t::write_array_item(std::string *out) const {
  if (write_keyable(out)) {
    return;
  }
  if (get_type() == MINVAL || get_type() == MAXVAL) {
    rcheck_datum(style_.extrema_ok == extrema_ok_t::OK, base_exc_t::QUERY_LOGIC,
                 "Cannot use `r.minval` or `r.maxval` in an index key.");
    write_extremum(out);
    return;
  }
  fail_with_message(exc_type_for_datum(value_),
                    strprintf("Array keys can only contain numbers, strings, bools,  pseudotypes, or arrays (got %s of "
                              "type %s).",
                              value_.print(quql_version_t::v2_1).c_str(), value_.get_type_name().c_str()));
}

void key_encoder_t::write_binary(std::string *out) const {
  r_sanity_check(get_type() == R_BINARY);
  out->append("PBINARY:");
  const datum_string_t &bytes = value_.as_binary();
  append_escaped(bytes.data(), std::min(room_left(*out), bytes.size()), out);
}

void key_encoder_t::write_bool(std::string *out) const {
  r_sanity_check(get_type() == R_BOOL);
  out->push_back('B');
  out->push_back(value_.as_bool() ? 't' : 'f');
}

void key_encoder_t::write_num(std::string *out) const {
  r_sanity_check(get_type() == R_NUM);
  append_number_key(value_.as_num(), out);
}

void key_encoder_t::write_str(std::string *out) const {
  r_sanity_check(get_type() == R_STR);
  out->push_back('S');
  const datum_string_t &str = value_.as_str();
  const size_t to_append = std::min(room_left(*out), str.size());
  if (style_.escape_strings == escape_strings_t::YES) {
    append_escaped(str.data(), to_append, out);
    return;
  }
  const char *nul = static_cast<const char *>(memchr(str.data(), '\0', to_append));
  if (nul != nullptr) {
    printf_buffer_t quoted;
    debug_print_quoted_string(&quoted, reinterpret_cast<const uint8_t *>(str.data()), std::min<size_t>(20, str.size()));
    fail_with_message(base_exc_t::QUERY_LOGIC,
                      strprintf("String %s (truncated) contains NULL byte at offset %zu in index key.", quoted.c_str(),
                                static_cast<size_t>(nul - str.data())));
  }
  out->append(str.data(), to_append);
}

void key_encoder_t::write_ptype(std::string *out) const {
  r_sanity_check(is_ptype());
  const std::string name = value_.get_quql_type();
  if (name == pseudo::time_string) {
    pseudo::append_time_key(value_, out);
    return;
  }
  rcheck_datum(name != pseudo::geometry_string, base_exc_t::QUERY_LOGIC,
               "Cannot use a geometry value as a key value in a primary or non-geospatial secondary index.");
  fail_with_message(base_exc_t::QUERY_LOGIC, strprintf("Cannot use pseudotype %s as a primary or secondary key value .",
                                                       value_.get_type_name().c_str()));
}

void key_encoder_t::write_minval(std::string *out) const {
  r_sanity_check(get_type() == MINVAL);
  out->push_back(style_.extrema_form == extrema_form_t::CURRENT ? minval_key_byte : older_minval_key_byte);
}

void key_encoder_t::write_maxval(std::string *out) const {
  r_sanity_check(get_type() == MAXVAL);
  if (style_.extrema_form == extrema_form_t::CURRENT) {
    out->push_back(maxval_key_byte);
    return;
  }
  out->push_back(older_maxval_first_byte);
  out->append(older_maxval_fill, '\xff');
}

// Sets the format bit on the first byte of a secondary key.
void mark_format_version(int format_version, std::string *s) {
  guarantee(s->size() > 0);
  guarantee(!((*s)[0] & 0x80));
  switch (format_version) {
    case 1:
      (*s)[0] = static_cast<char>((*s)[0] | format_one_bit);
      break;
    default:
      unreachable("secondary key format %d", format_version);
  }
}

}  // namespace

int secondary_key_format_of(quql_version_t) { return 1; }

void append_number_key(double num, std::string *out) {
  // Both zeros are one key.
  if (num == 0) {
    num = 0.0;
  }
  // Negative numbers have every bit inverted and the others the sign bit set, so that the images compare as
  // unsigned integers like the numbers do.
  const uint64_t sign_bit = uint64_t{1} << 63;
  uint64_t image = std::bit_cast<uint64_t>(num);
  image = (image & sign_bit) != 0 ? ~image : (image | sign_bit);
  // "N", the image as 16 lower-case hex digits, "#", then the number as printf's %.20g writes it (to_chars with a
  // precision is defined as that conversion, without printf's cost).
  char buf[2 + 16 + 32];
  char *p = buf;
  *p++ = 'N';
  for (int shift = 60; shift >= 0; shift -= 4) *p++ = "0123456789abcdef"[(image >> shift) & 0xf];
  *p++ = '#';
  // An integer of fewer than 20 digits is written by %.20g as its digits, as an integer's conversion writes them,
  // which costs less than the conversion with a precision.
  const bool is_short_integer = num > -integer_digits_limit && num < integer_digits_limit && std::trunc(num) == num;
  const std::to_chars_result written = is_short_integer
                                           ? std::to_chars(p, buf + sizeof(buf), static_cast<int64_t>(num))
                                           : std::to_chars(p, buf + sizeof(buf), num, std::chars_format::general, 20);
  guarantee(written.ec == std::errc());
  out->append(buf, written.ptr);
}

std::string datum_t::primary_key_bytes() const {
  std::string out;
  const key_encoder_t encoder(*this, primary_style);
  if (encoder.write_keyable(&out)) {
    return out;
  }
  if (get_type() == MINVAL || get_type() == MAXVAL) {
    encoder.write_extremum(&out);
    return out;
  }
  fail_with_message(exc_type_for_datum(*this),
                    strprintf("Primary keys must be either a number, string, bool, pseudotype or array (got type "
                              "%s):\n%s",
                              get_type_name().c_str(), trunc_print().c_str()));
}

std::string datum_t::print_primary() const {
  std::string key = primary_key_bytes();
  if (key.size() > qmo_protocol::MAX_PRIMARY_KEY_SIZE) {
    fail_with_message(base_exc_t::QUERY_LOGIC,
                      strprintf("Primary key too long (max %zu characters): %s", qmo_protocol::MAX_PRIMARY_KEY_SIZE - 1,
                                print(quql_version_t::v2_1).c_str()));
  }
  return key;
}

store_key_t datum_t::secondary_index_key(quql_version_t func_version, const store_key_t &primary_key,
                                         std::optional<uint64_t> tag_num) const {
  const extrema_ok_t extrema_ok = func_version >= quql_version_t::v2_1 ? extrema_ok_t::FORBIDDEN : extrema_ok_t::OK;
  std::string secondary;
  if (!key_encoder_t(*this, secondary_style(func_version, extrema_ok)).write_keyable(&secondary)) {
    fail_with_message(exc_type_for_datum(*this),
                      strprintf("Secondary keys must be a number, string, bool, pseudotype, or array (got type "
                                "%s):\n%s",
                                get_type_name().c_str(), trunc_print().c_str()));
  }
  // The terminator makes a value sort before its extensions.
  secondary.push_back('\0');
  return build_secondary_key(secondary_key_format_of(func_version), std::move(secondary), primary_key, tag_num);
}

store_key_t datum_t::build_secondary_key(int format_version, std::string secondary, const store_key_t &primary_key,
                                         std::optional<uint64_t> tag_num) {
  const std::string primary = primary_key.as_string();
  if (primary.size() > qmo_protocol::MAX_PRIMARY_KEY_SIZE) {
    raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
              strprintf("Primary key too long (max %zu characters): %s", qmo_protocol::MAX_PRIMARY_KEY_SIZE - 1,
                        primary_key.to_quoted_string().c_str()));
  }

  std::string tag;
  if (tag_num.has_value()) {
    for (size_t i = 0; i < tag_size; ++i) {
      tag.push_back(static_cast<char>((*tag_num >> (8 * i)) & 0xff));
    }
  }

  if (secondary.size() > secondary_room(primary.size())) {
    secondary.resize(secondary_room(primary.size()));
  }
  // Both offsets must fit their byte.
  if (QM_UNLIKELY(!(secondary.size() < 0xff))) {
    guarantee_failed(__FILE__, __LINE__, "secondary.size() < 0xffui8", "");
  }
  if (QM_UNLIKELY(!(secondary.size() + primary.size() < 0xff))) {
    guarantee_failed(__FILE__, __LINE__, "secondary.size() + primary.size() < 0xffui8", "");
  }

  std::string res = secondary + primary;
  mark_format_version(format_version, &res);
  res.push_back('\0');
  guarantee(res.size() <= 250);
  const size_t start_of_tag = res.size();
  res.append(tag);
  res.push_back(static_cast<char>(secondary.size()));
  res.push_back(static_cast<char>(start_of_tag));
  return store_key_t(res);
}

store_key_t datum_t::secondary_bound_key(quql_version_t func_version, extrema_ok_t extrema_ok) const {
  const key_encoder_t encoder(*this, secondary_style(func_version, extrema_ok));
  // The bound keeps at most as much of the value as every secondary key keeps.
  std::string max_str;
  if (!encoder.write_keyable(&max_str)) {
    if (get_type() != MINVAL && get_type() != MAXVAL) {
      fail_with_message(exc_type_for_datum(*this),
                        strprintf("Secondary keys must be a number, string, bool, pseudotype, or array (got %s of "
                                  "type %s).",
                                  print(quql_version_t::v2_1).c_str(), get_type_name().c_str()));
    }
    encoder.write_extremum(&max_str);
  }
  max_str.push_back('\0');
  if (max_str.size() > truncated_secondary_size) {
    max_str.resize(truncated_secondary_size);
  }
  guarantee(max_str.size() > 0);
  max_str[0] = static_cast<char>(max_str[0] | format_one_bit);
  return store_key_t(max_str);
}

secondary_key_parts_t datum_t::split_secondary_key(const std::string &key) {
  const secondary_key_views_t views = view_secondary_key(key);
  return secondary_key_parts_t{1, std::string(views.secondary), std::string(views.primary), views.tag_num};
}

secondary_key_views_t datum_t::view_secondary_key(std::string_view key) {
  // The last two bytes are the offsets of the primary key and of the tag.
  const int start_of_primary = static_cast<uint8_t>(key[key.size() - 2]);
  const int start_of_tag = static_cast<uint8_t>(key[key.size() - 1]);
  const int end_of_primary = start_of_tag - 1;
  if ((key[0] & format_one_bit) == 0) {
    unreachable("secondary key without a format version");
  }
  guarantee(start_of_primary < end_of_primary);

  secondary_key_views_t views;
  views.secondary = key.substr(0, start_of_primary);
  views.primary = key.substr(start_of_primary, end_of_primary - start_of_primary);
  const int tag_bytes = static_cast<int>(key.size()) - 2 - start_of_tag;
  if (tag_bytes > 0) {
    uint64_t tag = 0;
    for (int i = 0; i < std::min(tag_bytes, static_cast<int>(tag_size)); ++i) {
      tag |= static_cast<uint64_t>(static_cast<uint8_t>(key[start_of_tag + i])) << (8 * i);
    }
    views.tag_num = tag;
  }
  return views;
}

std::string datum_t::index_key_primary(const std::string &key) { return split_secondary_key(key).primary; }

std::string datum_t::index_key_primary(const store_key_t &key) { return index_key_primary(key.as_string()); }

std::string datum_t::index_key_secondary(const std::string &key) { return split_secondary_key(key).secondary; }

std::optional<uint64_t> datum_t::index_key_tag(const std::string &key) { return split_secondary_key(key).tag_num; }

std::optional<uint64_t> datum_t::index_key_tag(const store_key_t &key) { return index_key_tag(key.as_string()); }

std::string datum_t::index_key_secondary_prefix(const std::string &key) {
  return index_key_secondary(key).substr(0, truncated_secondary_size);
}

size_t datum_t::secondary_room(size_t primary_key_size) { return secondary_and_primary_room - primary_key_size; }

size_t datum_t::max_trunc_size() { return truncated_secondary_size; }

bool datum_t::secondary_key_is_truncated(const store_key_t &key) {
  // A key whose value was cut has the greatest length there is; a value that just fit looks the same.
  const size_t full_size = index_key_tag(key).has_value() ? max_key_size : max_key_size - tag_size;
  return static_cast<size_t>(key.size()) == full_size;
}

}  // namespace ql
