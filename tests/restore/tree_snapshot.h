// Whole folder trees as values, to compare them before and after a run.
#pragma once

#include "support/test_support.h"

#include <filesystem>
#include <map>
#include <string>

namespace tarn::test {

// Relative path → file content, "<folder>" or "<link>"; symbolic links are not followed. The
// program's own folder of the local app data, where a run takes the version's lock
// (environment/version_lock.h), is no part of what a run changes and is left out.
using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot snapshot_tree(const fs::path &root) {
  TreeSnapshot tree;
  if (!fs::exists(fs::symlink_status(root))) {
    return tree;
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_directory() && it->path().filename() == "tarn" &&
        fs::is_directory(it->path() / "locks")) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink()) {
      tree[relative] = "<link>";
    } else if (it->is_directory()) {
      tree[relative] = "<folder>";
    } else {
      tree[relative] = read_file(it->path());
    }
  }
  return tree;
}

// The snapshot without the paths below any of the given relative folders.
inline TreeSnapshot without(TreeSnapshot tree, std::initializer_list<std::string> folders) {
  std::erase_if(tree, [&](const auto &item) {
    for (const std::string &folder : folders) {
      if (item.first == folder || item.first.starts_with(folder + "/")) {
        return true;
      }
    }
    return false;
  });
  return tree;
}

} // namespace tarn::test
