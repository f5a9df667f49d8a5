// The page's files, compiled into the program.
#pragma once

#include <string_view>
#include <vector>

namespace tarn {

struct EmbeddedAsset {
  std::string_view path;         // "/index.html", "/assets/logo.svg", ...
  std::string_view content_type; // from the file's extension
  std::string_view data;
};

const std::vector<EmbeddedAsset> &embedded_assets();

// The asset for a request path; "/" answers "/index.html". Query and fragment are ignored.
const EmbeddedAsset *find_asset(std::string_view request_path);

} // namespace tarn
