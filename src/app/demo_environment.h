// `tarn --demo`: a small made-up SketchUp environment to try the program on a machine
// without SketchUp.
#pragma once

#include <filesystem>
#include <string>

namespace tarn {

// Builds, below root, the roaming (root/Roaming) and local (root/Local) application-data
// folders of two SketchUp versions, 2023 and 2024, with extensions (one of them SketchUp's
// own), shortcuts, language settings, templates and styles. Answers an error text, or ""
// when everything was written.
std::string build_demo_environment(const std::filesystem::path &root);

} // namespace tarn
