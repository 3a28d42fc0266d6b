// The two conversions, with the refusals and the depth budget.

#include "extproc/js_convert.hpp"

#include <math.h>

#include <map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "datum/datum_builder.hpp"
#include "datum/error.hpp"
#include "datum/pseudo_time.hpp"

namespace {

// A string made from a text that ends at its first zero byte; empty when the engine cannot hold it.
v8::MaybeLocal<v8::String> js_string(v8::Isolate *isolate, const char *nul_terminated) {
  return v8::String::NewFromUtf8(isolate, nul_terminated);
}

// A string datum of the string's exact UTF-8 bytes, zero characters included.
ql::datum_t string_datum(v8::Isolate *isolate, const v8::Local<v8::String> &s) {
  const int length = s->Utf8Length(isolate);
  std::string bytes(length, '\0');
  s->WriteUtf8(isolate, bytes.data(), length, nullptr, v8::String::NO_NULL_TERMINATION);
  return ql::datum_t(datum_string_t(bytes.size(), bytes.data()));
}

// A failure of the conversion: the reason, and the text of what the script threw there, when it threw.
ql::datum_t fail(v8::Isolate *isolate, const v8::TryCatch &try_catch, const char *reason, std::string *err_out) {
  *err_out = reason;
  if (try_catch.HasCaught()) {
    err_out->append(": ");
    append_exception_text(isolate, try_catch, err_out);
  } else {
    err_out->append(".");
  }
  return ql::datum_t();
}

ql::datum_t js_to_json(v8::Isolate *isolate, const v8::TryCatch &try_catch, const v8::Local<v8::Value> &value,
                       int budget, const ql::configured_limits_t &limits, std::string *err_out) {
  if (budget == 0) {
    *err_out = "Recursion limit exceeded in js_to_json (circular reference?).";
    return ql::datum_t();
  }
  const int inner = budget - 1;
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();

  if (value->IsString()) {
    v8::Local<v8::String> s;
    if (!value->ToString(context).ToLocal(&s))
      return fail(isolate, try_catch, "Could not read a JavaScript string", err_out);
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
      // The builder refuses the element past the array size limit at once, before the rest is converted.
      ql::array_builder_t elements(limits);
      elements.reserve(std::min<uint32_t>(length, 1 << 16));
      for (uint32_t i = 0; i < length; ++i) {
        v8::HandleScope element_scope(isolate);
        v8::Local<v8::Value> element;
        if (!array->Get(context, i).ToLocal(&element))
          return fail(isolate, try_catch, "Could not read an element of a JavaScript array", err_out);
        ql::datum_t d = js_to_json(isolate, try_catch, element, inner, limits, err_out);
        if (!d.has())
          return ql::datum_t();
        elements.add(std::move(d));
      }
      return std::move(elements).to_datum();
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
      // The date's own time value: no method of the script is asked.
      return pseudo::make_time(value.As<v8::Date>()->ValueOf() / 1000.0, "+00:00");
    }
    v8::Local<v8::Object> object;
    v8::Local<v8::Array> names;
    if (!value->ToObject(context).ToLocal(&object) || !object->GetPropertyNames(context).ToLocal(&names))
      return fail(isolate, try_catch, "Could not list the properties of a JavaScript object", err_out);
    ql::object_builder_t builder;
    const uint32_t count = names->Length();
    for (uint32_t i = 0; i < count; ++i) {
      v8::HandleScope field_scope(isolate);
      v8::Local<v8::Value> name;
      v8::Local<v8::String> key;
      v8::Local<v8::Value> field;
      if (!names->Get(context, i).ToLocal(&name) || !name->ToString(context).ToLocal(&key) ||
          !object->Get(context, key).ToLocal(&field))
        return fail(isolate, try_catch, "Could not read a property of a JavaScript object", err_out);
      ql::datum_t d = js_to_json(isolate, try_catch, field, inner, limits, err_out);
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

void append_exception_text(v8::Isolate *isolate, const v8::TryCatch &try_catch, std::string *err_out) {
  if (!try_catch.HasCaught())
    return;
  // The text of a thrown value may itself throw (a symbol, an object whose toString throws); that is caught here.
  v8::TryCatch inner(isolate);
  v8::String::Utf8Value text(isolate, try_catch.Exception());
  if (*text != nullptr) {
    err_out->append(*text, text.length());
  } else {
    err_out->append("an exception that cannot be shown as text");
  }
}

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
    case ql::datum_t::R_STR: {
      v8::Local<v8::String> s;
      if (!js_string(isolate, datum.as_str().to_std().c_str()).ToLocal(&s)) {
        *err_out = "Could not make a JavaScript string.";
        return v8::Local<v8::Value>();
      }
      return scope.Escape(s);
    }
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
        v8::Local<v8::String> key;
        if (!js_string(isolate, pair.first.to_std().c_str()).ToLocal(&key) ||
            object->Set(context, key, field).IsNothing()) {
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
  // What the script's getters and proxies throw while their values are read ends the conversion, not the task.
  v8::TryCatch try_catch(isolate);
  *err_out = "Unknown error when converting to ql::datum_t.";
  return js_to_json(isolate, try_catch, value, worker_datum_depth_limit, limits, err_out);
}
