#pragma once
// The identity of the running process.

// The process id of this process.
int os_process_id();
