// The offer made as the page starts: a SketchUp without a single third-party extension, while an
// older one has some, is most likely newly installed, so the user is asked once whether to
// carry the older one's environment over. A declined pair of versions is not offered again.

import { bridge } from './bridge-calls.js';
import { $, activePanelId } from './dom.js';
import { closeModal, openModal, showWhenFree } from './dialogs.js';
import { switchPanel } from './panels.js';
import { showRestoreSource } from './restore-source.js';
import { runUnderWay } from './restore-run.js';
import { migrationDeclined, rememberMigrationDeclined } from './settings.js';
import { selectSuVersion } from './versions.js';

// "2024" and "2030 Beta" are ordered by their year.
const year = (version) => Number.parseInt(version, 10) || 0;

// Answers whether the version holds a third-party extension; null when that cannot be read,
// so that a version whose list fails is never taken for a new one.
async function holdsExtensions(version) {
  try {
    const answer = await bridge.invoke('list_extensions', { suVersion: version });
    return Array.isArray(answer?.extensions) ? answer.extensions.length > 0 : null;
  } catch (error) {
    console.error('读取扩展列表失败:', version, error);
    return null;
  }
}

// The newest version without extensions that has an older one with some (to), and the newest
// of those older ones (from); null when there is no such pair.
function newInstallation(versions, holds) {
  const newestFirst = [...versions].sort((a, b) => year(b) - year(a));
  for (const to of newestFirst) {
    if (holds.get(to) !== false) continue;
    const from = newestFirst.find((version) => year(version) < year(to) &&
                                               holds.get(version) === true);
    if (from !== undefined) return { from, to };
  }
  return null;
}

let offered = false;
let pending = null;

// The restore panel, set for the migration from one version to the other.
function openMigration({ from, to }) {
  switchPanel('panel-restore');
  showRestoreSource('installed');
  selectSuVersion(to, 'restore');
  selectSuVersion(from, 'source');
}

function answer(accepted) {
  const pair = pending;
  pending = null;
  closeModal('migration-offer-modal');
  if (pair === null) return;
  if (accepted) openMigration(pair);
  else rememberMigrationDeclined(pair.from, pair.to);
}

// Once per start, and only on a page that opened on its home panel: one opened on an archive
// (a file opened with the program, a quick restore) was started for that archive.
export async function offerMigrationIfNew(versions) {
  if (offered || activePanelId() !== 'panel-home') return;
  offered = true;
  const names = Array.isArray(versions) ? versions.map(String) : [];
  if (names.length < 2) return;
  const holds = new Map(await Promise.all(names.map(async (version) =>
    [version, await holdsExtensions(version)])));
  const pair = newInstallation(names, holds);
  if (pair === null || migrationDeclined(pair.from, pair.to)) return;
  // Not while a run is under way with its questions still to come.
  showWhenFree(() => {
    pending = pair;
    $('migration-offer-text').textContent =
      `检测到新安装的 SketchUp ${pair.to}，是否从 SketchUp ${pair.from} 迁移插件与设置？`;
    openModal('migration-offer-modal');
  }, runUnderWay);
}

export function wireMigrationOffer() {
  $('migration-offer-yes').addEventListener('click', () => answer(true));
  $('migration-offer-no').addEventListener('click', () => answer(false));
}
