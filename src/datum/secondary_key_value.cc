// Reading an index value back from a secondary key: the inverse of the current key form's encoding of arrays,
// binary data, booleans, numbers and strings, refusing whatever it cannot give back exactly.

#include "datum/secondary_key_value.hpp"

#include <stdint.h>
#include <string.h>

#include <array>
#include <bit>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace ql {

namespace {

constexpr std::string_view binary_prefix = "PBINARY:";

// Reads one encoded value at a time; every read answers false, having read some bytes, at what it does not take.
class key_value_reader_t {
 public:
  explicit key_value_reader_t(std::string_view bytes) : rest_(bytes) {}

  // One value, up to (not including) the 0 byte that ends it.
  bool read_value(datum_t *out);
  // The 0 byte that ends a value.
  bool read_terminator();
  bool at_end() const { return rest_.empty(); }

 private:
  bool read_array(datum_t *out);
  bool read_bool(datum_t *out);
  bool read_num(datum_t *out);
  // Bytes escaped so that 0 ends them: 01 01 stands for 0 and 01 02 for 1.
  bool read_escaped(std::string *out);

  std::string_view rest_;
};

bool key_value_reader_t::read_value(datum_t *out) {
  if (rest_.empty())
    return false;
  const char type = rest_[0];
  if (type == 'P') {
    // Of the pseudo-types only binary data is whole in the key.
    std::string bytes;
    if (!rest_.starts_with(binary_prefix))
      return false;
    rest_.remove_prefix(binary_prefix.size());
    if (!read_escaped(&bytes))
      return false;
    *out = datum_t::binary(datum_string_t(bytes));
    return true;
  }
  rest_.remove_prefix(1);
  switch (type) {
    case 'A':
      return read_array(out);
    case 'B':
      return read_bool(out);
    case 'N':
      return read_num(out);
    case 'S': {
      std::string str;
      if (!read_escaped(&str))
        return false;
      *out = datum_t(datum_string_t(str));
      return true;
    }
    default:
      return false;
  }
}

bool key_value_reader_t::read_terminator() {
  if (rest_.empty() || rest_[0] != '\0')
    return false;
  rest_.remove_prefix(1);
  return true;
}

bool key_value_reader_t::read_array(datum_t *out) {
  // Each element ends with a 0 byte, and no element begins with one.
  std::vector<datum_t> items;
  while (!rest_.empty() && rest_[0] != '\0') {
    datum_t item;
    if (!read_value(&item) || !read_terminator())
      return false;
    items.push_back(std::move(item));
  }
  *out = datum_t(std::move(items), datum_t::no_array_size_limit_check_t());
  return true;
}

bool key_value_reader_t::read_bool(datum_t *out) {
  if (rest_.empty() || (rest_[0] != 't' && rest_[0] != 'f'))
    return false;
  *out = datum_t::boolean(rest_[0] == 't');
  rest_.remove_prefix(1);
  return true;
}

bool key_value_reader_t::read_num(datum_t *out) {
  // Sixteen hexadecimal digits of the number's order-preserving image, "#", then the number as text, which the
  // image already says.
  constexpr size_t digits = 16;
  if (rest_.size() < digits + 1 || rest_[digits] != '#')
    return false;
  uint64_t image = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = rest_[i];
    if (c >= '0' && c <= '9') {
      image = image << 4 | static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      image = image << 4 | static_cast<uint64_t>(c - 'a' + 10);
    } else {
      return false;
    }
  }
  const uint64_t sign_bit = uint64_t{1} << 63;
  const double num = std::bit_cast<double>((image & sign_bit) != 0 ? image & ~sign_bit : ~image);
  // Both zeros have the one key.
  if (num == 0)
    return false;
  const size_t end = rest_.find('\0', digits + 1);
  if (end == std::string_view::npos)
    return false;
  rest_.remove_prefix(end);
  *out = datum_t(num);
  return true;
}

bool key_value_reader_t::read_escaped(std::string *out) {
  while (!rest_.empty() && rest_[0] != '\0') {
    if (rest_[0] != '\x01') {
      out->push_back(rest_[0]);
      rest_.remove_prefix(1);
      continue;
    }
    if (rest_.size() < 2 || (rest_[1] != '\x01' && rest_[1] != '\x02'))
      return false;
    out->push_back(rest_[1] == '\x01' ? '\0' : '\x01');
    rest_.remove_prefix(2);
  }
  return true;
}

}  // namespace

std::optional<datum_t> secondary_key_value(const store_key_t &key, quql_version_t func_version) {
  return secondary_key_value(datum_t::view_secondary_key(std::string_view(
                                 reinterpret_cast<const char *>(key.contents()), static_cast<size_t>(key.size()))),
                             func_version);
}

std::optional<datum_t> secondary_key_value(const secondary_key_views_t &parts, quql_version_t func_version) {
  // Older functions wrote strings unescaped and r.minval and r.maxval inside arrays.
  if (func_version != quql_version_t::v2_1)
    return std::nullopt;
  // A value that filled its room may have been cut there.
  if (parts.tag_num.has_value() || parts.secondary.size() >= datum_t::secondary_room(parts.primary.size()))
    return std::nullopt;
  if (parts.secondary.empty())
    return std::nullopt;
  // The key's first byte carries the format version in its high bit. The value is a part of a key, so that its copy
  // without that bit stays off the heap.
  guarantee(parts.secondary.size() <= static_cast<size_t>(MAX_KEY_SIZE));
  std::array<char, MAX_KEY_SIZE> secondary;
  memcpy(secondary.data(), parts.secondary.data(), parts.secondary.size());
  secondary[0] = static_cast<char>(secondary[0] & 0x7f);
  key_value_reader_t reader(std::string_view(secondary.data(), parts.secondary.size()));
  datum_t value;
  if (!reader.read_value(&value) || !reader.read_terminator() || !reader.at_end())
    return std::nullopt;
  return value;
}

}  // namespace ql
