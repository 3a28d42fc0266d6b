// Functions and global optional arguments as they travel to the servers that hold a table's shards, in the forms of
// every cluster version: the first input byte picks the version, the second whether a wire function or a set of
// global optional arguments follows. A body that does not compile is a query error; whatever reads must write in
// the current form and read back the same.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qmo_protocol/error.hpp"
#include "qmo_protocol/optargs.hpp"
#include "qmo_protocol/term_json.hpp"
#include "qmo_protocol/term_walker.hpp"
#include "qmo_protocol/wire_func.hpp"
#include "support/fuzz_support.hpp"

namespace {

// A read whose body does not compile is refused, as the server refuses the request that carried it.
template <class read_fn_t>
archive_result_t compiling_read(read_fn_t &&read) {
  try {
    return read();
  } catch (const ql::exc_t &) {
    return archive_result_t::RANGE_ERROR;
  } catch (const ql::datum_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  }
}

struct func_record_t {
  ql::wire_func_t func;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const func_record_t &x) {
  ql::serialize_wire_func(wm, x.func);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, func_record_t *x) {
  return compiling_read([&] { return ql::deserialize_wire_func(W, s, &x->func); });
}

struct optargs_record_t {
  global_optargs_t optargs;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const optargs_record_t &x) {
  serialize_global_optargs(wm, x.optargs);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, optargs_record_t *x) {
  return compiling_read([&] { return deserialize_global_optargs(W, s, &x->optargs); });
}

// A walked term from JSON text, kept with its buffer.
struct walked_t {
  explicit walked_t(const std::string &text) : buffer(text.begin(), text.end()) {
    buffer.push_back('\0');
    if (!ql::parse_json_in_place(&buffer, &doc)) {
      fuzz::fail("a seed does not parse", text);
    }
    ql::preprocess_term_tree(&doc, &doc.GetAllocator());
  }
  ql::raw_term_t term() const { return ql::raw_term_t(&doc); }

  std::vector<char> buffer;
  rapidjson::Document doc;
};

// The current version comes first, so that the seeds are read in the form they were written.
constexpr uint8_t current_version = 0;

std::string seed(uint8_t kind, const std::string &record) {
  return std::string(1, static_cast<char>(current_version)) + std::string(1, static_cast<char>(kind)) + record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const walked_t pair("[2,[[10,[1]],2]]");
  const walked_t branch("[65,[true,{\"a\":[10,[2]]},[12,[\"no\"]]]]");
  const walked_t db("\"test\"");
  const walked_t flag("false");
  global_optargs_t optargs;
  optargs.add_from_term(db.term(), "db");
  optargs.add_from_term(flag.term(), "profile");
  fuzz::plant_seeds(*argc, *argv,
                    {seed(0, fuzz::bytes_of(func_record_t{ql::wire_func_t(pair.term(), {ql::var_id_t(1)})})),
                     seed(0, fuzz::bytes_of(func_record_t{ql::wire_func_t(branch.term(), {ql::var_id_t(2)})})),
                     seed(1, fuzz::bytes_of(optargs_record_t{optargs}))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of_in_versions<cluster_version_t::v2_3, cluster_version_t::v2_2, cluster_version_t::v2_1,
                                cluster_version_t::v2_0, cluster_version_t::v1_16, cluster_version_t::v1_15,
                                cluster_version_t::v1_14>(fuzz::types_t<func_record_t, optargs_record_t>{}, data,
                                                          size);
  return 0;
}
