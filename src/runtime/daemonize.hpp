#pragma once
// Detaching a server from the command that started it (--daemon). The launching process stays only until the
// detached one reports how its start went, so that a failed start still ends that command with status 1.

// Forks. The launching process never returns: it waits until the detached process calls os_report_daemon_started,
// then exits with status 0, or with status 1 when that process ends first. The detached process returns as the
// leader of a new session, with its standard input on /dev/null. Its standard output and error stay those of the
// launching command until the start is reported, so that the messages of a failed start are seen there. A failed
// platform call ends the process with a user error naming the call.
void os_daemonize();

// In a detached process: moves the standard output and error to /dev/null and tells the launching process that the
// start succeeded. Does nothing in a process that did not detach, or after the first call.
void os_report_daemon_started();
