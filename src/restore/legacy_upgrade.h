// Deploying archives of the older format, recognised by metadata.json at their root.
#pragma once

#include "app/command.h"
#include "environment/su_folders.h"
#include "restore/executor.h"

namespace tarn {

// Entered from execute_restore once the archive is known to hold metadata.json; answers the
// run's result. folders.roaming and folders.local are both present.
CommandResult deploy_legacy_archive(const RestoreRequest &request, const SuFolders &folders);

} // namespace tarn
