#pragma once
// The process-wide handlers that feed the crash reporter: uncaught exceptions, failed allocations and processor
// exceptions.

void install_crash_handlers();
