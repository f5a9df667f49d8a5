#include "restore/legacy_upgrade.h"

namespace tarn {

CommandResult deploy_legacy_archive(const RestoreRequest &, const SuFolders &) {
  return CommandResult::failure("暂不支持部署旧版档案 (含 metadata.json)，未做任何更改");
}

} // namespace tarn
