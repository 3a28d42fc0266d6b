#include "query/term_wire.hpp"

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "datum/stack_guard.hpp"
#include "query/generated_term.hpp"
#include "query/legacy_term.hpp"
#include "query/literal_args.hpp"
#include "query/ql2.pb.h"
#include "query/term_json.hpp"
#include "query/term_json_memory.hpp"

namespace ql {

namespace {

// How much more room a read asks for at a time: a length that the sender claims but never sends costs no more.
constexpr size_t read_step = 65536;

// The 32-bit length, then that many bytes into `body`.
archive_result_t read_length_prefixed(read_stream_t *s, std::vector<char> *body) {
  int32_t length;
  const archive_result_t res = deserialize_universal(s, &length);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  if (length < 0) {
    return archive_result_t::RANGE_ERROR;
  }
  const size_t size = static_cast<size_t>(length);
  body->clear();
  while (body->size() < size) {
    const size_t have = body->size();
    const size_t step = std::min(read_step, size - have);
    body->resize(have + step);
    if (force_read(s, body->data() + have, static_cast<int64_t>(step)) != static_cast<int64_t>(step)) {
      return archive_result_t::SOCK_ERROR;
    }
  }
  return archive_result_t::SUCCESS;
}

void write_generated_term(const generated_term_t &term, rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  writer->StartArray();
  writer->Int(term.type);
  if (term.type == Term::DATUM) {
    guarantee(term.args.empty());
    guarantee(term.optargs.empty());
    term.datum.write_json(writer);
  } else {
    guarantee(!term.datum.has());
    if (!term.args.empty()) {
      writer->StartArray();
      for (const raw_arg_t &arg : term.args) {
        write_raw_term_json(raw_term_t(arg), writer);
      }
      writer->EndArray();
    }
    if (!term.optargs.empty()) {
      writer->StartObject();
      for (const auto &pair : term.optargs) {
        writer->Key(pair.first.data(), static_cast<rapidjson::SizeType>(pair.first.size()));
        write_raw_term_json(raw_term_t(pair.second), writer);
      }
      writer->EndObject();
    }
  }
  writer->Int64(term.bt.get());
  writer->EndArray();
}

// One element of a MAKE_ARRAY of literal arguments as the DATUM term it stands for.
void write_literal_arg(const rapidjson::Value &term, size_t index, const std::function<void()> &write_value,
                       rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  writer->StartArray();
  writer->Int(Term::DATUM);
  write_value();
  writer->Uint(literal_arg_bt(term, index).get());
  writer->EndArray();
}

// A walked term of a document as it reads, with the terms that hold their literals in a form of this process's own
// (see literal_args.hpp) written out as every peer and stored function reads them: a DATUM with its value, a
// MAKE_ARRAY with each element a DATUM term of its own id.
void write_walked_term(const rapidjson::Value &term, rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  const rapidjson::SizeType size = term.Size();
  const datum_t *held = held_literal_array(term);
  if (has_literal_args(term)) {
    writer->StartArray();
    writer->Int(term[0].GetInt());
    writer->StartArray();
    if (held != nullptr) {
      for (size_t i = 0; i < held->arr_size(); ++i) {
        write_literal_arg(
            term, i, [&]() { held->unchecked_get(i).write_json(writer); }, writer);
      }
    } else {
      const rapidjson::Value &args = term[1];
      for (rapidjson::SizeType i = 0; i < args.Size(); ++i) {
        write_literal_arg(
            term, i, [&]() { write_json_value(args[i], writer); }, writer);
      }
    }
    writer->EndArray();
    write_json_value(term[size - 1], writer);
    writer->EndArray();
    return;
  }
  if (held != nullptr) {
    writer->StartArray();
    writer->Int(term[0].GetInt());
    held->write_json(writer);
    write_json_value(term[size - 1], writer);
    writer->EndArray();
    return;
  }
  if (term[0].GetInt() == Term::DATUM) {
    write_json_value(term, writer);
    return;
  }
  call_with_enough_stack([&]() {
    writer->StartArray();
    for (rapidjson::SizeType i = 0; i < size; ++i) {
      const rapidjson::Value &item = term[i];
      if (item.IsArray()) {
        writer->StartArray();
        for (const rapidjson::Value &arg : item.GetArray()) {
          write_walked_term(arg, writer);
        }
        writer->EndArray();
      } else if (item.IsObject()) {
        writer->StartObject();
        for (const auto &optarg : item.GetObject()) {
          writer->Key(optarg.name.GetString(), optarg.name.GetStringLength());
          write_walked_term(optarg.value, writer);
        }
        writer->EndObject();
      } else {
        write_json_value(item, writer);
      }
    }
    writer->EndArray();
  });
}

// Whether the JSON is a term in walked form, with every argument and optional argument in it: an array of the
// type, then the datum value of a DATUM or at most one array of arguments and one object of optional arguments,
// then the back-trace id, both ids integers. Walked with a list of the terms
// still to see, so that a deep term costs no stack.
bool is_walked_term(const rapidjson::Value &root) {
  std::vector<const rapidjson::Value *> pending = {&root};
  while (!pending.empty()) {
    const rapidjson::Value &term = *pending.back();
    pending.pop_back();
    if (!term.IsArray() || term.Size() < 2 || term.Size() > 4 || !term[0].IsInt() || !term[term.Size() - 1].IsInt()) {
      return false;
    }
    if (term[0].GetInt() == Term::DATUM) {
      if (term.Size() != 3) {
        return false;
      }
      continue;
    }
    bool seen_args = false;
    bool seen_optargs = false;
    for (rapidjson::SizeType i = 1; i + 1 < term.Size(); ++i) {
      const rapidjson::Value &item = term[i];
      if (item.IsArray() && !seen_args) {
        seen_args = true;
        for (const rapidjson::Value &arg : item.GetArray()) {
          pending.push_back(&arg);
        }
      } else if (item.IsObject() && !seen_optargs) {
        seen_optargs = true;
        for (const auto &optarg : item.GetObject()) {
          pending.push_back(&optarg.value);
        }
      } else {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void write_raw_term_json(const raw_term_t &term, rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  const raw_arg_t source = term.source();
  if (const rapidjson::Value *const *json = std::get_if<const rapidjson::Value *>(&source)) {
    write_walked_term(**json, writer);
  } else {
    const generated_term_t &node = *std::get<counted_t<generated_term_t>>(source);
    call_with_enough_stack([&]() { write_generated_term(node, writer); });
  }
}

void write_term_wire(write_message_t *wm, const raw_term_t &term) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  write_raw_term_json(term, &writer);
  guarantee(writer.IsComplete());
  const int32_t length = static_cast<int32_t>(buffer.GetSize() + 1);
  serialize_universal(wm, length);
  wm->append(buffer.GetString(), static_cast<int64_t>(buffer.GetSize()));
  const char terminator = '\0';
  wm->append(&terminator, 1);
}

archive_result_t read_term_wire(read_stream_t *s, std::unique_ptr<wire_term_storage_t> *out) {
  std::vector<char> buffer;
  const archive_result_t res = read_length_prefixed(s, &buffer);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // The sender ends the text with a zero byte, which the parser must not depend on.
  buffer.push_back('\0');
  // A function's text is most often short: its values go to a pool sized to it, one allocation.
  query_json_memory_t memory(buffer.size());
  rapidjson::Document doc = pooled_document(memory);
  if (!parse_json_in_place(&buffer, &doc) || !is_walked_term(doc)) {
    return archive_result_t::RANGE_ERROR;
  }
  *out = std::make_unique<wire_term_storage_t>(std::move(buffer), std::move(memory), std::move(doc));
  return archive_result_t::SUCCESS;
}

archive_result_t read_term_wire_legacy(read_stream_t *s, std::unique_ptr<wire_term_storage_t> *out) {
  std::vector<char> bytes;
  const archive_result_t res = read_length_prefixed(s, &bytes);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  Term message;
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return archive_result_t::RANGE_ERROR;
  }
  rapidjson::Document doc;
  if (!legacy_term_to_json(message, &doc, &doc.GetAllocator())) {
    return archive_result_t::RANGE_ERROR;
  }
  *out = std::make_unique<wire_term_storage_t>(std::vector<char>(), std::move(doc));
  return archive_result_t::SUCCESS;
}

}  // namespace ql
