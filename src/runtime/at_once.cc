// The stretches that must end without waiting: one count per thread.

#include "runtime/at_once.hpp"

namespace {

thread_local int stretches = 0;

}  // namespace

at_once_t::at_once_t() { ++stretches; }

at_once_t::~at_once_t() { --stretches; }

bool at_once_t::active() { return stretches > 0; }
