// The platform call behind the operating-system version.

#include "runtime/os_version.hpp"

#include <stdio.h>
#include <sys/utsname.h>

void os_kernel_version(int *major_out, int *minor_out, int *patch_out, std::string *name_out) {
  *major_out = *minor_out = *patch_out = 0;
  name_out->clear();
  struct utsname info;
  if (uname(&info) != 0)
    return;
  sscanf(info.release, "%d.%d.%d", major_out, minor_out, patch_out);
  *name_out = info.sysname;
}
