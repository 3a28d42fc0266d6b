/*
 * Reads whole files into strings, deletes directory trees and prepares an empty tmp directory,
 * using the os layer's calls. blocking_read_file reports a failure to its caller, while read_file
 * treats it as a broken invariant. create_temporary_directory uses the same removal helper to
 * clear whatever stands in its way.
 */
#include "base/file_utils.hpp"

#include <vector>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "base/utils.hpp"

bool blocking_read_file(const char *path, std::string *contents_out) {
  return os_read_whole_file(path, contents_out) == 0;
}

std::string read_file(const char *path) {
  std::string contents;
  bool success = blocking_read_file(path, &contents);
  guarantee(success);
  return contents;
}

namespace {

void remove_path(const std::string &path) {
  logNTC("In recursion: removing file '%s'\n", path.c_str());
  path_kind_t kind;
  int err = os_path_kind(path, &kind);
  guarantee_xerr(err == 0, err, "lstat failed");
  if (kind == path_kind_t::missing) {
    logWRN("Trying to delete non-existent file '%s'", path.c_str());
    return;
  }
  if (kind == path_kind_t::directory) {
    std::vector<std::string> names;
    err = os_list_directory(path, &names);
    guarantee_xerr(err == 0, err, "failed to list: '%s'", path.c_str());
    // The names are collected and the directory stream is closed before recursing, so nested
    // levels hold no stream open. rmdir needs the children gone first.
    for (const std::string &name : names) remove_path(path + "/" + name);
    err = os_remove_directory(path);
  } else {
    err = os_remove_file(path);
  }
  guarantee(err == 0, "failed to remove: '%s': %s", path.c_str(), errno_string(err).c_str());
}

}  // namespace

void remove_directory_recursive(const char *path) { remove_path(path); }

base_path_t create_temporary_directory(const base_path_t &base_path) {
  const std::string tmp = base_path.path() + "/tmp";
  std::vector<std::string> names;
  // A symbolic link, a plain file, a directory with leftovers or one lacking permissions fails
  // this test and is replaced.
  const bool usable = os_is_accessible_directory(tmp) && os_list_directory(tmp, &names) == 0 && names.empty();
  if (!usable) {
    path_kind_t kind;
    if (os_path_kind(tmp, &kind) == 0 && kind != path_kind_t::missing) remove_path(tmp);
    int err = os_make_directory(tmp);
    guarantee_xerr(err == 0, err, "mkdir of temporary directory %s failed", tmp.c_str());
    flush_directory_entry(tmp);
  }
  return base_path_t(tmp);
}
