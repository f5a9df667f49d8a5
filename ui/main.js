// The page's entry: puts the stored look in place, wires every control and asks the program
// for what the page shows. Each concern lives in its own module under js/.

import { loadAutoBackup, wireAutoBackup } from './js/auto-backup.js';
import { wireBackupPanel } from './js/backup.js';
import { bridge, readAppVersion } from './js/bridge-calls.js';
import { wireDialogs, wireTitleBar, wireWebsiteLink } from './js/dialogs.js';
import { root } from './js/dom.js';
import { offerMigrationIfNew, wireMigrationOffer } from './js/migration-offer.js';
import { wirePanelLinks } from './js/panels.js';
import { wirePreview } from './js/preview.js';
import { startQuickRestoreIfAsked } from './js/quick-restore.js';
import { wireRestorePanel } from './js/restore.js';
import { wireRestoreHistory } from './js/restore-history.js';
import { wireRestoreRuns } from './js/restore-run.js';
import { wireRestoreSource } from './js/restore-source.js';
import { loadSettings, wireSettings } from './js/settings.js';
import { detectVersions, wireVersionSelects } from './js/versions.js';

// A host that draws the window's frame (Edge on Windows) has its own title bar and buttons; the
// page's would be a second one. Set before the page is first drawn, so it never shows.
if (bridge.window.hostFrame === true) root.dataset.hostFrame = '';

// The stored theme is put in place without the 0.4 s fade, which is meant for the user's own
// switch: the page must not open by fading from the base palette into the stored one.
root.classList.add('no-transition');
loadSettings();
void getComputedStyle(document.body).backgroundColor;
requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove('no-transition')));
wireSettings();
wireTitleBar();
wireDialogs();
wirePanelLinks();
wireVersionSelects();
wireBackupPanel();
wireRestorePanel();
wireRestoreSource();
wireRestoreHistory();
wireRestoreRuns();
wirePreview();
wireMigrationOffer();
wireAutoBackup();

function onReady() {
  const started = readAppVersion().then(startQuickRestoreIfAsked);
  const detected = detectVersions().finally(wireWebsiteLink);
  // Asked once the page is where the command line put it.
  Promise.all([detected, started]).then(([versions]) => {
    offerMigrationIfNew(versions);
    loadAutoBackup(versions);
  });
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onReady);
} else {
  onReady();
}
