// The walk of a parsed query that checks its strings and object keys with the datum layer's UTF-8 check.

#include "query/query_utf8.hpp"

#include <stddef.h>

#include <boost/container/small_vector.hpp>

#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "query/ql2.pb.h"
#include "query/response.hpp"

namespace ql {

namespace {

void check_string(const rapidjson::Value &str) { check_str_validity(str.GetString(), str.GetStringLength()); }

// An array or object being walked and the index of its next element or member.
struct open_value_t {
  const rapidjson::Value *value;
  rapidjson::SizeType next;
};

// The values being walked, outermost first: in place for a query's usual depth.
using open_values_t = boost::container::small_vector<open_value_t, 16>;

// Checks a scalar at once; an array or object is pushed to be walked.
void visit(const rapidjson::Value &value, open_values_t *open) {
  if (value.IsString()) {
    check_string(value);
  } else if (value.IsArray() || value.IsObject()) {
    open->push_back(open_value_t{&value, 0});
  }
}

void check_all_strings(const rapidjson::Value &query) {
  open_values_t open;
  visit(query, &open);
  while (!open.empty()) {
    open_value_t &top = open.back();
    const rapidjson::Value &value = *top.value;
    if (value.IsArray()) {
      if (top.next == value.Size()) {
        open.pop_back();
        continue;
      }
      const rapidjson::Value &element = value[top.next++];
      visit(element, &open);
    } else {
      if (top.next == value.MemberCount()) {
        open.pop_back();
        continue;
      }
      const auto member = value.MemberBegin() + top.next++;
      check_string(member->name);
      visit(member->value, &open);
    }
  }
}

}  // namespace

void check_query_utf8(const rapidjson::Value &query) {
  try {
    check_all_strings(query);
  } catch (const datum_exc_t &e) {
    throw bt_exc_t(Response::CLIENT_ERROR, Response::QUERY_LOGIC, e.what(), datum_t::empty_array());
  }
}

}  // namespace ql
