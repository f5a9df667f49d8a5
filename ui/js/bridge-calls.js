// Everything that touches files, archives or processes goes through window.tarn (the program's
// bridge); the page's modules only keep the interface state. Calls more than one panel makes
// live here.

import { $ } from './dom.js';
import { isMissing } from './format.js';

// Looked up on each call through this object, so a bridge method replaced later is the one used.
export const bridge = window.tarn;

export const BACKUP_FILTERS = [{ name: 'Tallpine Backup', extensions: ['tarn'] }];

let APP_VERSION = '1.0.0';

// The program's version, written into every backup it makes.
export function appVersion() {
  return APP_VERSION;
}

export async function readAppVersion() {
  try {
    const version = await bridge.invoke('get_app_version');
    if (!isMissing(version)) APP_VERSION = String(version);
  } catch (error) {
    console.error('获取系统版本号失败', error);
  }
  $('about-version').textContent = '版本 ' + APP_VERSION;
}

// The parts of an environment that a size count or a backup covers, as the backend names them.
export function backupParts(version, plugins, shortcuts, env) {
  return {
    suVersion: version,
    backupPlugins: plugins,
    backupShortcuts: shortcuts,
    backupEnv: env,
  };
}

// What a deployment, or the preview of one, is asked to do, as the backend names it.
export function restoreArgs(archive, version, plugins, shortcuts, env) {
  return {
    filePath: archive ?? '',
    suVersion: version,
    restorePlugins: plugins,
    restoreShortcuts: shortcuts,
    restoreEnv: env,
  };
}

// What a migration between two installed versions, or the preview of one, is asked to do.
export function migrationArgs(from, to, plugins, shortcuts, env) {
  return {
    fromVersion: from,
    toVersion: to,
    migratePlugins: plugins,
    migrateShortcuts: shortcuts,
    migrateEnv: env,
  };
}

export async function showFileInFolder(path) {
  try {
    await bridge.invoke('show_in_folder', { path });
  } catch (error) {
    console.error('无法打开文件夹: ', error);
  }
}
