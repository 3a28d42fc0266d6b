#pragma once
// What a worker answers to JavaScript: a datum, the id of a function it keeps for the job, or the text of a
// JavaScript error.

#include <stdint.h>

#include <string>
#include <variant>

#include "datum/datum.hpp"

namespace ql {

// A function kept by the worker; ids start at 1 in every job.
typedef uint64_t js_id_t;

constexpr js_id_t js_invalid_id = 0;

typedef std::variant<datum_t, js_id_t, std::string> js_result_t;

}  // namespace ql
