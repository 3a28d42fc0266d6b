/*
 * Gives one way to read a term, whether it is a JSON array in a document or a node built by the
 * server. read_json sorts the array's items once at construction, and the accessors then branch on
 * which alternative info_ holds. Besides the walked form, compact forms are handled: literal
 * arguments left bare in the array, and a literal array held as a datum outside the JSON, whose
 * address stands in the term. The free functions recognise these by size and item types, and arg()
 * turns their elements into DATUM nodes so that callers see ordinary terms.
 */
#include "query/raw_term.hpp"

#include <stdint.h>

#include "base/errors.hpp"
#include "datum/datum_json.hpp"
#include "datum/error.hpp"
#include "query/generated_term.hpp"
#include "query/literal_args.hpp"
#include "query/ql2.pb.h"

namespace ql {

// Two layouts carry an address: [DATUM, [], address, bt] for a held DATUM term, and [type, [],
// address, first id, bt] for held arguments. The address has meaning only inside this process, and
// the result is a borrowed pointer, so the datum must outlive its use.
const datum_t *held_literal_array(const rapidjson::Value &term) {
  const rapidjson::SizeType size = term.Size();
  const bool held = (size == 4 && term[0].GetInt() == Term::DATUM && term[2].IsUint64()) || size == 5;
  if (!held) {
    return nullptr;
  }
  r_sanity_check(term[1].IsArray() && term[1].Empty() && term[2].IsUint64());
  return reinterpret_cast<const datum_t *>(static_cast<uintptr_t>(term[2].GetUint64()));
}

bool has_literal_args(const rapidjson::Value &term) {
  const rapidjson::SizeType size = term.Size();
  // In the walked form the third of four items is the optargs object; an unsigned number there
  // marks bare literals, as in [type, [10, 20], 7, bt], where 7 is the first argument's back-trace
  // id. DATUM is excluded because its number is an address.
  return size == 5 || (size == 4 && term[0].GetInt() != Term::DATUM && term[1].IsArray() && term[2].IsUint());
}

bool has_literal_args(const raw_term_t &term) {
  const raw_arg_t source = term.source();
  const rapidjson::Value *const *json = std::get_if<const rapidjson::Value *>(&source);
  return json != nullptr && has_literal_args(**json);
}

backtrace_id_t literal_arg_bt(const rapidjson::Value &term, size_t index) {
  const uint32_t first = term[term.Size() - 2].GetUint();
  // With a first id of 7 the argument at index 2 gets 9; a first id of 0 gives 0 to all the
  // arguments instead of counting up.
  return backtrace_id_t(first == 0 ? 0 : first + static_cast<uint32_t>(index));
}

datum_t literal_args_datum(const raw_term_t &term) {
  r_sanity_check(has_literal_args(term));
  const rapidjson::Value &json = *std::get<const rapidjson::Value *>(term.source());
  if (const datum_t *held = held_literal_array(json)) {
    return *held;
  }
  return to_datum(json[1], configured_limits_t::unlimited, quql_version_t::LATEST);
}

raw_term_t::json_data_t raw_term_t::read_json(const rapidjson::Value *src) {
  r_sanity_check(src->IsArray());
  const size_t size = src->Size();
  r_sanity_check(size >= 2 && size <= 5);
  const rapidjson::Value *raw_type = &(*src)[0];
  const rapidjson::Value *raw_bt = &(*src)[size - 1];
  r_sanity_check(raw_type->IsInt());
  r_sanity_check(raw_bt->IsInt());

  json_data_t data{src, nullptr, nullptr, nullptr};
  if (raw_type->GetInt() == Term::DATUM) {
    // Must come before the size check, which would refuse the four items of a held DATUM.
    // data.datum then points at the empty placeholder array, so datum() has to look for the held
    // value first.
    if (held_literal_array(*src) != nullptr) {
      data.datum = &(*src)[1];
      return data;
    }
    if (size != 3) {
      raise_exc(base_exc_t::QUERY_LOGIC, "size == 3", __FILE__, __LINE__,
                strprintf("Expected 3 items in array, but found %zu.", size),
                backtrace_id_t(static_cast<uint32_t>(raw_bt->GetInt())));
    }
    data.datum = &(*src)[1];
    return data;
  }
  // Must precede the loop, whose object check would fail on the numbers before the back-trace id.
  if (has_literal_args(*src)) {
    data.args = &(*src)[1];
    return data;
  }
  // Arguments and optargs are told apart by JSON type, so either may be missing: a term of just
  // [type, bt] leaves both null.
  for (size_t i = 1; i + 1 < size; ++i) {
    const rapidjson::Value *item = &(*src)[i];
    if (item->IsArray()) {
      data.args = item;
    } else {
      r_sanity_check(item->IsObject());
      data.optargs = item;
    }
  }
  return data;
}

raw_term_t::raw_term_t(const raw_arg_t &source) {
  if (const rapidjson::Value *const *json = std::get_if<const rapidjson::Value *>(&source)) {
    info_ = read_json(*json);
  } else {
    info_ = std::get<counted_t<generated_term_t>>(source);
  }
}

Term::TermType raw_term_t::type() const {
  if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
    return static_cast<Term::TermType>((*json->source)[0].GetInt());
  }
  return std::get<counted_t<generated_term_t>>(info_)->type;
}

backtrace_id_t raw_term_t::bt() const {
  if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
    const rapidjson::Value &source = *json->source;
    return backtrace_id_t(static_cast<uint32_t>(source[source.Size() - 1].GetInt()));
  }
  return std::get<counted_t<generated_term_t>>(info_)->bt;
}

size_t raw_term_t::num_args() const {
  if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
    // The JSON array beside a held datum is empty, so the count has to come from the datum.
    if (const datum_t *held = held_literal_array(*json->source)) {
      return held->arr_size();
    }
    return json->args == nullptr ? 0 : json->args->Size();
  }
  return std::get<counted_t<generated_term_t>>(info_)->args.size();
}

size_t raw_term_t::num_optargs() const {
  if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
    return json->optargs == nullptr ? 0 : json->optargs->MemberCount();
  }
  return std::get<counted_t<generated_term_t>>(info_)->optargs.size();
}

const rapidjson::Value *raw_term_t::json_optargs() const {
  const json_data_t *json = std::get_if<json_data_t>(&info_);
  return json == nullptr ? nullptr : json->optargs;
}

raw_term_t raw_term_t::arg(size_t index) const {
  if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
    const json_data_t &source = *json;
    if (has_literal_args(*source.source)) {
      // A bare or held literal is read as the DATUM term it stands for.
      guarantee(num_args() > index);
      const datum_t *held = held_literal_array(*source.source);
      // The node is built afresh on each call and kept alive by the returned view's counted
      // reference. Its back-trace id is worked out from the index, as a bare literal carries none.
      auto element = make_counted<generated_term_t>(Term::DATUM, literal_arg_bt(*source.source, index));
      element->datum = held != nullptr ? held->get(index)
                                       : to_datum((*source.args)[static_cast<rapidjson::SizeType>(index)],
                                                  configured_limits_t::unlimited, quql_version_t::LATEST);
      return raw_term_t(raw_arg_t(element));
    }
    guarantee(source.args != nullptr && source.args->Size() > index);
    return raw_term_t(&(*source.args)[static_cast<rapidjson::SizeType>(index)]);
  }
  const counted_t<generated_term_t> &source = std::get<counted_t<generated_term_t>>(info_);
  guarantee(source->args.size() > index);
  return raw_term_t(source->args[index]);
}

Term::TermType raw_term_t::arg_type(size_t index) const {
  const json_data_t *json = std::get_if<json_data_t>(&info_);
  if (json == nullptr)
    return arg(index).type();
  // Answers without arg(), which would convert the literal to a datum just to learn its type.
  if (has_literal_args(*json->source)) {
    guarantee(num_args() > index);
    return Term::DATUM;
  }
  guarantee(json->args != nullptr && json->args->Size() > index);
  // The walked form: every argument is an array that starts with its type.
  const rapidjson::Value &term = (*json->args)[static_cast<rapidjson::SizeType>(index)];
  r_sanity_check(term.IsArray() && !term.Empty() && term[0].IsInt());
  return static_cast<Term::TermType>(term[0].GetInt());
}

std::optional<raw_term_t> raw_term_t::optarg(const std::string &name) const {
  if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
    if (json->optargs == nullptr) {
      return std::nullopt;
    }
    // StringRef borrows the characters of name without copying, which suffices because the key is
    // needed just for the lookup.
    auto it = json->optargs->FindMember(
        rapidjson::Value(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size()))));
    if (it == json->optargs->MemberEnd()) {
      return std::nullopt;
    }
    return raw_term_t(&it->value);
  }
  const counted_t<generated_term_t> &node = std::get<counted_t<generated_term_t>>(info_);
  auto it = node->optargs.find(name);
  if (it == node->optargs.end()) {
    return std::nullopt;
  }
  return raw_term_t(it->second);
}

datum_t raw_term_t::datum(const configured_limits_t &limits, quql_version_t version) const {
  if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
    // The type test matters because held arguments also yield a pointer here; such a term is no
    // DATUM and falls through to the unset datum.
    if (const datum_t *held = held_literal_array(*json->source); held != nullptr && type() == Term::DATUM) {
      // As reading the array from the document would.
      rcheck_datum(held->arr_size() <= limits.array_size_limit(), base_exc_t::RESOURCE_LIMIT,
                   "Array over size limit `%zu`.", limits.array_size_limit());
      return *held;
    }
    return json->datum == nullptr ? datum_t() : to_datum(*json->datum, limits, version);
  }
  // A built node's datum is returned as it stands; limits and version play no part.
  return std::get<counted_t<generated_term_t>>(info_)->datum;
}

datum_t raw_term_t::datum() const { return datum(configured_limits_t::unlimited, quql_version_t::LATEST); }

raw_arg_t raw_term_t::source() const {
  if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
    return json->source;
  }
  return std::get<counted_t<generated_term_t>>(info_);
}

}  // namespace ql
