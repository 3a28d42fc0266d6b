// Terms inside functions as other servers send them: the walked JSON form and the binary message form of older
// cluster versions, the first input byte choosing which. A term read is compiled, evaluated when it builds only
// values, and written back in the current form, which must read again unchanged.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "query/ql2.pb.h"
#include "query/term_json.hpp"
#include "query/term_wire.hpp"
#include "support/fuzz_support.hpp"
#include "support/term_checks.hpp"

namespace {

// The wire bytes of a walked term given as JSON text.
std::string walked_seed(const std::string &text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidjson::Document doc;
  if (!ql::parse_json_in_place(&buffer, &doc)) {
    fuzz::fail("a seed does not parse", text);
  }
  return std::string(1, '\0') + fuzz::check_term_wire_round_trip(ql::raw_term_t(&doc));
}

// The older form: the message's length and bytes.
std::string legacy_seed(const Term &term) {
  const std::string bytes = term.SerializeAsString();
  write_message_t wm;
  serialize_universal(&wm, static_cast<int32_t>(bytes.size()));
  wm.append(bytes.data(), static_cast<int64_t>(bytes.size()));
  return std::string(1, '\1') + fuzz::written(wm);
}

Term number_term(double value) {
  Term term;
  term.set_type(Term::DATUM);
  term.mutable_datum()->set_type(Datum::R_NUM);
  term.mutable_datum()->set_r_num(value);
  return term;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  Term add;
  add.set_type(Term::ADD);
  *add.add_args() = number_term(1);
  *add.add_args() = number_term(2);
  Term object;
  object.set_type(Term::MAKE_OBJ);
  Term::AssocPair *pair = object.add_optargs();
  pair->set_key("a");
  *pair->mutable_val() = number_term(3);
  Term str;
  str.set_type(Term::DATUM);
  str.mutable_datum()->set_type(Datum::R_STR);
  str.mutable_datum()->set_r_str("s");
  fuzz::plant_seeds(*argc, *argv,
                    {walked_seed("[1,5,0]"), walked_seed("[24,[[1,1,1],[1,2,2]],0]"),
                     walked_seed("[3,[],{\"a\":[1,[2,[1,\"x\"]],3]},0]"),
                     walked_seed("[69,[[1,[2,[1]],1],[10,[[1,1,3]],2]],0]"), legacy_seed(add), legacy_seed(object),
                     legacy_seed(str)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  buffer_read_stream_t s = fuzz::input_stream(data + 1, size - 1);
  std::unique_ptr<ql::wire_term_storage_t> storage;
  const archive_result_t res = fuzz::guarded_read(
      [&] { return data[0] % 2 == 0 ? ql::read_term_wire(&s, &storage) : ql::read_term_wire_legacy(&s, &storage); });
  if (res != archive_result_t::SUCCESS) {
    return 0;
  }
  // The reader checks the walked form of every node, so even a term that does not compile writes back the same.
  fuzz::compile_and_evaluate(storage->root_term());
  fuzz::check_term_wire_round_trip(storage->root_term());
  return 0;
}
