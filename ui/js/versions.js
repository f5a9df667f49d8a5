// The SketchUp versions found on this computer, offered in the backup and restore panels: the
// restore panel's source list holds every version but the target.

import { backupVersionChosen } from './backup.js';
import { bridge } from './bridge-calls.js';
import { $ } from './dom.js';
import { setupSmartDropdown } from './dialogs.js';
import { restoreVersionChosen } from './restore.js';
import { sourceVersionChosen } from './restore-source.js';

const SOURCE_PROMPT = '选择源版本...';

// What detection found, in its order.
let detected = [];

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
    chosen: () => {
      restoreVersionChosen();
      fillSourceList();
    },
  },
  source: {
    display: 'restore-source-display',
    text: 'restore-source-text',
    input: 'restore-source-version',
    list: 'restore-source-dropdown',
    chosen: () => sourceVersionChosen($('restore-source-version').value),
  },
};

// Picks a version in one of the lists, as a click on its entry does.
export function selectSuVersion(version, target) {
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

// A migration's source is never its target: the target chosen leaves the list, and leaves
// the source unchosen when it was the source.
function fillSourceList() {
  const target = $('restore-su-version').value;
  const list = $(VERSION_SELECTS.source.list);
  list.replaceChildren(...detected.filter((version) => version !== target)
    .map((version) => makeVersionEntry(version, 'source')));
  const input = $(VERSION_SELECTS.source.input);
  if (input.value !== '' && input.value === target) {
    input.value = '';
    $(VERSION_SELECTS.source.text).textContent = SOURCE_PROMPT;
    VERSION_SELECTS.source.chosen();
  }
}

// Answers the versions found (none when detection failed).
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
    return [];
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
    $('restore-source-text').textContent = '未侦测到 SketchUp 环境';
    return [];
  }
  detected = versions.map(String);
  for (const version of detected) {
    backupList.append(makeVersionEntry(version, 'backup'));
    restoreList.append(makeVersionEntry(version, 'restore'));
  }
  fillSourceList();
  return detected;
}

export function wireVersionSelects() {
  for (const select of Object.values(VERSION_SELECTS)) {
    setupSmartDropdown(select.display, select.list);
  }
}
