// Where the restore panel takes what it deploys from: a backup file, or another SketchUp
// installed here (a migration, which the program runs as the same workflow). The panel's
// words follow the choice, and each source keeps its own part switches, since an archive may
// lack parts that an installed version always has.

import { PART_COUNT_TEXTS } from './archive-info.js';
import { backupParts, bridge } from './bridge-calls.js';
import { $ } from './dom.js';
import {
  foldExtensions, showExtensions, showExtensionsNote, wireFoldToggle,
} from './extensions.js';
import { isMissing } from './format.js';
import { resetRestoreButton } from './restore.js';
import { chooseRestoreSource, chooseSourceVersion, runUnderWay } from './restore-run.js';

const SOURCE_TEXTS = {
  archive: {
    'restore-title': '恢复备份',
    'restore-source-label': '备份文件 (.tarn)',
    'restore-auto-backup-text': '恢复前备份当前环境',
    'restore-target-label': '恢复至',
    'restore-parts-label': '选择恢复内容',
  },
  installed: {
    'restore-title': '迁移环境',
    'restore-source-label': '源版本',
    'restore-auto-backup-text': '迁移前备份当前环境',
    'restore-target-label': '迁移至',
    'restore-parts-label': '选择迁移内容',
  },
};

const PART_SWITCHES = ['restore-plugins', 'restore-shortcuts', 'restore-env'];

let source = 'archive';
// The part switches each source had when it was left; an installed version has every part.
const savedSwitches = { archive: null, installed: null };

function takeSwitches() {
  return PART_SWITCHES.map((id) => {
    const toggle = $(id);
    return { checked: toggle.checked, disabled: toggle.disabled,
             opacity: toggle.closest('.toggle-switch').style.opacity };
  });
}

function putSwitches(states) {
  PART_SWITCHES.forEach((id, i) => {
    const toggle = $(id);
    const state = states?.[i] ?? { checked: true, disabled: false, opacity: '' };
    toggle.checked = state.checked;
    toggle.disabled = state.disabled;
    toggle.closest('.toggle-switch').style.opacity = state.opacity;
  });
}

export const restoreSource = () => source;

export function showRestoreSource(next) {
  if (next !== 'archive' && next !== 'installed') return;
  // The inputs of a run under way are fixed already; the panel must not change under it.
  if (next === source || runUnderWay()) return;
  savedSwitches[source] = takeSwitches();
  source = next;
  putSwitches(savedSwitches[source]);
  for (const button of document.querySelectorAll('#restore-source-switch .segment')) {
    button.setAttribute('aria-pressed', String(button.dataset.source === source));
  }
  $('restore-from-archive').classList.toggle('hidden', source !== 'archive');
  $('restore-from-installed').classList.toggle('hidden', source !== 'installed');
  for (const [id, text] of Object.entries(SOURCE_TEXTS[source])) $(id).textContent = text;
  resetRestoreButton();
  chooseRestoreSource(source);
}

// Each source version chosen has its number; answers for an earlier one are dropped.
let describedNumber = 0;

// What the chosen source version holds: its counts as a backup would take them, and its
// extensions, folded as the archive's are.
async function describeSource(version) {
  const asked = ++describedNumber;
  const card = $('source-info-card');
  card.classList.toggle('hidden', version === '');
  if (version === '') return;
  const counts = ['source-plugins-count', 'source-shortcuts-count', 'source-env-count'];
  for (const id of counts) $(id).textContent = '读取中...';
  $('source-ruby').textContent = '';
  const list = $('source-ext-list');
  const toggle = $('source-ext-toggle');
  showExtensionsNote(list, '读取中...');
  foldExtensions(list, toggle, [], null);

  const [extensions, sizes] = await Promise.allSettled([
    bridge.invoke('list_extensions', { suVersion: version }),
    bridge.invoke('calculate_env_size', backupParts(version, true, true, true)),
  ]);
  if (asked !== describedNumber) return;
  if (sizes.status === 'fulfilled') {
    const stats = sizes.value ?? {};
    $('source-plugins-count').textContent = PART_COUNT_TEXTS.plugins(stats.plugins_count ?? 0);
    $('source-shortcuts-count').textContent =
      PART_COUNT_TEXTS.shortcuts(stats.shortcuts_count ?? 0);
    $('source-env-count').textContent = PART_COUNT_TEXTS.env(Number(stats.env_count) || 0);
  } else {
    console.error('读取源版本内容失败:', sizes.reason);
    for (const id of counts) $(id).textContent = '读取失败';
  }
  if (extensions.status === 'fulfilled') {
    const answer = extensions.value ?? {};
    showExtensions(list, answer.extensions, answer.others);
    foldExtensions(list, toggle, answer.extensions, answer.others);
    if (!isMissing(answer.ruby)) $('source-ruby').textContent = `Ruby ${answer.ruby}`;
  } else {
    console.error('读取扩展列表失败:', extensions.reason);
    showExtensionsNote(list, '读取失败');
    foldExtensions(list, toggle, [], null);
  }
}

// A source version was picked from its list, or the one picked was taken away because it
// became the target ('').
export function sourceVersionChosen(version) {
  resetRestoreButton();
  chooseSourceVersion(version);
  describeSource(version);
}

export function wireRestoreSource() {
  for (const button of document.querySelectorAll('#restore-source-switch .segment')) {
    button.addEventListener('click', () => showRestoreSource(button.dataset.source));
  }
  wireFoldToggle($('source-ext-list'), $('source-ext-toggle'));
}
