#pragma once
// The value of an evaluated term: a database, a table, a slice of a table, a selection, a single selected row, a
// stream, a datum, a function or grouped data. Terms ask a value for the kind they need; the value gives its
// payload, converts it along a fixed table of allowed conversions (a table read as a stream, a selected row as a
// datum, an array datum as a stream, ...), or raises the query's type error at its own position in the query.
// Values are owned singly; their payloads are shared handles.

#include <stdint.h>

#include <memory>
#include <string>
#include <variant>

#include "base/containers/counted.hpp"
#include "base/containers/recycled_allocation.hpp"
#include "datum/datum.hpp"
#include "datum/datum_string.hpp"
#include "datum/error.hpp"
#include "query/bt_rcheckable.hpp"

namespace ql {

class datum_stream_t;
class db_t;
class env_t;
class func_t;
class grouped_data_t;
class selection_t;
class single_selection_t;
class table_slice_t;
class table_t;

// What a term that wants a function makes of a datum it is given instead.
enum class function_shortcut_t {
  NO_SHORTCUT = 0,         // only functions are functions
  CONSTANT_SHORTCUT = 1,   // a function of one argument returning the datum
  GET_FIELD_SHORTCUT = 2,  // the argument's field named by the datum
  PLUCK_SHORTCUT = 3,      // the fields named by the datum plucked from the argument
  PAGE_SHORTCUT = 4,       // the paging function of the HTTP term named by the datum
};

// Made and freed for every term evaluated (on the evaluating thread): its memory is recycled.
class val_t : public bt_rcheckable_t, public recycled_allocation_t<val_t> {
 public:
  class type_t {
   public:
    // The numbers are fixed; TABLE_SLICE came last although in meaning it lies between TABLE and SELECTION.
    enum raw_type_t : int32_t {
      DATABASE = 1,
      TABLE = 2,
      SELECTION = 3,
      SEQUENCE = 4,
      SINGLE_SELECTION = 5,
      DATUM = 6,
      FUNCTION = 7,
      GROUPED_DATA = 8,
      TABLE_SLICE = 9,
    };

    type_t(raw_type_t raw) : raw_type(raw) {}  // NOLINT(runtime/explicit)

    raw_type_t get_raw_type() const { return raw_type; }
    // Whether a value of this kind may be used as the other kind.
    bool converts_to(type_t other) const;
    // The kind's name in messages.
    const char *name() const;

   private:
    raw_type_t raw_type;
  };

  // The kind follows from the payload, which must be set.
  val_t(counted_t<const db_t> payload, backtrace_id_t bt);
  val_t(counted_t<table_t> payload, backtrace_id_t bt);
  val_t(counted_t<table_slice_t> payload, backtrace_id_t bt);
  val_t(counted_t<selection_t> payload, backtrace_id_t bt);
  val_t(counted_t<single_selection_t> payload, backtrace_id_t bt);
  // A stream that is an array in disguise becomes a DATUM holding the array.
  val_t(env_t *env, counted_t<datum_stream_t> seq, backtrace_id_t bt);
  val_t(datum_t payload, backtrace_id_t bt);
  val_t(counted_t<const func_t> payload, backtrace_id_t bt);
  val_t(counted_t<grouped_data_t> groups, backtrace_id_t bt);
  ~val_t() override;

  val_t(const val_t &) = delete;
  val_t &operator=(const val_t &) = delete;

  type_t get_type() const { return type_; }
  const char *get_type_name() const { return type_.name(); }

  datum_t as_datum() const;
  counted_t<const db_t> as_db() const;
  counted_t<table_t> as_table() const;
  counted_t<table_slice_t> as_table_slice() const;
  counted_t<selection_t> as_selection(env_t *env) const;
  counted_t<single_selection_t> as_single_selection() const;
  counted_t<datum_stream_t> as_seq(env_t *env) const;
  counted_t<const func_t> as_func(function_shortcut_t shortcut = function_shortcut_t::NO_SHORTCUT) const;
  counted_t<grouped_data_t> as_grouped_data() const;
  // An empty handle for every other kind.
  counted_t<grouped_data_t> maybe_as_grouped_data() const;
  // A grouped stream is read whole into grouped data.
  counted_t<grouped_data_t> as_promiscuous_grouped_data(env_t *env) const;
  counted_t<grouped_data_t> maybe_as_promiscuous_grouped_data(env_t *env) const;

  bool as_bool() const;
  double as_num() const;
  int64_t as_int() const;
  datum_string_t as_str() const;
  // The datum, which must be a pseudo-type object of that name.
  datum_t as_ptype(const std::string &type_name = "") const;

  // The table of a table, slice, selection or single selection.
  counted_t<table_t> get_underlying_table() const;

  // The text of the value in messages.
  std::string print() const;
  // The same cut to 300 characters.
  std::string trunc_print() const;

 private:
  // The type error unless the value is of the expected kind.
  void rcheck_type(type_t expected) const;
  [[noreturn]] void type_error(type_t expected) const;
  // Runs a datum operation, raising its datum errors again at the value's position.
  template <class fn_t>
  auto with_datum(fn_t &&fn) const;

  const counted_t<const db_t> &db() const;
  const counted_t<datum_stream_t> &sequence() const;
  const datum_t &datum() const;
  const counted_t<const func_t> &func() const;
  const counted_t<grouped_data_t> &grouped_data() const;
  const counted_t<table_t> &table() const;
  const counted_t<table_slice_t> &table_slice() const;
  const counted_t<single_selection_t> &single_selection() const;
  const counted_t<selection_t> &selection() const;

  type_t type_;
  std::variant<counted_t<const db_t>, counted_t<datum_stream_t>, datum_t, counted_t<const func_t>,
               counted_t<grouped_data_t>, counted_t<table_t>, counted_t<table_slice_t>, counted_t<single_selection_t>,
               counted_t<selection_t>>
      u_;
};

// The type of an error about a value: NON_EXISTENCE when it is a null datum (a single selection reads its row), so
// that a default can catch it; QUERY_LOGIC otherwise.
base_exc_t::type_t exc_type_for_val(const val_t *v);
base_exc_t::type_t exc_type_for_val(const val_t &v);

}  // namespace ql
