// The two conversions, with the refusals and the depth budget.

#include "extproc/js_convert.hpp"

#include <math.h>

#include <map>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "qmo_protocol/datum_builder.hpp"
#include "qmo_protocol/error.hpp"
#include "qmo_protocol/pseudo_time.hpp"

namespace {

v8::Local<v8::String> js_string(v8::Isolate *isolate, const char *nul_terminated) {
  v8::Local<v8::String> s;
  guarantee(v8::String::NewFromUtf8(isolate, nul_terminated).ToLocal(&s));
  return s;
}

// A string datum of the string's exact UTF-8 bytes, zero characters included.
ql::datum_t string_datum(v8::Isolate *isolate, const v8::Local<v8::String> &s) {
  const int length = s->Utf8Length(isolate);
  std::string bytes(length, '\0');
  s->WriteUtf8(isolate, bytes.data(), length, nullptr, v8::String::NO_NULL_TERMINATION);
  return ql::datum_t(datum_string_t(bytes.size(), bytes.data()));
}

ql::datum_t js_to_json(v8::Isolate *isolate, const v8::Local<v8::Value> &value, int budget,
                       const ql::configured_limits_t &limits, std::string *err_out) {
  if (budget == 0) {
    *err_out = "Recursion limit exceeded in js_to_json (circular reference?).";
    return ql::datum_t();
  }
  const int inner = budget - 1;
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();

  if (value->IsString()) {
    v8::Local<v8::String> s;
    guarantee(value->ToString(context).ToLocal(&s));
    try {
      return string_datum(isolate, s);
    } catch (const ql::base_exc_t &e) {
      *err_out = e.what();
      return ql::datum_t();
    }
  }
  if (value->IsObject()) {
    if (value->IsArray()) {
      v8::Local<v8::Array> array = value.As<v8::Array>();
      const uint32_t length = array->Length();
      std::vector<ql::datum_t> elements;
      elements.reserve(std::min<uint32_t>(length, 1 << 16));
      for (uint32_t i = 0; i < length; ++i) {
        v8::HandleScope element_scope(isolate);
        v8::Local<v8::Value> element;
        if (!array->Get(context, i).ToLocal(&element)) {
          *err_out = "Could not read an element of a JavaScript array.";
          return ql::datum_t();
        }
        ql::datum_t d = js_to_json(isolate, element, inner, limits, err_out);
        if (!d.has())
          return ql::datum_t();
        elements.push_back(std::move(d));
      }
      return ql::datum_t(std::move(elements), limits);
    }
    if (value->IsFunction()) {
      *err_out = "Cannot convert function to ql::datum_t.";
      return ql::datum_t();
    }
    if (value->IsRegExp()) {
      *err_out = "Cannot convert RegExp to ql::datum_t.";
      return ql::datum_t();
    }
    if (value->IsDate()) {
      double ms = 0;
      if (!value->NumberValue(context).To(&ms))
        ms = NAN;
      return pseudo::make_time(ms / 1000.0, "+00:00");
    }
    v8::Local<v8::Object> object;
    guarantee(value->ToObject(context).ToLocal(&object));
    v8::Local<v8::Array> names;
    guarantee(object->GetPropertyNames(context).ToLocal(&names));
    ql::object_builder_t builder;
    const uint32_t count = names->Length();
    for (uint32_t i = 0; i < count; ++i) {
      v8::HandleScope field_scope(isolate);
      v8::Local<v8::Value> name;
      v8::Local<v8::String> key;
      v8::Local<v8::Value> field;
      if (!names->Get(context, i).ToLocal(&name) || !name->ToString(context).ToLocal(&key) ||
          !object->Get(context, key).ToLocal(&field)) {
        *err_out = "Could not read a property of a JavaScript object.";
        return ql::datum_t();
      }
      ql::datum_t d = js_to_json(isolate, field, inner, limits, err_out);
      if (!d.has())
        return ql::datum_t();
      builder.overwrite(string_datum(isolate, key).as_str(), std::move(d));
    }
    return std::move(builder).to_datum();
  }
  if (value->IsNumber()) {
    double n = 0;
    if (!value->NumberValue(context).To(&n) || !isfinite(n)) {
      *err_out = "Number return value is not finite.";
      return ql::datum_t();
    }
    return ql::datum_t(n);
  }
  if (value->IsBoolean())
    return ql::datum_t::boolean(value->BooleanValue(isolate));
  if (value->IsNull())
    return ql::datum_t::null();
  if (value->IsUndefined()) {
    *err_out = "Cannot convert javascript `undefined` to ql::datum_t.";
    return ql::datum_t();
  }
  *err_out = "Unrecognized value type when converting to ql::datum_t.";
  return ql::datum_t();
}

}  // namespace

v8::Local<v8::Value> js_from_datum(v8::Isolate *isolate, const ql::datum_t &datum, std::string *err_out) {
  guarantee(datum.has());
  v8::EscapableHandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  switch (datum.get_type()) {
    case ql::datum_t::MINVAL:
      *err_out = "`r.minval` cannot be passed to `r.js`.";
      return v8::Local<v8::Value>();
    case ql::datum_t::MAXVAL:
      *err_out = "`r.maxval` cannot be passed to `r.js`.";
      return v8::Local<v8::Value>();
    case ql::datum_t::R_BINARY:
      *err_out = "`r.binary` data cannot be used in `r.js`.";
      return v8::Local<v8::Value>();
    case ql::datum_t::R_NULL:
      return scope.Escape(v8::Null(isolate));
    case ql::datum_t::R_BOOL:
      return scope.Escape(v8::Boolean::New(isolate, datum.as_bool()));
    case ql::datum_t::R_NUM:
      return scope.Escape(v8::Number::New(isolate, datum.as_num()));
    case ql::datum_t::R_STR:
      return scope.Escape(js_string(isolate, datum.as_str().to_std().c_str()));
    case ql::datum_t::R_ARRAY: {
      v8::Local<v8::Array> array = v8::Array::New(isolate);
      for (size_t i = 0; i < datum.arr_size(); ++i) {
        v8::HandleScope element_scope(isolate);
        v8::Local<v8::Value> element = js_from_datum(isolate, datum.get(i), err_out);
        if (element.IsEmpty())
          return v8::Local<v8::Value>();
        if (array->Set(context, static_cast<uint32_t>(i), element).IsNothing()) {
          *err_out = "Could not set an element of a JavaScript array.";
          return v8::Local<v8::Value>();
        }
      }
      return scope.Escape(array);
    }
    case ql::datum_t::R_OBJECT: {
      if (datum.is_ptype(pseudo::time_string)) {
        v8::Local<v8::Value> date;
        if (!v8::Date::New(context, pseudo::time_to_epoch_time(datum) * 1000.0).ToLocal(&date)) {
          *err_out = "Could not make a JavaScript date.";
          return v8::Local<v8::Value>();
        }
        return scope.Escape(date);
      }
      v8::Local<v8::Object> object = v8::Object::New(isolate);
      for (size_t i = 0; i < datum.obj_size(); ++i) {
        v8::HandleScope field_scope(isolate);
        const auto pair = datum.get_pair(i);
        v8::Local<v8::Value> field = js_from_datum(isolate, pair.second, err_out);
        if (field.IsEmpty())
          return v8::Local<v8::Value>();
        if (object->Set(context, js_string(isolate, pair.first.to_std().c_str()), field).IsNothing()) {
          *err_out = "Could not set a property of a JavaScript object.";
          return v8::Local<v8::Value>();
        }
      }
      return scope.Escape(object);
    }
    default:
      *err_out = "bad datum value in js extproc";
      return v8::Local<v8::Value>();
  }
}

ql::datum_t js_to_datum(v8::Isolate *isolate, const v8::Local<v8::Value> &value,
                        const ql::configured_limits_t &limits, std::string *err_out) {
  guarantee(!value.IsEmpty());
  guarantee(err_out != nullptr);
  v8::HandleScope scope(isolate);
  *err_out = "Unknown error when converting to ql::datum_t.";
  return js_to_json(isolate, value, js_to_datum_depth_limit, limits, err_out);
}
