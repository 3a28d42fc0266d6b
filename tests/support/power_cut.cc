// The fault-injecting file layer: the table of calls it installs, what it records of each call below the root, the
// injected failures, and the power cut.

#include "support/power_cut.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "base/os/file_calls.hpp"

namespace test_support {

namespace {

constexpr int64_t SECTOR_SIZE = 512;
// Below the root: where the layer keeps what removals and replacing renames took away.
const std::string STASH_NAME = ".power-cut-stash";
// A held-back write waits for two syncs: a write made with a sync before and after it then completes entirely
// ahead of the held one.
constexpr uint64_t HOLD_BACK_SYNCS = 2;
constexpr std::chrono::milliseconds HOLD_BACK_LIMIT(5);

const file_calls_t &real() { return linux_file_calls(); }

ssize_t real_write(int fd, const iovec *iov, int iovcnt, off_t offset) {
  return iovcnt == 1 ? real().pwrite(fd, iov->iov_base, iov->iov_len, offset) : real().pwritev(fd, iov, iovcnt, offset);
}

file_call_info_t call_info(file_call_t call, const std::string &path, int64_t offset = 0, int64_t length = 0,
                           const std::string &to = "") {
  file_call_info_t info;
  info.call = call;
  info.path = path;
  info.to = to;
  info.offset = offset;
  info.length = length;
  return info;
}

[[noreturn]] void layer_failed(const char *what) {
  fprintf(stderr, "power-cut layer: %s: %s\n", what, strerror(errno));
  std::abort();
}

std::string normalized(const std::string &path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
      layer_failed("getcwd");
    absolute = std::string(cwd) + "/" + path;
  }
  std::string out = std::filesystem::path(absolute).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string parent_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

int64_t size_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    layer_failed("fstat");
  return static_cast<int64_t>(st.st_size);
}

std::string read_range(int fd, int64_t offset, int64_t length) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(length, 0)), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = real().pread(fd, &bytes[done], bytes.size() - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      layer_failed("pread");
    done += static_cast<size_t>(n);
  }
  return bytes;
}

void write_range(int fd, int64_t offset, const char *bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = real().pwrite(fd, bytes + done, length - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      layer_failed("pwrite");
    done += static_cast<size_t>(n);
  }
}

void set_size(int fd, int64_t size) {
  if (real().ftruncate(fd, size) != 0)
    layer_failed("ftruncate");
}

// A change of a file's bytes or size since its last sync, with what it replaced.
struct file_change_t {
  bool is_write;
  // A write's place, or the new size.
  int64_t offset;
  // A write's bytes.
  std::string bytes;
  int64_t old_size;
  // What a write overwrote or a shrink cut off, within the old size.
  std::string replaced;
};

struct tracked_file_t {
  // The layer's own read-write descriptor, which reaches the file whatever becomes of its names.
  int fd;
  // Below the root: where it was opened, or renamed to since.
  std::string path;
  std::vector<file_change_t> unsynced;
  // Data syncs made so far.
  uint64_t syncs = 0;
};

// A creation, rename or removal of an entry below the root.
struct entry_change_t {
  file_call_t call;
  // Absolute; a rename's source.
  std::string path;
  std::string to;
  // In the stash: what the change removed (the file an unlink removed, or the one a rename replaced).
  std::string saved;
  // The directory whose sync makes the change durable.
  std::string dir;
  bool synced = false;

  bool shares_a_path_with(const entry_change_t &other) const {
    return path == other.path || (!to.empty() && to == other.path) || (!other.to.empty() && path == other.to) ||
           (!to.empty() && to == other.to);
  }
};

struct cut_counts_t {
  int writes_kept = 0, writes_dropped = 0, writes_torn = 0;
  int sizes_kept = 0, sizes_dropped = 0;
  int entries_kept = 0, entries_dropped = 0;
};

class layer_t {
 public:
  layer_t(const std::string &root, const power_cut_plan_t &plan)
      : root_(normalized(root)),
        real_root_(std::filesystem::canonical(root_).string()),
        stash_(root_ + "/" + STASH_NAME),
        plan_(plan),
        serial_(0),
        stashed_(0) {
    // What an earlier process left there (one ended by something else than a cut) is of no use now.
    std::error_code ignored;
    std::filesystem::remove_all(stash_, ignored);
    if (real().mkdir(stash_.c_str(), 0700) != 0)
      layer_failed("mkdir of the stash");
  }

  int open(const char *path, int flags, mode_t mode) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string rel;
    const std::string abs = normalized(path);
    if (!below_root(abs, &rel))
      return real().open(path, flags, mode);
    file_call_info_t info = call_info(file_call_t::open, rel);
    if (fails(&info))
      return -1;
    struct stat st;
    const bool existed = lstat(abs.c_str(), &st) == 0;
    const bool truncates = existed && (flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    tracked_file_t *truncated = nullptr;
    std::string cut_off;
    if (truncates) {
      truncated = track(abs, rel);
      if (truncated != nullptr)
        cut_off = read_range(truncated->fd, 0, size_of(truncated->fd));
    }
    const int fd = real().open(path, flags, mode);
    if (fd < 0)
      return fd;
    const int errsv = errno;
    if (truncated != nullptr) {
      truncated->unsynced.push_back(
          file_change_t{false, 0, "", static_cast<int64_t>(cut_off.size()), std::move(cut_off)});
    } else {
      track(abs, rel);
    }
    if (!existed)
      entries_.push_back(entry_change_t{file_call_t::open, abs, "", "", parent_of(abs)});
    errno = errsv;
    return fd;
  }

  ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    std::lock_guard<std::mutex> hold(mutex_);
    tracked_file_t *file = file_of(fd);
    if (file != nullptr) {
      file_call_info_t info = call_info(file_call_t::pread, file->path, offset, static_cast<int64_t>(count));
      if (fails(&info))
        return -1;
    }
    return real().pread(fd, buf, count, offset);
  }

  ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    const iovec one{const_cast<void *>(buf), count};
    return write(fd, &one, 1, offset);
  }

  // A positional write, gathered or not, is one write of its bytes to the rules and the model of the disk.
  ssize_t write(int fd, const iovec *iov, int iovcnt, off_t offset) {
    size_t count = 0;
    for (int i = 0; i < iovcnt; ++i) count += iov[i].iov_len;
    std::unique_lock<std::mutex> hold(mutex_);
    tracked_file_t *file = file_of(fd);
    if (file == nullptr)
      return real_write(fd, iov, iovcnt, offset);
    file_call_info_t info = call_info(file_call_t::pwrite, file->path, offset, static_cast<int64_t>(count));
    if (iovcnt > 0)
      info.head.assign(static_cast<const char *>(iov[0].iov_base), std::min<size_t>(iov[0].iov_len, 8));
    info.fd = fd;
    if (plan_.hold_back && plan_.hold_back(info)) {
      const uint64_t seen = file->syncs;
      synced_.wait_for(hold, HOLD_BACK_LIMIT, [&] { return file->syncs >= seen + HOLD_BACK_SYNCS; });
    }
    if (fails(&info))
      return -1;
    const int64_t old_size = size_of(file->fd);
    const int64_t overwritten = std::clamp<int64_t>(old_size - offset, 0, static_cast<int64_t>(count));
    std::string replaced = read_range(file->fd, offset, overwritten);
    const ssize_t res = real_write(fd, iov, iovcnt, offset);
    if (res <= 0)
      return res;
    replaced.resize(std::min(replaced.size(), static_cast<size_t>(res)));
    std::string bytes;
    for (int i = 0; i < iovcnt && bytes.size() < static_cast<size_t>(res); ++i) {
      bytes.append(static_cast<const char *>(iov[i].iov_base),
                   std::min(iov[i].iov_len, static_cast<size_t>(res) - bytes.size()));
    }
    file->unsynced.push_back(file_change_t{true, offset, std::move(bytes), old_size, std::move(replaced)});
    const int status_flags = fcntl(fd, F_GETFL);
    if (status_flags != -1 && (status_flags & O_DSYNC) == O_DSYNC)
      file->unsynced.clear();
    return res;
  }

  int sync(file_call_t call, int fd) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto real_call = call == file_call_t::fsync ? real().fsync : real().fdatasync;
    struct stat st;
    if (fstat(fd, &st) != 0)
      return real_call(fd);
    if (S_ISDIR(st.st_mode)) {
      std::string rel;
      if (!directory_below_root(fd, &rel))
        return real_call(fd);
      const std::string abs = rel == "." ? root_ : root_ + "/" + rel;
      file_call_info_t info = call_info(call, rel);
      if (fails(&info))
        return -1;
      // What the sync makes durable is the layer's record; the real disk need not be troubled.
      for (entry_change_t &change : entries_) {
        if (change.dir == abs)
          change.synced = true;
      }
      return 0;
    }
    tracked_file_t *file = file_of(fd);
    if (file == nullptr)
      return real_call(fd);
    file_call_info_t info = call_info(call, file->path);
    if (fails(&info))
      return -1;
    file->unsynced.clear();
    ++file->syncs;
    synced_.notify_all();
    return 0;
  }

  int ftruncate(int fd, off_t length) {
    std::lock_guard<std::mutex> hold(mutex_);
    tracked_file_t *file = file_of(fd);
    if (file == nullptr)
      return real().ftruncate(fd, length);
    file_call_info_t info = call_info(file_call_t::ftruncate, file->path, length);
    if (fails(&info))
      return -1;
    const int64_t old_size = size_of(file->fd);
    std::string cut_off = length < old_size ? read_range(file->fd, length, old_size - length) : "";
    const int res = real().ftruncate(fd, length);
    if (res == 0)
      file->unsynced.push_back(file_change_t{false, length, "", old_size, std::move(cut_off)});
    return res;
  }

  // mkdir, unlink or rmdir.
  int change_entry(file_call_t call, const char *path, mode_t mode) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto real_call = [&] {
      return call == file_call_t::mkdir    ? real().mkdir(path, mode)
             : call == file_call_t::unlink ? real().unlink(path)
                                           : real().rmdir(path);
    };
    std::string rel;
    const std::string abs = normalized(path);
    if (!below_root(abs, &rel))
      return real_call();
    file_call_info_t info = call_info(call, rel);
    if (fails(&info))
      return -1;
    const std::string saved = call == file_call_t::unlink ? stash(abs) : "";
    return make_entry_change(entry_change_t{call, abs, "", saved, parent_of(abs)}, real_call);
  }

  int rename(const char *from, const char *to) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string rel_from, rel_to;
    const std::string abs_from = normalized(from), abs_to = normalized(to);
    if (!below_root(abs_from, &rel_from) || !below_root(abs_to, &rel_to))
      return real().rename(from, to);
    file_call_info_t info = call_info(file_call_t::rename, rel_from, 0, 0, rel_to);
    if (fails(&info))
      return -1;
    const std::string saved = stash(abs_to);
    const int res = make_entry_change(entry_change_t{file_call_t::rename, abs_from, abs_to, saved, parent_of(abs_to)},
                                      [&] { return real().rename(from, to); });
    if (res != 0)
      return res;
    for (const std::unique_ptr<tracked_file_t> &file : files_) {
      if (file->path == rel_from)
        file->path = rel_to;
    }
    return res;
  }

  [[noreturn]] void cut(const std::string &moment) {
    std::lock_guard<std::mutex> hold(mutex_);
    cut_locked(moment);
  }

 private:
  bool below_root(const std::string &abs, std::string *rel) const {
    if (abs == root_) {
      *rel = ".";
      return true;
    }
    if (abs.compare(0, root_.size() + 1, root_ + "/") != 0)
      return false;
    if (abs == stash_ || abs.compare(0, stash_.size() + 1, stash_ + "/") == 0)
      return false;
    *rel = abs.substr(root_.size() + 1);
    return true;
  }

  // The kernel names an open directory by its path without symbolic links: it is matched against the root's.
  bool directory_below_root(int fd, std::string *rel) const {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n < 0)
      return false;
    const std::string path(target, static_cast<size_t>(n));
    if (path == real_root_) {
      *rel = ".";
      return true;
    }
    if (path.compare(0, real_root_.size() + 1, real_root_ + "/") != 0)
      return false;
    *rel = path.substr(real_root_.size() + 1);
    return *rel != STASH_NAME && rel->compare(0, STASH_NAME.size() + 1, STASH_NAME + "/") != 0;
  }

  static std::pair<dev_t, ino_t> identity_of(const struct stat &st) { return {st.st_dev, st.st_ino}; }

  tracked_file_t *file_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return nullptr;
    const auto it = by_identity_.find(identity_of(st));
    return it == by_identity_.end() ? nullptr : it->second;
  }

  // The file at the path, tracked from now on if it was not; null when the layer cannot open it for writing.
  tracked_file_t *track(const std::string &abs, const std::string &rel) {
    const int fd = real().open(abs.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
      return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    const auto it = by_identity_.find(identity_of(st));
    if (it != by_identity_.end()) {
      close(fd);
      return it->second;
    }
    files_.push_back(std::make_unique<tracked_file_t>(tracked_file_t{fd, rel, {}, 0}));
    by_identity_[identity_of(st)] = files_.back().get();
    return files_.back().get();
  }

  // A hard link in the stash to the file at the path, or "" when there is no file there.
  std::string stash(const std::string &abs) {
    struct stat st;
    if (lstat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return "";
    const std::string saved = stash_ + "/" + std::to_string(stashed_++);
    if (link(abs.c_str(), saved.c_str()) != 0)
      layer_failed("link into the stash");
    return saved;
  }

  // Makes the call of an entry change, whose removed file (if any) is already saved in the stash, and records the
  // change when the call worked; otherwise the saved copy goes.
  int make_entry_change(entry_change_t change, const std::function<int()> &real_call) {
    const int res = real_call();
    if (res != 0) {
      const int errsv = errno;
      if (!change.saved.empty())
        real().unlink(change.saved.c_str());
      errno = errsv;
      return res;
    }
    entries_.push_back(std::move(change));
    return 0;
  }

  // Counts the call, then cuts the power before it or fails it (true, with errno set), as the plan says.
  bool fails(file_call_info_t *info) {
    info->nth = counts_[info->call]++;
    info->serial = serial_++;
    if (plan_.cut_before && plan_.cut_before(*info)) {
      cut_locked(std::string("before ") + file_call_name(info->call) + " #" + std::to_string(info->nth) + " of " +
                 info->path + " (call " + std::to_string(info->serial) + ")");
    }
    const int error = plan_.fail_with ? plan_.fail_with(*info) : 0;
    if (error == 0)
      return false;
    fprintf(stderr, "%s\n", describe_injected_failure(*info, error).c_str());
    fflush(stderr);
    errno = error;
    return true;
  }

  [[noreturn]] void cut_locked(const std::string &moment) {
    std::mt19937_64 rng(plan_.seed);
    cut_counts_t counts;
    for (const std::unique_ptr<tracked_file_t> &file : files_) lose_unsynced_changes(file.get(), &rng, &counts);
    lose_unsynced_entries(&rng, &counts);
    std::error_code ignored;
    std::filesystem::remove_all(stash_, ignored);
    fprintf(stderr,
            "Power cut %s, seed %llu: writes %d kept, %d dropped, %d torn; size changes %d kept, %d dropped; entry "
            "changes %d kept, %d dropped\n",
            moment.c_str(), static_cast<unsigned long long>(plan_.seed), counts.writes_kept, counts.writes_dropped,
            counts.writes_torn, counts.sizes_kept, counts.sizes_dropped, counts.entries_kept, counts.entries_dropped);
    fflush(stdout);
    fflush(stderr);
    _exit(POWER_CUT_EXIT_STATUS);
  }

  // Takes the file back to its state at its last sync, then applies what the disk kept of each change since.
  static void lose_unsynced_changes(tracked_file_t *file, std::mt19937_64 *rng, cut_counts_t *counts) {
    for (auto it = file->unsynced.rbegin(); it != file->unsynced.rend(); ++it) {
      // What a write overwrote lies at its place; what a shrink cut off, at the new size.
      set_size(file->fd, it->old_size);
      write_range(file->fd, it->offset, it->replaced.data(), it->replaced.size());
    }
    for (const file_change_t &change : file->unsynced) {
      if (!change.is_write) {
        if ((*rng)() % 2 == 0) {
          set_size(file->fd, change.offset);
          ++counts->sizes_kept;
        } else {
          ++counts->sizes_dropped;
        }
        continue;
      }
      const uint64_t fate = (*rng)() % 3;
      if (fate == 0) {
        write_range(file->fd, change.offset, change.bytes.data(), change.bytes.size());
        ++counts->writes_kept;
      } else if (fate == 1) {
        ++counts->writes_dropped;
      } else {
        // Sector by sector: each piece of the write that falls in one 512-byte sector of the file is kept or not.
        const int64_t end = change.offset + static_cast<int64_t>(change.bytes.size());
        for (int64_t begin = change.offset; begin < end;) {
          const int64_t piece_end = std::min(end, (begin / SECTOR_SIZE + 1) * SECTOR_SIZE);
          if ((*rng)() % 2 == 0) {
            write_range(file->fd, begin, change.bytes.data() + (begin - change.offset),
                        static_cast<size_t>(piece_end - begin));
          }
          begin = piece_end;
        }
        ++counts->writes_torn;
      }
    }
    file->unsynced.clear();
  }

  void lose_unsynced_entries(std::mt19937_64 *rng, cut_counts_t *counts) {
    const size_t n = entries_.size();
    std::vector<bool> kept(n);
    for (size_t i = 0; i < n; ++i) kept[i] = entries_[i].synced;
    // A durable change keeps the earlier changes of its paths.
    for (size_t i = n; i-- > 0;) {
      if (!kept[i])
        continue;
      for (size_t j = 0; j < i; ++j) {
        if (entries_[j].shares_a_path_with(entries_[i]))
          kept[j] = true;
      }
    }
    // A lost change takes the later changes of its paths with it.
    std::vector<bool> dropped(n, false);
    for (size_t i = 0; i < n; ++i) {
      if (kept[i])
        continue;
      bool forced = false;
      for (size_t j = 0; j < i; ++j) forced = forced || (dropped[j] && entries_[j].shares_a_path_with(entries_[i]));
      dropped[i] = forced || (*rng)() % 2 == 0;
    }
    for (size_t i = n; i-- > 0;) {
      if (dropped[i]) {
        undo(entries_[i]);
        ++counts->entries_dropped;
      } else {
        ++counts->entries_kept;
      }
    }
  }

  static void undo(const entry_change_t &change) {
    std::error_code ignored;
    switch (change.call) {
      case file_call_t::open:
        real().unlink(change.path.c_str());
        break;
      case file_call_t::mkdir:
        std::filesystem::remove_all(change.path, ignored);
        break;
      case file_call_t::rename:
        real().rename(change.to.c_str(), change.path.c_str());
        if (!change.saved.empty())
          real().rename(change.saved.c_str(), change.to.c_str());
        break;
      case file_call_t::unlink:
        if (!change.saved.empty())
          real().rename(change.saved.c_str(), change.path.c_str());
        break;
      case file_call_t::rmdir:
        real().mkdir(change.path.c_str(), 0700);
        break;
      default:
        break;
    }
  }

  const std::string root_;
  const std::string real_root_;
  const std::string stash_;
  const power_cut_plan_t plan_;
  std::mutex mutex_;
  std::condition_variable synced_;
  std::vector<std::unique_ptr<tracked_file_t>> files_;
  std::map<std::pair<dev_t, ino_t>, tracked_file_t *> by_identity_;
  std::vector<entry_change_t> entries_;
  std::map<file_call_t, uint64_t> counts_;
  uint64_t serial_;
  uint64_t stashed_;
};

layer_t *installed = nullptr;

int layer_open(const char *path, int flags, mode_t mode) {
  // Directories are opened only to be synced; the sync is what the layer follows.
  if ((flags & O_DIRECTORY) != 0)
    return real().open(path, flags, mode);
  return installed->open(path, flags, mode);
}
ssize_t layer_pread(int fd, void *buf, size_t count, off_t offset) { return installed->pread(fd, buf, count, offset); }
ssize_t layer_pwrite(int fd, const void *buf, size_t count, off_t offset) {
  return installed->pwrite(fd, buf, count, offset);
}
ssize_t layer_pwritev(int fd, const iovec *iov, int iovcnt, off_t offset) {
  return installed->write(fd, iov, iovcnt, offset);
}
int layer_fdatasync(int fd) { return installed->sync(file_call_t::fdatasync, fd); }
int layer_fsync(int fd) { return installed->sync(file_call_t::fsync, fd); }
int layer_ftruncate(int fd, off_t length) { return installed->ftruncate(fd, length); }
int layer_mkdir(const char *path, mode_t mode) { return installed->change_entry(file_call_t::mkdir, path, mode); }
int layer_rename(const char *from, const char *to) { return installed->rename(from, to); }
int layer_unlink(const char *path) { return installed->change_entry(file_call_t::unlink, path, 0); }
int layer_rmdir(const char *path) { return installed->change_entry(file_call_t::rmdir, path, 0); }

const file_calls_t layer_calls = {layer_open,      layer_pread,  layer_pwrite,    layer_pwritev,
                                  layer_fdatasync, layer_fsync,  layer_ftruncate, layer_mkdir,
                                  layer_rename,    layer_unlink, layer_rmdir};

}  // namespace

const char *file_call_name(file_call_t call) {
  switch (call) {
    case file_call_t::open:
      return "open";
    case file_call_t::pread:
      return "pread";
    case file_call_t::pwrite:
      return "pwrite";
    case file_call_t::fdatasync:
      return "fdatasync";
    case file_call_t::fsync:
      return "fsync";
    case file_call_t::ftruncate:
      return "ftruncate";
    case file_call_t::mkdir:
      return "mkdir";
    case file_call_t::rename:
      return "rename";
    case file_call_t::unlink:
      return "unlink";
    case file_call_t::rmdir:
      return "rmdir";
  }
  return "?";
}

void install_power_cut_layer(const std::string &root, const power_cut_plan_t &plan) {
  if (installed != nullptr) {
    fprintf(stderr, "power-cut layer: installed twice\n");
    std::abort();
  }
  installed = new layer_t(root, plan);
  install_file_calls(&layer_calls);
}

void cut_power_now() {
  if (installed == nullptr) {
    fprintf(stderr, "power-cut layer: a cut without the layer\n");
    std::abort();
  }
  installed->cut("when asked");
}

std::function<int(const file_call_info_t &)> fail_nth(file_call_t call, uint64_t nth, int error) {
  return [=](const file_call_info_t &info) { return info.call == call && info.nth == nth ? error : 0; };
}

std::string describe_injected_failure(const file_call_info_t &info, int error) {
  return "Injected " + std::string(strerror(error)) + " into " + file_call_name(info.call) + " #" +
         std::to_string(info.nth) + " of " + info.path + " (offset = " + std::to_string(info.offset) +
         ", count = " + std::to_string(info.length) + ")";
}

}  // namespace test_support
