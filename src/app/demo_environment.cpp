#include "app/demo_environment.h"

#include "environment/su_folders.h"
#include "platform/fs.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace tarn {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

struct DemoFile {
  fs::path path;
  std::string content;
};

std::string shared_preferences(std::string_view version, int shortcut_count) {
  // SketchUp keeps each shortcut as "<keys>\t<menu path>".
  const std::vector<std::string> shortcuts = {
      "M\tTools/Move",         "R\tDraw/Rectangle",
      "P\tTools/Push/Pull",    "Ctrl+Shift+E\tCamera/Zoom Extents",
      "T\tTools/Tape Measure", "Q\tTools/Rotate",
  };
  ordered_json settings = {{"Num_Shortcuts", shortcut_count}};
  for (int i = 0; i < shortcut_count; ++i) {
    settings["Shortcut" + std::to_string(i)] = shortcuts[static_cast<std::size_t>(i)];
  }
  ordered_json root = {
      {"Shared for All Computers",
       {{"Preferences",
         {{"AutoSave", true},
          {"AutoSaveMinutes", version == "2024" ? 10 : 5},
          {"CreateBackup", true}}}}},
      {"Windows Only", {{"Settings", settings}, {"Toolbars", {{"Large Icons", true}}}}},
  };
  return root.dump(2);
}

std::string private_preferences(std::string_view version, const fs::path &templates) {
  ordered_json extensions = {
      {"su_sandbox", {{"loaded", true}}},
      {"tallpine_tools", {{"loaded", true}}},
      {"measure_helper", {{"loaded", version == "2024"}}},
  };
  ordered_json root = {
      {"This Computer Only",
       {{"Extensions", extensions},
        {"Preferences",
         {{"DefaultTemplate", platform::path_text(templates / "Architectural Millimeters.skp")},
          {"UILanguage", "zh-CN"},
          {"Units", "mm"}}},
        {"Language", {{"LanguageList", "zh-CN;en-US"}, {"Locale", "zh-CN"}}},
        {"RecentFiles", {{"File0", "C:\\Users\\demo\\Documents\\house.skp"}}}}},
  };
  return root.dump(2);
}

std::vector<DemoFile> version_files(const fs::path &root, std::string_view version) {
  fs::path roaming = su_version_folder(root / "Roaming", version);
  fs::path local = su_version_folder(root / "Local", version);
  fs::path plugins = roaming / "Plugins";
  fs::path templates = roaming / "Templates";
  fs::path styles = roaming / "Styles";
  std::vector<DemoFile> files = {
      {plugins / "tallpine_tools.rb",
       "require 'sketchup.rb'\nrequire 'extensions.rb'\n\n"
       "Sketchup.register_extension(SketchupExtension.new('Tallpine Tools', "
       "'tallpine_tools/main'), true)\n"},
      {plugins / "tallpine_tools" / "main.rb",
       "module Tallpine\n  def self.hello\n    UI.messagebox('hello')\n  end\nend\n"},
      {plugins / "su_sandbox.rb", "# SketchUp's own Sandbox tools\n"},
      {plugins / "su_sandbox" / "sandbox_menus.rb", "# part of SketchUp\n"},
      {templates / "Architectural Millimeters.skp", "SketchUp demo template (millimetres)\n"},
      {templates / "Woodworking.skp", "SketchUp demo template (woodworking)\n"},
      {styles / "Default Styles" / "Engineering Style.style", "SketchUp demo style\n"},
      {styles / "Sketchy.style", "SketchUp demo style (sketchy)\n"},
      {roaming / "SharedPreferences.json", shared_preferences(version, version == "2024" ? 6 : 3)},
      {local / "PrivatePreferences.json", private_preferences(version, templates)},
  };
  if (version == "2024") {
    files.push_back({plugins / "measure_helper.rbe", "encrypted demo extension\n"});
    files.push_back({plugins / "su_dynamiccomponents.rb", "# SketchUp's own components\n"});
  }
  return files;
}

} // namespace

std::string build_demo_environment(const fs::path &root) {
  for (std::string_view version : {"2023", "2024"}) {
    for (const DemoFile &file : version_files(root, version)) {
      std::error_code ec;
      platform::make_directories(file.path.parent_path(), ec);
      if (!ec) {
        platform::write_file_atomically(file.path, file.content, ec);
      }
      if (ec) {
        return "cannot write " + platform::path_text(file.path) + ": " + platform::error_text(ec);
      }
    }
  }
  return "";
}

} // namespace tarn
