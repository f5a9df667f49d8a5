// The restore panel: choosing the archive and the target version.

import { describeArchive } from './archive-info.js';
import { BACKUP_FILTERS, bridge } from './bridge-calls.js';
import { $, setPathText } from './dom.js';
import { errorText } from './format.js';
import { resetSucceededButton } from './progress-button.js';
import {
  chooseArchivePath, chosenArchivePath, RESTORE_IDLE_CAPTION, updateRestoreButtonEnabled,
} from './restore-run.js';

export function resetRestoreButton() {
  resetSucceededButton($('start-restore-btn'), RESTORE_IDLE_CAPTION);
}

// A version was picked from the restore panel's list.
export function restoreVersionChosen() {
  updateRestoreButtonEnabled();
  resetRestoreButton();
}

function showChosenArchive(path) {
  const text = $('restore-file-text');
  setPathText(text, path);
  text.classList.add('chosen');
  text.title = path;
}

async function chooseArchive() {
  let path;
  try {
    path = await bridge.dialog.open({
      title: '选择环境备份存档',
      filters: BACKUP_FILTERS,
      multiple: false,
    });
  } catch (error) {
    console.error('无法打开文件对话框:', error);
    return;
  }
  if (!path) return;
  await showArchiveToRestore(path);
}

// The archive the restore panel works on from now on, chosen in the file dialog or given on the
// command line; its description is read and shown.
export async function showArchiveToRestore(path) {
  resetRestoreButton();
  showChosenArchive(path);
  chooseArchivePath(path);

  $('backup-info-card').classList.remove('hidden');
  $('info-os').textContent = '读取中...';
  for (const id of ['info-version', 'info-time', 'info-plugins-count', 'info-shortcuts-count',
                    'info-env-count']) {
    $(id).textContent = '-';
  }
  for (const id of ['info-item-plugins', 'info-item-shortcuts', 'info-item-env']) {
    $(id).style.opacity = '1';
  }
  $('info-desc').textContent = '正在解析档案配置...';

  let info;
  try {
    info = await bridge.invoke('read_backup_info', { filePath: path });
  } catch (error) {
    if (path !== chosenArchivePath()) return;
    console.error('读取备份信息失败:', error);
    $('info-os').textContent = '❌ 解析失败';
    $('info-desc').textContent = errorText(error);
    return;
  }
  // A later choice wins over an answer that arrives late.
  if (path !== chosenArchivePath()) return;
  describeArchive(info, 'restore');
}

export function wireRestorePanel() {
  $('restore-file-display').addEventListener('click', chooseArchive);
  for (const id of ['restore-plugins', 'restore-shortcuts', 'restore-env']) {
    $(id).addEventListener('change', resetRestoreButton);
  }
}
