#include "qmo_protocol/term_json.hpp"

#include "errors.hpp"
#include "qmo_protocol/stack_guard.hpp"

namespace ql {

bool parse_json_in_place(std::vector<char> *text, rapidjson::Document *doc) {
  guarantee(!text->empty() && text->back() == '\0');
  doc->ParseInsitu<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text->data());
  return !doc->HasParseError();
}

void write_json_value(const rapidjson::Value &value, rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      writer->Null();
      break;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      writer->Bool(value.GetBool());
      break;
    case rapidjson::kStringType:
      writer->String(value.GetString(), value.GetStringLength());
      break;
    case rapidjson::kNumberType:
      if (value.IsInt64()) {
        writer->Int64(value.GetInt64());
      } else if (value.IsUint64()) {
        writer->Uint64(value.GetUint64());
      } else {
        writer->Double(value.GetDouble());
      }
      break;
    case rapidjson::kArrayType:
      call_with_enough_stack([&]() {
        writer->StartArray();
        for (const rapidjson::Value &item : value.GetArray()) {
          write_json_value(item, writer);
        }
        writer->EndArray();
      });
      break;
    case rapidjson::kObjectType:
      call_with_enough_stack([&]() {
        writer->StartObject();
        for (const auto &member : value.GetObject()) {
          writer->Key(member.name.GetString(), member.name.GetStringLength());
          write_json_value(member.value, writer);
        }
        writer->EndObject();
      });
      break;
  }
}

}  // namespace ql
