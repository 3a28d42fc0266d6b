/*
 * Captures the calling thread's return addresses and later renders them as numbered, demangled
 * frames. A formatter takes the frames and the time when it is built; the first request for either
 * text runs format(), which resolves each frame through look_up(). That function asks libbacktrace
 * when it is compiled in, and turns to dladdr when no name was found. The libbacktrace state is
 * shared by all threads and created once.
 */
#include "runtime/backtrace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <stdlib.h>
#include <time.h>

#include <mutex>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/logger.hpp"
#include "runtime/thread_id.hpp"

#ifdef QM_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace {

// The parts are filled independently: found vouches for name and displacement only, line means
// something only when file is not empty, and error is printed only when found is false.
struct symbol_t {
  bool found = false;
  std::string name;
  uint64_t displacement = 0;
  std::string error;
  std::string file;
  unsigned line = 0;
};

#ifdef QM_HAVE_LIBBACKTRACE

backtrace_state *symbol_state = nullptr;
std::once_flag symbol_state_once;

void on_state_error(void *, const char *msg, int errnum) {
  logWRN("Unable to load symbols: %s%s%s", msg, errnum > 0 ? ": " : "",
         errnum > 0 ? errno_string_into_buffer(errnum, static_cast<char *>(alloca(250)), 250) : "");
}

// The first caller creates the state, and the argument 1 tells libbacktrace that several threads
// may use it. If creation fails the result is null, and look_up() goes straight to dladdr.
backtrace_state *get_symbol_state() {
  std::call_once(symbol_state_once, [] { symbol_state = backtrace_create_state(nullptr, 1, on_state_error, nullptr); });
  return symbol_state;
}

// Keeps the first error only, so a failed line lookup does not replace the reason the symbol
// lookup gave.
void on_lookup_error(void *data, const char *msg, int) {
  symbol_t *sym = static_cast<symbol_t *>(data);
  if (sym->error.empty()) sym->error = msg;
}

// Without a symbol name found stays false, which sends look_up() on to dladdr. With pc 0x1010 in a
// symbol starting at 0x1000 the displacement is 16, printed as "+16".
void on_syminfo(void *data, uintptr_t pc, const char *symname, uintptr_t symval, uintptr_t) {
  symbol_t *sym = static_cast<symbol_t *>(data);
  if (symname != nullptr) {
    sym->found = true;
    sym->name = demangle_cpp_name(symname);
    sym->displacement = pc - symval;
  }
}

// A nonzero return ends libbacktrace's walk through the inlined calls at this address. A location
// without file or line leaves file empty, and format() then prints no "at" part.
int on_pcinfo(void *data, uintptr_t, const char *filename, int lineno, const char *) {
  symbol_t *sym = static_cast<symbol_t *>(data);
  if (filename != nullptr && lineno > 0) {
    sym->file = filename;
    sym->line = lineno;
  }
  return 1;  // the innermost (possibly inlined) location is the one we print
}

#endif

symbol_t look_up(void *address, bool with_line) {
  symbol_t sym;
  const uintptr_t pc = reinterpret_cast<uintptr_t>(address);
#ifdef QM_HAVE_LIBBACKTRACE
  if (backtrace_state *state = get_symbol_state()) {
    backtrace_syminfo(state, pc, on_syminfo, on_lookup_error, &sym);
    // A return address points after the call; the call itself is one byte back.
    if (with_line) backtrace_pcinfo(state, pc - 1, on_pcinfo, on_lookup_error, &sym);
  }
#else
  (void)with_line;
#endif
  if (!sym.found) {
    Dl_info info;
    if (dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
      sym.found = true;
      sym.name = demangle_cpp_name(info.dli_sname);
      sym.displacement = pc - reinterpret_cast<uintptr_t>(info.dli_saddr);
    } else if (sym.error.empty()) {
      // Reached only when libbacktrace left no message of its own, which would be more specific.
      sym.error = "no symbol for this address";
    }
  }
  return sym;
}

}  // namespace

backtrace_t::backtrace_t() {
  void *buffer[max_frames];
  const int count = ::backtrace(buffer, max_frames);
  // Entry 0 is this constructor, so a full capture of 100 addresses keeps 99. With fewer than two
  // entries frames_ stays empty and format() returns an empty text.
  if (count >= 2) frames_.assign(buffer + 1, buffer + count);
}

lazy_backtrace_formatter_t::lazy_backtrace_formatter_t() : timestamp_(time(nullptr)), timestr_(time2str(timestamp_)) {}

const std::string &lazy_backtrace_formatter_t::lines() {
  // A flag marks the text as built because an empty string is also a valid result.
  if (!have_lines_) {
    cached_lines_ = format(true);
    have_lines_ = true;
  }
  return cached_lines_;
}

const std::string &lazy_backtrace_formatter_t::addrs() {
  if (!have_addrs_) {
    cached_addrs_ = format(false);
    have_addrs_ = true;
  }
  return cached_addrs_;
}

std::string lazy_backtrace_formatter_t::format(bool use_lines) const {
  if (bt_.frames().empty()) return "";
  printf_buffer_t out;
  // The time text already ends in a line feed, so this one leaves a blank line before the first
  // frame.
  out.appendf("%s\n", timestr_.c_str());
  int i = 1;
  for (void *frame : bt_.frames()) {
    const symbol_t sym = look_up(frame, use_lines);
    out.appendf("%d: ", i++);
    if (sym.found) {
      out.appendf("%s", sym.name.c_str());
      if (sym.displacement != 0) out.appendf("+%llu", static_cast<unsigned long long>(sym.displacement));
    } else {
      out.appendf("%p [%s]", frame, sym.error.c_str());
    }
    if (use_lines && !sym.file.empty()) out.appendf(" at %s:%u", sym.file.c_str(), sym.line);
    out.appendf("\n");
  }
  return std::string(out.c_str(), out.size());
}

std::string format_backtrace(bool use_lines) {
  lazy_backtrace_formatter_t formatter;
  return use_lines ? formatter.lines() : formatter.addrs();
}

void install_crash_report_hooks() {
  set_crash_report_hooks({&get_thread_id, []() { return format_backtrace(true); }});
}

std::string time2str(int64_t time) {
  char buf[26];
  const time_t t = time;
  // Cleared first, so that an error left by an earlier call is not taken for one from ctime_r.
  errno = 0;
  const int ret = ctime_r(&t, buf) == nullptr ? -1 : 0;
  if (errno != 0) {
    guarantee_err(ret == 0, "time2str: invalid time");
  }
  guarantee(ret == 0, "time2str: invalid time");
  return buf;
}

std::string demangle_cpp_name(const char *mangled_name) {
  int status = 0;
  // Given no output buffer, __cxa_demangle allocates the result with malloc, hence the copy and
  // the free() below.
  char *demangled = abi::__cxa_demangle(mangled_name, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return mangled_name;
  std::string result = demangled;
  free(demangled);
  return result;
}
