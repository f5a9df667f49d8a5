#include "app/embedded_assets.h"

namespace tarn {

const EmbeddedAsset *find_asset(std::string_view request_path) {
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  if (request_path.empty() || request_path == "/") {
    request_path = "/index.html";
  }
  for (const EmbeddedAsset &asset : embedded_assets()) {
    if (asset.path == request_path) {
      return &asset;
    }
  }
  return nullptr;
}

} // namespace tarn
