// What a restore would change, answered without changing anything.
#pragma once

#include "platform/result.h"
#include "restore/executor.h"

#include <nlohmann/json.hpp>

namespace tarn {

// For the same request as execute_restore, answers
//   {"env": null | {"default_template": <name> | null, "settings_changed": N,
//                   "styles_added": [...], "styles_removed": [...],
//                   "templates_added": [...], "templates_removed": [...]},
//    "plugins": null | {"added": [...], "removed": [...], "replaced": [...]},
//    "shortcuts": null | {"changed": N},
//    "extensions": null | <extension_changes_json>,
//    "compatibility": null | <compatibility_json>}
// A part is null when the restore leaves it alone. Plugins lists top-level names in the
// Plugins folder (SketchUp's own extensions left out); the environment lists file paths
// relative to the Templates or Styles folder, joined by "/"; every list is sorted byte by
// byte. The extensions are those of the Plugins lists, as users know them; the compatibility
// check is made when Plugins is restored from an archive of another SketchUp version (or one
// that names none). A setting counts as changed when its merged value differs from the current one;
// settings_changed counts every setting of the two preference files the run changes except
// the shortcuts and the default template, which are answered on their own.
//
// An archive of the older format is answered from what it carries: its Plugins names plus
// the manager extension's folder (the package it downloads is not fetched, so names only
// that package would bring are not known), and its shortcut settings.
//
// Failures are the texts execute_restore answers for the same request before its first
// change. Nothing is written, and nothing an earlier run left unfinished is repaired: the
// folders are answered as that repair would leave them.
Result<nlohmann::json> preview_restore(const RestoreRequest &request);

} // namespace tarn
