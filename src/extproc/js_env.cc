// Evaluating, calling and forgetting JavaScript functions in the worker's engine.

#include "extproc/js_env.hpp"

#include <v8.h>

#include <map>
#include <utility>

#include "base/errors.hpp"
#include "extproc/js_convert.hpp"
#include "extproc/js_engine.hpp"

namespace {

constexpr ql::js_id_t max_id = UINT64_MAX;

// One task's scope: a handle scope and a fresh context, entered.
class js_context_t {
 public:
  explicit js_context_t(v8::Isolate *isolate)
      : handle_scope_(isolate), context_(v8::Context::New(isolate)), context_scope_(context_) {}
  v8::Local<v8::Context> get() const { return context_; }

 private:
  v8::HandleScope handle_scope_;
  v8::Local<v8::Context> context_;
  v8::Context::Scope context_scope_;
};

}  // namespace

class js_env_t::values_t {
 public:
  ql::js_id_t remember(v8::Isolate *isolate, const v8::Local<v8::Value> &value) {
    guarantee(next_id_ < max_id, "next_id < MAX_ID");
    const ql::js_id_t id = next_id_++;
    values_[id] = std::make_unique<v8::Global<v8::Value>>(isolate, value);
    return id;
  }
  v8::Global<v8::Value> *find(ql::js_id_t id) {
    auto it = values_.find(id);
    guarantee(it != values_.end());
    return it->second.get();
  }
  void forget(ql::js_id_t id) {
    guarantee(id < next_id_);
    const size_t num_erased = values_.erase(id);
    guarantee(1 == num_erased);
  }

 private:
  ql::js_id_t next_id_ = 1;
  std::map<ql::js_id_t, std::unique_ptr<v8::Global<v8::Value>>> values_;
};

js_env_t::js_env_t() : values_(std::make_unique<values_t>()) {}

js_env_t::~js_env_t() {}

ql::js_result_t js_env_t::eval(const std::string &source, const ql::configured_limits_t &limits) {
  v8::Isolate *isolate = js_engine_t::get()->isolate();
  js_context_t context(isolate);
  std::string err;
  v8::HandleScope scope(isolate);
  v8::Local<v8::String> text;
  if (!v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
           .ToLocal(&text))
    return std::string("The JavaScript source is too long.");
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Script> script;
  if (!v8::Script::Compile(context.get(), text).ToLocal(&script)) {
    append_exception_text(isolate, try_catch, &err);
    return err;
  }
  v8::Local<v8::Value> value;
  if (!script->Run(context.get()).ToLocal(&value)) {
    append_exception_text(isolate, try_catch, &err);
    return err;
  }
  if (value->IsFunction())
    return values_->remember(isolate, value);
  ql::datum_t d = js_to_datum(isolate, value, limits, &err);
  if (d.has())
    return d;
  return err;
}

ql::js_result_t js_env_t::call(ql::js_id_t id, const std::vector<ql::datum_t> &args,
                               const ql::configured_limits_t &limits) {
  v8::Isolate *isolate = js_engine_t::get()->isolate();
  js_context_t context(isolate);
  std::string err;
  v8::Global<v8::Value> *kept = values_->find(id);
  guarantee(!kept->IsEmpty());
  v8::HandleScope scope(isolate);
  v8::Local<v8::Function> function = kept->Get(isolate).As<v8::Function>();

  v8::Local<v8::Value> result;
  {
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Object> receiver = v8::Object::New(isolate);
    std::vector<v8::Local<v8::Value>> argv;
    argv.reserve(args.size());
    for (const ql::datum_t &arg : args) {
      v8::Local<v8::Value> v = js_from_datum(isolate, arg, &err);
      if (v.IsEmpty())
        return err;
      argv.push_back(v);
    }
    if (!function->Call(context.get(), receiver, static_cast<int>(argv.size()), argv.data()).ToLocal(&result)) {
      append_exception_text(isolate, try_catch, &err);
      return err;
    }
  }
  if (result->IsFunction())
    return std::string("Returning functions from within `r.js` is unsupported.");
  ql::datum_t d = js_to_datum(isolate, result, limits, &err);
  if (d.has())
    return d;
  return err;
}

void js_env_t::forget(ql::js_id_t id) { values_->forget(id); }
