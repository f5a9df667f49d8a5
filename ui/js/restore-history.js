// "从历史备份恢复" on the restore panel: the archives a kept history holds of the target version
// (the folder its scheduled backup writes to, or one the user picks), newest first, to choose
// from as the file dialog would choose them.

import { scheduledFolder } from './auto-backup.js';
import { bridge } from './bridge-calls.js';
import { setupSmartDropdown } from './dialogs.js';
import { $, setPathText } from './dom.js';
import { errorText, formatBytes, formatLocalDateTime } from './format.js';
import { showArchiveToRestore } from './restore.js';

// The folders picked on this page, by version; they win over the schedule's until the page
// closes.
const pickedFolders = new Map();

// Each look has its number; answers for an earlier one are dropped.
let shownNumber = 0;

function note(text) {
  const line = document.createElement('div');
  line.className = 'history-note';
  line.textContent = text;
  return line;
}

function entry(archive) {
  const item = document.createElement('button');
  item.type = 'button';
  item.className = 'menu-item history-entry';
  item.title = String(archive.path ?? '');
  const top = document.createElement('span');
  top.className = 'history-entry-top';
  const when = document.createElement('span');
  when.className = 'history-time';
  when.textContent = formatLocalDateTime(archive.createdAt);
  const size = document.createElement('span');
  size.className = 'history-size';
  size.textContent = formatBytes(archive.bytes);
  top.append(when, size);
  const words = document.createElement('span');
  words.className = 'history-desc';
  const description = String(archive.description ?? '');
  words.textContent = description === '' ? '无备注说明' : description;
  words.classList.toggle('empty', description === '');
  item.append(top, words);
  item.addEventListener('click', () => {
    $('history-dropdown').classList.add('hidden');
    showArchiveToRestore(String(archive.path));
  });
  return item;
}

function showFolder(folder) {
  const head = $('history-head');
  head.classList.toggle('hidden', folder === null);
  if (folder !== null) {
    setPathText($('history-folder'), folder);
    $('history-folder').title = folder;
  }
}

async function pickFolder(version, current) {
  try {
    return await bridge.dialog.folder({
      title: `选择 SketchUp ${version} 的历史备份文件夹`,
      defaultPath: current ?? '',
    });
  } catch (error) {
    console.error('无法打开文件夹对话框:', error);
    return null;
  }
}

// Lists the folder's archives of the version in the open list.
async function listFolder(version, folder) {
  const shown = ++shownNumber;
  const list = $('history-list');
  showFolder(folder);
  list.replaceChildren(note('读取中...'));
  let history;
  try {
    history = await bridge.invoke('list_backup_history', { suVersion: version, folder });
  } catch (error) {
    if (shown !== shownNumber) return;
    console.error('读取历史备份失败:', error);
    list.replaceChildren(note('读取失败：' + errorText(error)));
    return;
  }
  if (shown !== shownNumber) return;
  const archives = Array.isArray(history) ? history : [];
  if (archives.length === 0) {
    list.replaceChildren(note(`该文件夹中没有 SketchUp ${version} 的备份`));
    return;
  }
  list.replaceChildren(...archives.map(entry));
}

// The list was opened: the target version's history, from the folder picked for it on this
// page, else its schedule's, else one the user picks now.
async function openHistory() {
  const shown = ++shownNumber;
  const version = $('restore-su-version').value;
  if (version === '') {
    showFolder(null);
    $('history-list').replaceChildren(note('请先选择要恢复至的 SketchUp 版本'));
    return;
  }
  showFolder(null);
  $('history-list').replaceChildren(note('读取中...'));
  let folder = pickedFolders.get(version) ?? (await scheduledFolder(version));
  if (shown !== shownNumber) return;
  if (folder === null) {
    folder = await pickFolder(version, null);
    if (shown !== shownNumber) return;
    if (!folder) {
      $('history-dropdown').classList.add('hidden');
      return;
    }
    pickedFolders.set(version, folder);
  }
  await listFolder(version, folder);
}

async function changeFolder() {
  const version = $('restore-su-version').value;
  if (version === '') return;
  const folder = await pickFolder(version, $('history-folder').title || null);
  if (!folder) return;
  pickedFolders.set(version, folder);
  await listFolder(version, folder);
}

export function wireRestoreHistory() {
  const list = $('history-dropdown');
  setupSmartDropdown('history-btn', 'history-dropdown');
  $('history-btn').addEventListener('click', () => {
    if (!list.classList.contains('hidden')) openHistory();
  });
  // A click inside the open list (its folder line) leaves it open; a chosen entry closes it.
  list.addEventListener('click', (event) => event.stopPropagation());
  $('history-change-folder').addEventListener('click', changeFolder);
}
