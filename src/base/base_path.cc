/*
 * Hands out a path that must not be empty, and makes it absolute by splitting it at slashes,
 * stacking the components that count and joining them again.
 */
#include "base/base_path.hpp"

#include <vector>

#include "base/errors.hpp"
#include "base/os/filesystem.hpp"

const std::string &base_path_t::path() const {
  guarantee(!path_.empty());
  return path_;
}

void base_path_t::make_absolute() {
  std::string full = path();
  if (full[0] != '/') {
    std::string cwd;
    int err = os_current_directory(&cwd);
    guarantee_xerr(err == 0, err, "getcwd failed");
    full = cwd + "/" + full;
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= full.size()) {
    size_t slash = full.find('/', pos);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(pos, slash - pos);
    if (part == "..") {
      // At the root there is nothing to drop, so "/../a" gives "/a"; "/srv/db/../x" stacks srv and
      // db, pops db and ends as "/srv/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string result;
  for (const std::string &part : parts) result += "/" + part;
  path_ = result.empty() ? "/" : result;
}
