#include "platform/process.h"

#include "platform/text.h"

namespace tarn::platform {

namespace {

std::string_view last_component(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool same_name(std::string_view a, std::string_view b) {
  return !a.empty() && unicode_lower(a) == unicode_lower(b);
}

} // namespace

bool process_has_image_name(std::string_view comm, std::string_view exe_path,
                            std::string_view argv0, std::string_view image_name) {
  return same_name(comm, image_name) || same_name(last_component(exe_path), image_name) ||
         same_name(last_component(argv0), image_name);
}

} // namespace tarn::platform
