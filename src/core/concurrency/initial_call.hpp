#pragma once
// Whether a new subscription to a watchable value or map is called once at once for the present state.

enum class initial_call_t { YES = 0, NO = 1 };
