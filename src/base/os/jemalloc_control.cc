// Looking up jemalloc's control call once.

#include "base/os/jemalloc_control.hpp"

#include <dlfcn.h>

jemalloc_control_t jemalloc_control() {
  static const jemalloc_control_t control = reinterpret_cast<jemalloc_control_t>(dlsym(RTLD_DEFAULT, "mallctl"));
  return control;
}
