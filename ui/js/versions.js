// The SketchUp versions found on this computer, offered in the backup and restore panels.

import { backupVersionChosen } from './backup.js';
import { bridge } from './bridge-calls.js';
import { $ } from './dom.js';
import { setupSmartDropdown } from './dialogs.js';
import { restoreVersionChosen } from './restore.js';

const VERSION_SELECTS = {
  backup: {
    display: 'su-version-display',
    text: 'su-version-text',
    input: 'backup-su-version',
    list: 'su-version-dropdown',
    chosen: backupVersionChosen,
  },
  restore: {
    display: 'restore-su-display',
    text: 'restore-su-text',
    input: 'restore-su-version',
    list: 'restore-su-dropdown',
    chosen: restoreVersionChosen,
  },
};

function selectSuVersion(version, target) {
  const select = VERSION_SELECTS[target];
  $(select.text).textContent = 'SketchUp ' + version;
  const input = $(select.input);
  input.value = version;
  $(select.list).classList.add('hidden');
  select.chosen();
  input.dispatchEvent(new Event('change'));
}

function makeVersionEntry(version, target) {
  const entry = document.createElement('div');
  entry.className = 'menu-item';
  const text = document.createElement('span');
  text.className = 'entry-text';
  text.textContent = 'SketchUp ' + version;
  entry.append(text);
  entry.addEventListener('click', () => selectSuVersion(version, target));
  return entry;
}

export async function detectVersions() {
  const backupList = $('su-version-dropdown');
  const restoreList = $('restore-su-dropdown');
  let versions;
  try {
    versions = await bridge.invoke('detect_su_versions');
  } catch (error) {
    console.error('检测版本失败:', error);
    $('su-version-text').textContent = '读取失败';
    $('restore-su-text').textContent = '读取失败';
    $('start-backup-btn').disabled = true;
    $('start-restore-btn').disabled = true;
    return;
  }
  backupList.replaceChildren();
  restoreList.replaceChildren();
  if (!Array.isArray(versions) || versions.length === 0) {
    $('su-version-text').textContent = '未侦测到 SketchUp 环境';
    $('restore-su-text').textContent = '未侦测到 SketchUp 环境';
    $('start-backup-btn').disabled = true;
    $('start-restore-btn').disabled = true;
    $('val-plugins').textContent = '无数据';
    $('val-size').textContent = '0 MB';
    return;
  }
  for (const version of versions) {
    const text = String(version);
    backupList.append(makeVersionEntry(text, 'backup'));
    restoreList.append(makeVersionEntry(text, 'restore'));
  }
}

export function wireVersionSelects() {
  for (const select of Object.values(VERSION_SELECTS)) {
    setupSmartDropdown(select.display, select.list);
  }
}
