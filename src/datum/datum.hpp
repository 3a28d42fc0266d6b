#pragma once
// The value of the query language: null, booleans, numbers, strings, arrays, objects, binary data and the two
// sentinels r.minval and r.maxval, plus an empty "no value" state. A datum is immutable and cheap to copy: arrays,
// objects, strings and binary payloads live in reference-counted shared storage. Arrays and objects read from
// storage may point straight into their serialized bytes and are then read element by element.

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/containers/shared_buffer.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum_string.hpp"
#include "datum/error.hpp"
#include "datum/quql_version.hpp"

struct cJSON;
class printf_buffer_t;

namespace ql {

template <class item_t>
class datum_items_t;

// Whether an accessor that may miss raises a non-existence error or returns the empty datum.
enum throw_bool_t { NOTHROW = 0, THROW = 1 };

// Whether r.minval and r.maxval may appear in a value being encoded as an index key.
enum class extrema_ok_t { OK, FORBIDDEN };

// A secondary-index key taken apart.
struct secondary_key_parts_t {
  int format_version;
  std::string secondary;
  std::string primary;
  std::optional<uint64_t> tag_num;
};

// A secondary-index key taken apart in place: its parts are views of the key's bytes.
struct secondary_key_views_t {
  std::string_view secondary;
  std::string_view primary;
  std::optional<uint64_t> tag_num;
};

class datum_t {
 public:
  // The public types; their numbers order the kinds in comparisons and must not change.
  enum type_t {
    UNINITIALIZED = 0,
    MINVAL = 1,
    R_ARRAY = 2,
    R_BINARY = 3,
    R_BOOL = 4,
    R_NULL = 5,
    R_NUM = 6,
    R_OBJECT = 7,
    R_STR = 8,
    MAXVAL = 9,
  };

  // The representation: the public types plus arrays and objects kept in serialized form.
  enum class internal_type_t : uint32_t {
    UNINITIALIZED = 0,
    MINVAL = 1,
    R_ARRAY = 2,
    R_BINARY = 3,
    R_BOOL = 4,
    R_NULL = 5,
    R_NUM = 6,
    R_OBJECT = 7,
    R_STR = 8,
    BUF_R_ARRAY = 9,
    BUF_R_OBJECT = 10,
    MAXVAL = 11,
  };

  typedef std::pair<datum_string_t, datum_t> pair_t;

  // Markers of the constructors that skip a check.
  struct no_array_size_limit_check_t {};
  struct no_sanitize_ptype_t {};

  // The pseudo-type key and the keys of write results, built once at start-up.
  static const datum_string_t quql_type_string;
  static const datum_string_t data_string;
  static const datum_string_t errors_string;
  static const datum_string_t first_error_string;
  static const datum_string_t warnings_string;
  // The default set of pseudo-type names an object may carry without them being consumed: none.
  static const std::set<std::string> no_allowed_ptypes;
  // The set the JSON readers pass: literals are kept for merge and update.
  static const std::set<std::string> literal_allowed_ptypes;

  // The empty datum.
  datum_t();
  explicit datum_t(double num);
  explicit datum_t(const char *str);
  explicit datum_t(const std::string &str);
  explicit datum_t(datum_string_t str);
  // A string after the UTF-8 check.
  static datum_t utf8(datum_string_t str);
  static datum_t binary(datum_string_t &&bytes);
  static datum_t binary(const datum_string_t &bytes);
  static datum_t boolean(bool b);
  static datum_t null();
  static datum_t minval();
  static datum_t maxval();
  static datum_t empty_object();
  static datum_t empty_array();

  // Arrays: checked against the array size limit, or not (where a builder already checked).
  datum_t(std::vector<datum_t> &&array, const configured_limits_t &limits);
  datum_t(std::vector<datum_t> &&array, no_array_size_limit_check_t);
  // Objects: from an ordered map, then the pseudo-type step with the given permissible names, or without it.
  explicit datum_t(std::map<datum_string_t, datum_t> &&object,
                   const std::set<std::string> &allowed_ptypes = no_allowed_ptypes);
  datum_t(std::map<datum_string_t, datum_t> &&object, no_sanitize_ptype_t);
  // Objects from pairs already in ascending key order with unique keys, then the pseudo-type step.
  datum_t(std::vector<pair_t> &&pairs, const std::set<std::string> &allowed_ptypes);
  // Arrays and objects over storage filled in place (qmo_protocol/datum_items.hpp), whose reference they take over:
  // arrays without the limit check; objects whose pairs stand in ascending key order with unique keys, then the
  // pseudo-type step, or without it (for pairs that hold no pseudo-type key, where the step would do nothing).
  explicit datum_t(datum_items_t<datum_t> *elements);
  datum_t(datum_items_t<pair_t> *pairs, const std::set<std::string> &allowed_ptypes);
  datum_t(datum_items_t<pair_t> *pairs, no_sanitize_ptype_t);
  // A value over serialized data: an array or object body, or a string or binary value in wire form.
  datum_t(type_t type, shared_buffer_ref_t &&buf_ref);

  datum_t(const datum_t &other);
  datum_t(datum_t &&other) noexcept;
  datum_t &operator=(const datum_t &other);
  datum_t &operator=(datum_t &&other) noexcept;
  ~datum_t() {
    if (holds_storage()) {
      release();
    }
  }
  void reset();
  void swap(datum_t &other) noexcept;

  bool has() const { return internal_type_ != internal_type_t::UNINITIALIZED; }
  type_t get_type() const;
  // Arrays and objects: the values that nest, whose operations recurse.
  bool is_array_or_object() const;
  internal_type_t get_internal_type() const { return internal_type_; }

  // Truthiness: false only for false and null.
  bool as_bool() const;
  double as_num() const;
  int64_t as_int() const;
  const datum_string_t &as_str() const;
  const datum_string_t &as_binary() const;

  size_t arr_size() const;
  datum_t get(size_t index, throw_bool_t throw_bool = THROW) const;
  // The caller guarantees that the index is in range.
  datum_t unchecked_get(size_t index) const;

  size_t obj_size() const;
  pair_t get_pair(size_t index) const;
  pair_t unchecked_get_pair(size_t index) const;
  datum_t get_field(const datum_string_t &key, throw_bool_t throw_bool = THROW) const;
  datum_t get_field(const char *key, throw_bool_t throw_bool = THROW) const;
  datum_t get_field(std::string_view key, throw_bool_t throw_bool = THROW) const;

  void check_type(type_t desired, const char *msg = nullptr) const;
  [[noreturn]] void type_error(const std::string &msg) const;
  // The type's name for messages; with the sorting flag r.minval and r.maxval get names that sort first and last.
  std::string get_type_name(bool for_sorting = false) const;

  bool is_ptype() const;
  bool is_ptype(const std::string &name) const;
  std::string get_quql_type() const;
  void check_is_ptype(const std::string &name = "") const;
  // The pseudo-type step of object construction: checks TIME, GEOMETRY and LITERAL objects and turns BINARY
  // objects into binary data.
  void maybe_sanitize_ptype(const std::set<std::string> &allowed_ptypes = no_allowed_ptypes);
  // Replaces in place the value of a field the object holds; only on a value its builder still owns alone.
  void replace_field(const datum_string_t &key, datum_t value);

  // The serialized data of a buffer-backed array or object, or null.
  const shared_buffer_ref_t *get_buf_ref() const;

  // Text for messages: "UNINITIALIZED" or JSON (indented with tabs).
  std::string print(quql_version_t version) const;
  // print cut to 300 characters.
  std::string trunc_print() const;

  // An integer from -2^53 to 2^53 that converts back to the same double.
  static bool number_as_integer(double d, int64_t *i_out);

  // JSON text, cJSON trees and RapidJSON values.
  void write_json(rapidjson::Writer<rapidjson::StringBuffer> *writer) const;
  void write_json(rapidjson::PrettyWriter<rapidjson::StringBuffer> *writer) const;
  cJSON *as_json() const;
  rapidjson::Value to_json_value(rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> *allocator) const;

  // Three-way comparison and the operators over it.
  int cmp(const datum_t &rhs) const;
  bool operator==(const datum_t &rhs) const;
  bool operator!=(const datum_t &rhs) const;
  bool operator<(const datum_t &rhs) const;
  bool operator<=(const datum_t &rhs) const;
  bool operator>(const datum_t &rhs) const;
  bool operator>=(const datum_t &rhs) const;
  // Pseudo-types of one name compared with each other; GEOMETRY compares as a plain object.
  int pseudo_cmp(const datum_t &rhs) const;
  bool pseudo_compares_as_obj() const;

  // The literal-aware merge of merge and update.
  datum_t merge(const datum_t &rhs) const;
  typedef datum_t (*merge_resoluter_t)(const datum_string_t &key, datum_t l, datum_t r,
                                       const configured_limits_t &limits, std::set<std::string> *conditions);
  // The merge of two objects, asking the resolver for keys present on both sides.
  datum_t merge(const datum_t &rhs, merge_resoluter_t f, const configured_limits_t &limits,
                std::set<std::string> *conditions_out) const;
  // This datum with every LITERAL replaced by its value, or removed when it holds none.
  datum_t drop_literals(bool *encountered_literal_out) const;
  // Whether this new document may replace the old one: it must keep the primary key.
  void rcheck_valid_replace(datum_t old_val, datum_t orig_key, const datum_string_t &pkey) const;

  // Index keys.
  std::string print_primary() const;
  std::string primary_key_bytes() const;
  store_key_t secondary_index_key(quql_version_t func_version, const store_key_t &primary_key,
                                  std::optional<uint64_t> tag_num) const;
  static store_key_t build_secondary_key(int format_version, std::string secondary, const store_key_t &primary_key,
                                         std::optional<uint64_t> tag_num);
  store_key_t secondary_bound_key(quql_version_t func_version, extrema_ok_t extrema_ok) const;
  static secondary_key_parts_t split_secondary_key(const std::string &key);
  static secondary_key_views_t view_secondary_key(std::string_view key);
  static std::string index_key_primary(const std::string &key);
  static std::string index_key_primary(const store_key_t &key);
  static std::string index_key_secondary(const std::string &key);
  static std::optional<uint64_t> index_key_tag(const std::string &key);
  static std::optional<uint64_t> index_key_tag(const store_key_t &key);
  static std::string index_key_secondary_prefix(const std::string &key);
  static size_t secondary_room(size_t primary_key_size);
  static size_t max_trunc_size();
  static bool secondary_key_is_truncated(const store_key_t &key);

 private:
  friend void debug_print(printf_buffer_t *buf, const datum_t &d);
  friend class datum_elements_t;

  explicit datum_t(internal_type_t type);
  // The binary search of get_field: whether the object holds the key, with its value then in *value.
  bool find_field(std::string_view key, datum_t *value) const;
  void init_object_from_map(std::map<datum_string_t, datum_t> &&object);
  // The pseudo-type step of a constructor, which on failure releases what the constructor took.
  void sanitize_or_release(const std::set<std::string> &allowed_ptypes);
  // Copies the payload of another datum, adding a reference.
  void copy_from(const datum_t &other);
  // Whether the payload may hold a reference, which release lets go of: not for the scalars and the empty datum.
  bool holds_storage() const {
    switch (internal_type_) {
      case internal_type_t::UNINITIALIZED:
      case internal_type_t::MINVAL:
      case internal_type_t::R_BOOL:
      case internal_type_t::R_NULL:
      case internal_type_t::R_NUM:
      case internal_type_t::MAXVAL:
        return false;
      default:
        return true;
    }
  }
  // Releases the payload; arrays and objects go through the stack guard.
  void release();
  [[noreturn]] void unreachable_internal_type() const;

  union {
    double r_num_;
    bool r_bool_;
    // The shared elements and pairs, each block with its own atomic count.
    datum_items_t<datum_t> *r_array_;
    datum_items_t<pair_t> *r_object_;
    // R_STR and R_BINARY.
    datum_string_t r_str_;
    // BUF_R_ARRAY and BUF_R_OBJECT.
    shared_buffer_ref_t buf_ref_;
  };
  internal_type_t internal_type_;
};

// The datum of an array that a builder already checked against the limit.
datum_t make_array_datum(std::vector<datum_t> &&array);

// A datum error of the given type and text.
[[noreturn]] void fail_with_message(base_exc_t::type_t type, const std::string &message);

// Lets checks shared with the term layer report errors at a datum, without a back-trace.
class datum_rcheckable_t : public rcheckable_t {
 public:
  [[noreturn]] void runtime_fail(base_exc_t::type_t type, const char *test, const char *file, int line,
                                 std::string msg) const override;
};

// The number as an integer, or a logic error through the rcheckable.
int64_t checked_convert_to_int(const rcheckable_t *target, double d);

// The JSON checks of string bytes: whether they are UTF-8, and the same as a datum error that quotes them.
bool str_is_valid(const char *bytes, size_t count);
void check_str_validity(const std::string &str);
void check_str_validity(const char *bytes, size_t count);

void debug_print(printf_buffer_t *buf, const datum_t &d);

}  // namespace ql

// The order of maps keyed by datums that may hold the empty datum (the group of ungrouped data): the empty datum
// comes before every other one and equals itself; set datums follow the datum order.
namespace std {
template <>
struct less<ql::datum_t> {
  bool operator()(const ql::datum_t &a, const ql::datum_t &b) const { return a.has() ? b.has() && a < b : b.has(); }
};
}  // namespace std
