#pragma once
// continue_bool_t: what a visitor tells the walk that called it, go on or stop.

enum class continue_bool_t { CONTINUE = 0, ABORT = 1 };
