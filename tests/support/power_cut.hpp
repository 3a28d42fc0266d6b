#pragma once
// A fault-injecting file layer for durability tests: installed in place of the plain file calls of a (child)
// process, it follows the files and directory entries below one root and keeps every change that the disk does not
// have to hold yet -- the writes and size changes of a file since its last data sync, and the creations, renames and
// removals of entries since the last sync of the directory that holds them. At a simulated power cut it rewrites the
// files to what a power loss could leave and ends the process: each unsynced write is kept, dropped, or torn (some of
// its 512-byte sectors kept, the others not), each unsynced size change kept or dropped, each unsynced entry change
// kept or dropped. It can also fail calls (the Nth call of a kind, say) with an error number. Every choice comes from
// one seed, printed with the cut, so that a failing cut replays.
//
// The model of the disk: a file's data and size are durable once a data sync (fdatasync or fsync) of the file that
// began after the change has returned (a write through a descriptor opened with O_DSYNC counts as synced with all
// before it); an entry change is durable once a sync of the directory that holds the (new) entry has returned. A
// synced entry change keeps the earlier changes of the same path with it; a dropped one drops the later unsynced
// changes of that path. An entry change inside a directory whose own creation is dropped goes with the directory.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// A gathered write (pwritev) is a pwrite of all its bytes here.
enum class file_call_t { open, pread, pwrite, fdatasync, fsync, ftruncate, mkdir, rename, unlink, rmdir };

const char *file_call_name(file_call_t call);

// A call on a file or entry below the root, as the layer's rules see it before it is made.
struct file_call_info_t {
  file_call_t call;
  // Below the root ("db", "data/metadata"); for a rename the source; for the sync of a directory that directory
  // ("." for the root itself).
  std::string path;
  // A rename's target.
  std::string to;
  // pread and pwrite; for ftruncate the new size.
  int64_t offset = 0;
  int64_t length = 0;
  // pwrite: the first bytes written (up to 8), which tell a structure's magic, and the descriptor written to, for
  // a rule that looks at what the file holds elsewhere.
  std::string head;
  int fd = -1;
  // 0-based: the calls of this kind below the root made before this one.
  uint64_t nth = 0;
  // 0-based: all calls below the root made before this one.
  uint64_t serial = 0;
};

struct power_cut_plan_t {
  uint64_t seed = 1;
  // Asked before every call below the root (under the layer's lock, so calls are seen one at a time, in the order
  // they are made); true cuts the power before the call is made. None: only cut_power_now cuts.
  std::function<bool(const file_call_info_t &)> cut_before;
  // Asked before every call below the root, after cut_before; an error number (not 0) fails the call with it
  // instead of making it.
  std::function<int(const file_call_info_t &)> fail_with;
  // Asked before a write (nth and serial not yet counted); true holds the write back until other threads have made
  // two data syncs of the file (or a few milliseconds have passed), as a disk queue may run a write after actions
  // queued behind it: what depends on a write without waiting for its completion (a write synced before and after)
  // then meets the write after the syncs it counted on.
  std::function<bool(const file_call_info_t &)> hold_back;
};

// The exit status of a process that the layer ended with a power cut.
constexpr int POWER_CUT_EXIT_STATUS = 86;

// Installs the layer for the whole process, following what lies below root (an absolute path to an existing
// directory; the layer keeps what it must be able to restore in root/.power-cut-stash). Once per process: for a
// forked child of a test, never for the test's own process.
void install_power_cut_layer(const std::string &root, const power_cut_plan_t &plan);

// Cuts the power now (with the installed layer): rewrites what lies below the root, prints what it did and the
// seed to standard error, and ends the process with POWER_CUT_EXIT_STATUS.
[[noreturn]] void cut_power_now();

// A rule for fail_with: the nth call of the kind fails with the error number.
std::function<int(const file_call_info_t &)> fail_nth(file_call_t call, uint64_t nth, int error);

// The line the layer prints to standard error when it injects a failure, so that a test can tie what the process
// reported to the call that failed: "Injected <error number's text> into <call> #<nth> of <path> (offset = <offset>,
// count = <length>)".
std::string describe_injected_failure(const file_call_info_t &info, int error);

}  // namespace test_support
