// The platform call behind the process id.

#include "runtime/process_id.hpp"

#include <unistd.h>

int os_process_id() { return static_cast<int>(getpid()); }
