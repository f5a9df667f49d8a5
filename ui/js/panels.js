// Switching between the page's panels.

import { resetBackupButton } from './backup.js';
import { $ } from './dom.js';
import { resetRestoreButton } from './restore.js';

export function switchPanel(panelId) {
  const target = $(panelId);
  if (!target) return;
  for (const panel of document.querySelectorAll('.panel')) panel.classList.remove('active');
  target.classList.add('active');
  if (panelId === 'panel-backup') resetBackupButton();
  if (panelId === 'panel-restore') resetRestoreButton();
}

// The home menu and the back buttons name their panel in data-open-panel.
export function wirePanelLinks() {
  for (const link of document.querySelectorAll('[data-open-panel]')) {
    link.addEventListener('click', () => switchPanel(link.dataset.openPanel));
  }
}
