/*
 * Holds a query value as a kind tag and a variant payload that must agree, and hands it out in the
 * form a term asks for. The constructors set both parts; the `as_*` methods look at the tag before
 * they reach into the payload through the unchecked accessors. Some take the exact kind only,
 * while others convert, for example a table into a slice or a grouped stream into grouped data. A
 * request that does not fit ends in `type_error`, which prints the value and derives the error
 * type from it. Datum errors from the scalar readers and the function shortcuts are raised again
 * at this value's backtrace.
 */
#include "query/val.hpp"

#include <utility>

#include "query/datum_stream.hpp"
#include "query/db.hpp"
#include "query/func.hpp"
#include "query/func_builders.hpp"
#include "query/grouped.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"

namespace ql {

namespace {

constexpr int kinds = 9;

int kind_index(val_t::type_t::raw_type_t raw) {
  // Kind numbers start at 1 and table positions at 0: kind 1 is row 0 and kind 9 is row 8, while 0
  // and 10 are refused.
  const int index = static_cast<int>(raw) - 1;
  if (index < 0 || index >= kinds) {
    unreachable("value kind %d", static_cast<int>(raw));
  }
  return index;
}

}  // namespace

bool val_t::type_t::converts_to(type_t other) const {
  // Rows: the kind a value has; columns: the kind it may be used as ('x'), both in the order of the kind numbers:
  // DATABASE, TABLE, SELECTION, SEQUENCE, SINGLE_SELECTION, DATUM, FUNCTION, GROUPED_DATA, TABLE_SLICE.
  static const char *const table[kinds] = {
      "x........",  // DATABASE
      ".xxx....x",  // TABLE
      "..xx.....",  // SELECTION
      "...x.....",  // SEQUENCE
      "....xx...",  // SINGLE_SELECTION
      "...x.x...",  // DATUM
      "......x..",  // FUNCTION
      ".......x.",  // GROUPED_DATA
      "..xx....x",  // TABLE_SLICE
  };
  // The relation has a direction: a TABLE may be used as a SEQUENCE, but the SEQUENCE row has no
  // mark under TABLE. A new kind needs a row, a column, a name and a higher `kinds`.
  return table[kind_index(raw_type)][kind_index(other.raw_type)] == 'x';
}

const char *val_t::type_t::name() const {
  // These stand in the same order as the rows of the conversion table, since both are looked up by
  // `kind_index`.
  static const char *const names[kinds] = {"DATABASE", "TABLE",    "SELECTION",    "SEQUENCE",   "SINGLE_SELECTION",
                                           "DATUM",    "FUNCTION", "GROUPED_DATA", "TABLE_SLICE"};
  return names[kind_index(raw_type)];
}

val_t::val_t(counted_t<const db_t> payload, backtrace_id_t bt)
    : bt_rcheckable_t(bt), type_(type_t::DATABASE), u_(std::move(payload)) {
  // The argument has been moved from by now, so the check reads the stored payload. The
  // constructors below do the same.
  guarantee(db().has());
}

val_t::val_t(counted_t<table_t> payload, backtrace_id_t bt)
    : bt_rcheckable_t(bt), type_(type_t::TABLE), u_(std::move(payload)) {
  guarantee(table().has());
}

val_t::val_t(counted_t<table_slice_t> payload, backtrace_id_t bt)
    : bt_rcheckable_t(bt), type_(type_t::TABLE_SLICE), u_(std::move(payload)) {
  guarantee(table_slice().has());
}

val_t::val_t(counted_t<selection_t> payload, backtrace_id_t bt)
    : bt_rcheckable_t(bt), type_(type_t::SELECTION), u_(std::move(payload)) {
  guarantee(selection().has());
}

val_t::val_t(counted_t<single_selection_t> payload, backtrace_id_t bt)
    : bt_rcheckable_t(bt), type_(type_t::SINGLE_SELECTION), u_(std::move(payload)) {
  guarantee(single_selection().has());
}

val_t::val_t(env_t *env, counted_t<datum_stream_t> seq, backtrace_id_t bt)
    : bt_rcheckable_t(bt), type_(type_t::SEQUENCE), u_(std::move(seq)) {
  guarantee(sequence().has());
  // A stream that can give itself as an array becomes a DATUM at once, so later code sees a plain
  // array. An unset result means that it cannot, and the value stays a SEQUENCE.
  datum_t array = sequence()->as_array(env);
  if (array.has()) {
    type_ = type_t::DATUM;
    // Tag and payload change together; this assignment also drops the value's reference to the
    // stream.
    u_ = std::move(array);
  }
}

val_t::val_t(datum_t payload, backtrace_id_t bt) : bt_rcheckable_t(bt), type_(type_t::DATUM), u_(std::move(payload)) {
  guarantee(datum().has());
}

val_t::val_t(counted_t<const func_t> payload, backtrace_id_t bt)
    : bt_rcheckable_t(bt), type_(type_t::FUNCTION), u_(std::move(payload)) {
  guarantee(func().has());
}

val_t::val_t(counted_t<grouped_data_t> groups, backtrace_id_t bt) : bt_rcheckable_t(bt), type_(type_t::GROUPED_DATA) {
  guarantee(groups.has());
  u_ = std::move(groups);
}

val_t::~val_t() {}

// These accessors do not consult the tag: `std::get` throws `std::bad_variant_access` when the
// payload is of another type. They return references into the value, valid only while it lives and
// keeps its payload.
const counted_t<const db_t> &val_t::db() const { return std::get<counted_t<const db_t>>(u_); }
const counted_t<datum_stream_t> &val_t::sequence() const { return std::get<counted_t<datum_stream_t>>(u_); }
const datum_t &val_t::datum() const { return std::get<datum_t>(u_); }
const counted_t<const func_t> &val_t::func() const { return std::get<counted_t<const func_t>>(u_); }
const counted_t<grouped_data_t> &val_t::grouped_data() const { return std::get<counted_t<grouped_data_t>>(u_); }
const counted_t<table_t> &val_t::table() const { return std::get<counted_t<table_t>>(u_); }
const counted_t<table_slice_t> &val_t::table_slice() const { return std::get<counted_t<table_slice_t>>(u_); }
const counted_t<single_selection_t> &val_t::single_selection() const {
  return std::get<counted_t<single_selection_t>>(u_);
}
const counted_t<selection_t> &val_t::selection() const { return std::get<counted_t<selection_t>>(u_); }

void val_t::rcheck_type(type_t expected) const {
  // The kinds must be equal; the conversion table is not consulted. A TABLE_SLICE over a whole
  // table is thus still refused where a TABLE is expected.
  if (type_.get_raw_type() != expected.get_raw_type()) {
    type_error(expected);
  }
}

void val_t::type_error(type_t expected) const {
  // For a single selection both the message and the error type read the selected row.
  std::string msg = strprintf("Expected type %s but found %s:\n%s", expected.name(), type_.name(), print().c_str());
  // This function ends by throwing, which is why callers may finish on it without returning a
  // value.
  throw_exc(exc_type_for_val(this), "type.raw_type == expected_raw_type", __FILE__, __LINE__, std::move(msg));
}

datum_t val_t::as_datum() const {
  switch (type_.get_raw_type()) {
    case type_t::DATUM:
      return datum();
    case type_t::SINGLE_SELECTION:
      // The row is fetched through the selection, so asking for the datum can mean a read and can
      // fail like one.
      return single_selection()->get();
    default:
      type_error(type_t::DATUM);
  }
}

counted_t<const db_t> val_t::as_db() const {
  rcheck_type(type_t::DATABASE);
  return db();
}

counted_t<table_t> val_t::as_table() const {
  rcheck_type(type_t::TABLE);
  return table();
}

counted_t<table_slice_t> val_t::as_table_slice() const {
  switch (type_.get_raw_type()) {
    case type_t::TABLE_SLICE:
      return table_slice();
    case type_t::TABLE:
      // A plain table becomes a new slice built from the table alone.
      return make_counted<table_slice_t>(table());
    default:
      type_error(type_t::TABLE_SLICE);
  }
}

counted_t<selection_t> val_t::as_selection(env_t *env) const {
  if (type_.get_raw_type() == type_t::SELECTION) {
    return selection();
  }
  // Only TABLE and TABLE_SLICE pass this test. A SELECTION does not convert back to a slice, so it
  // had to be handled first.
  if (type_.converts_to(type_t::TABLE_SLICE)) {
    counted_t<table_slice_t> slice = as_table_slice();
    return make_counted<selection_t>(slice->get_tbl(), slice->as_seq(env, backtrace()));
  }
  type_error(type_t::SELECTION);
}

counted_t<single_selection_t> val_t::as_single_selection() const {
  rcheck_type(type_t::SINGLE_SELECTION);
  return single_selection();
}

counted_t<datum_stream_t> val_t::as_seq(env_t *env) const {
  switch (type_.get_raw_type()) {
    case type_t::SEQUENCE:
      return sequence();
    case type_t::SELECTION:
      return selection()->seq;
    case type_t::TABLE:
    case type_t::TABLE_SLICE:
      return as_table_slice()->as_seq(env, backtrace());
    case type_t::DATUM:
      // A datum that is not an array raises its datum error unchanged.
      return as_datum_stream(datum(), backtrace());
    // A SINGLE_SELECTION ends here as well: it may be used as a datum but not as a sequence, as in
    // the conversion table.
    default:
      type_error(type_t::SEQUENCE);
  }
}

counted_t<const func_t> val_t::as_func(function_shortcut_t shortcut) const {
  // A value that is a function already is returned as it is, whatever shortcut the caller allows.
  if (type_.converts_to(type_t::FUNCTION)) {
    r_sanity_check(func().has());
    return func();
  }
  // The shortcut builds a function from a datum: with GET_FIELD_SHORTCUT, the string "name"
  // becomes a function that gets that field. Kinds that cannot be a datum, such as a table, are
  // refused.
  if (shortcut == function_shortcut_t::NO_SHORTCUT || !type_.converts_to(type_t::DATUM)) {
    type_error(type_t::FUNCTION);
  }
  try {
    // Inside the try, so that a datum error from reading a selected row also gets this value's
    // backtrace.
    const datum_t d = as_datum();
    switch (shortcut) {
      case function_shortcut_t::CONSTANT_SHORTCUT:
        return make_constant_func(d, backtrace());
      case function_shortcut_t::GET_FIELD_SHORTCUT:
        return make_field_getter_func(d, backtrace());
      case function_shortcut_t::PLUCK_SHORTCUT:
        return make_pluck_func(d, backtrace());
      case function_shortcut_t::PAGE_SHORTCUT:
        return make_page_func(d, backtrace());
      default:
        unreachable("function shortcut %d", static_cast<int>(shortcut));
    }
  } catch (const datum_exc_t &e) {
    throw exc_t(e, backtrace(), 0);
  }
}

counted_t<grouped_data_t> val_t::as_grouped_data() const {
  rcheck_type(type_t::GROUPED_DATA);
  return grouped_data();
}

counted_t<grouped_data_t> val_t::maybe_as_grouped_data() const {
  return type_.get_raw_type() == type_t::GROUPED_DATA ? grouped_data() : counted_t<grouped_data_t>();
}

counted_t<grouped_data_t> val_t::as_promiscuous_grouped_data(env_t *env) const {
  if (type_.get_raw_type() == type_t::SEQUENCE && sequence()->is_grouped()) {
    // A grouped stream has to be collected in full first; the result is then a GROUPED_DATA value
    // that can be unwrapped.
    return sequence()->to_array(env)->as_grouped_data();
  }
  return as_grouped_data();
}

// Unlike `as_promiscuous_grouped_data`, this returns an empty pointer for a value that is not
// grouped, so the caller can test for groups without an error.
counted_t<grouped_data_t> val_t::maybe_as_promiscuous_grouped_data(env_t *env) const {
  if (type_.get_raw_type() == type_t::SEQUENCE && sequence()->is_grouped()) {
    return sequence()->to_array(env)->as_grouped_data();
  }
  return maybe_as_grouped_data();
}

// The return type is deduced, so the definition has to stand before the readers that use it.
template <class fn_t>
auto val_t::with_datum(fn_t &&fn) const {
  try {
    datum_t d = as_datum();
    r_sanity_check(d.has());
    return fn(d);
  } catch (const datum_exc_t &e) {
    // The datum error keeps its type and message and gains the place in the query that this value
    // came from.
    throw_exc(e.get_type(), "", __FILE__, __LINE__, strprintf("%s", e.what()));
  }
}

bool val_t::as_bool() const {
  return with_datum([](const datum_t &d) { return d.as_bool(); });
}

double val_t::as_num() const {
  return with_datum([](const datum_t &d) { return d.as_num(); });
}

int64_t val_t::as_int() const {
  return with_datum([](const datum_t &d) { return d.as_int(); });
}

datum_string_t val_t::as_str() const {
  return with_datum([](const datum_t &d) { return d.as_str(); });
}

datum_t val_t::as_ptype(const std::string &type_name) const {
  return with_datum([&type_name](const datum_t &d) {
    // The check throws when the datum is not of the named type; otherwise the datum is returned
    // unchanged.
    d.check_is_ptype(type_name);
    return d;
  });
}

counted_t<table_t> val_t::get_underlying_table() const {
  switch (type_.get_raw_type()) {
    case type_t::TABLE:
      return table();
    case type_t::SELECTION:
      return selection()->table;
    case type_t::SINGLE_SELECTION:
      return single_selection()->get_tbl();
    case type_t::TABLE_SLICE:
      return table_slice()->get_tbl();
    default:
      // The other kinds have no table behind them, so the caller must have established the kind;
      // this is an internal failure, not a query error.
      sanity_check_failed(__FILE__, __LINE__, "false");
  }
}

std::string val_t::print() const {
  // Tested first, so a single selection prints its row and not its table.
  if (type_.converts_to(type_t::DATUM)) {
    return as_datum().print(quql_version_t::LATEST);
  }
  switch (type_.get_raw_type()) {
    case type_t::DATABASE:
      return strprintf("db(\"%s\")", db()->name.c_str());
    case type_t::TABLE:
      return strprintf("table(\"%s\")", table()->name.c_str());
    default:
      break;
  }
  // TABLE has returned above, so this covers SELECTION and TABLE_SLICE. What remains prints its
  // kind, as in "VALUE SEQUENCE".
  if (type_.converts_to(type_t::SELECTION)) {
    return strprintf("SELECTION ON table(%s)", get_underlying_table()->name.c_str());
  }
  return strprintf("VALUE %s", type_.name());
}

std::string val_t::trunc_print() const {
  if (type_.converts_to(type_t::DATUM)) {
    return as_datum().trunc_print();
  }
  static const size_t max_size = 300;
  std::string text = print();
  if (text.size() > max_size) {
    // A text of 301 bytes is cut to 297 and gets three dots, which makes exactly 300; one of 300
    // is left whole.
    text.erase(max_size - 3);
    text += "...";
  }
  return text;
}

base_exc_t::type_t exc_type_for_val(const val_t *v) {
  r_sanity_check(v);
  // For a datum or a single selection the error type depends on the content; for the latter this
  // reads the row. The other kinds give a plain logic error.
  if (v->get_type().converts_to(val_t::type_t::DATUM)) {
    const datum_t d = v->as_datum();
    return exc_type_for_datum(&d);
  }
  return base_exc_t::QUERY_LOGIC;
}

base_exc_t::type_t exc_type_for_val(const val_t &v) { return exc_type_for_val(&v); }

}  // namespace ql
