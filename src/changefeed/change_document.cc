// The change, state and type documents of changefeeds.

#include "changefeed/change_document.hpp"

#include "datum/datum_builder.hpp"

namespace ql {
namespace changefeed {

datum_t change_type_name(change_type_t type) {
  switch (type) {
    case change_type_t::ADD:
      return datum_t("add");
    case change_type_t::REMOVE:
      return datum_t("remove");
    case change_type_t::CHANGE:
      return datum_t("change");
    case change_type_t::INITIAL:
      return datum_t("initial");
    case change_type_t::UNINITIAL:
      return datum_t("uninitial");
    case change_type_t::STATE:
      return datum_t("state");
  }
  unreachable();
}

datum_t make_state_document(int state) {
  object_builder_t builder;
  switch (state) {
    case 1:
      builder.overwrite("state", datum_t("initializing"));
      break;
    case 2:
      builder.overwrite("state", datum_t("ready"));
      break;
    default:
      unreachable();
  }
  return std::move(builder).to_datum();
}

namespace {

datum_t offset_datum(const std::optional<uint32_t> &offset) {
  // Datum numbers are doubles, which hold every uint32_t exactly.
  return offset ? datum_t(static_cast<double>(*offset)) : datum_t::null();
}

}  // namespace

// Settles the type from the discard flags and null sides, drops changes with nothing to tell, then
// builds the document from the sides that were not discarded.
datum_t make_change_document(const change_document_request_t &request) {
  datum_t old_val = request.old_val;
  datum_t new_val = request.new_val;
  change_type_t type;
  if (request.discard_old && request.discard_new) {
    return datum_t();
  } else if (request.discard_old) {
    // The flags are tested before the values: a discarded old side with new_val {id: 1} is
    // "initial", though the null old side alone would make it "add".
    type = change_type_t::INITIAL;
    old_val = datum_t::null();
  } else if (request.discard_new) {
    type = change_type_t::UNINITIAL;
    new_val = datum_t::null();
  } else if (old_val.get_type() == datum_t::R_NULL) {
    // Two null sides also land here, but the test below drops them before the type is used.
    type = change_type_t::ADD;
  } else if (new_val.get_type() == datum_t::R_NULL) {
    type = change_type_t::REMOVE;
  } else {
    type = change_type_t::CHANGE;
  }
  // A discarded side was set to null above, so this asks whether the remaining side holds a row.
  // With discard_old and a null new_val nothing is sent; with discard_new and a real old_val the
  // document goes out.
  if (old_val.get_type() == datum_t::R_NULL && (request.discard_new || new_val.get_type() == datum_t::R_NULL))
    return datum_t();
  object_builder_t builder;
  size_t keys = 0;
  // A discarded side has no key at all, whereas an addition that discards nothing carries
  // "old_val": null.
  if (!request.discard_old) {
    builder.overwrite("old_val", old_val);
    ++keys;
    if (request.include_offsets)
      builder.overwrite("old_offset", offset_datum(request.old_offset));
  }
  if (!request.discard_new) {
    builder.overwrite("new_val", new_val);
    ++keys;
    if (request.include_offsets)
      builder.overwrite("new_offset", offset_datum(request.new_offset));
  }
  // Holds because the case with both sides discarded has already returned.
  guarantee(keys != 0);
  if (request.include_type)
    builder.overwrite("type", change_type_name(type));
  return std::move(builder).to_datum();
}

datum_t change_document_of(const change_val_t &change, bool discard_old, bool discard_new, bool include_type) {
  change_document_request_t request;
  // A side the change lacks keeps the request's default, null, which is how additions and removals
  // are recognized.
  if (change.old_val)
    request.old_val = change.old_val->val;
  if (change.new_val)
    request.new_val = change.new_val->val;
  request.discard_old = discard_old;
  request.discard_new = discard_new;
  request.include_type = include_type;
  return make_change_document(request);
}

}  // namespace changefeed
}  // namespace ql
