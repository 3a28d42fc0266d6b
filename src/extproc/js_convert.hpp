#pragma once
// Datums into JavaScript values and back, in the worker's engine, inside the context of the current task. A failed
// conversion returns an empty result and leaves its reason in the error text, also when the script's getters or
// proxies throw while a value is read; the query errors of datum constructors (the array size limit, a time that is
// not finite) leave as exceptions.

#include <v8.h>

#include <string>

#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "extproc/worker_datum_depth.hpp"

// The datum must hold a value.
v8::Local<v8::Value> js_from_datum(v8::Isolate *isolate, const ql::datum_t &datum, std::string *err_out);

// Appends the text of the exception the try-catch caught, when there is one.
void append_exception_text(v8::Isolate *isolate, const v8::TryCatch &try_catch, std::string *err_out);

// The handle must not be empty.
ql::datum_t js_to_datum(v8::Isolate *isolate, const v8::Local<v8::Value> &value,
                        const ql::configured_limits_t &limits, std::string *err_out);
