// The restore panel: choosing the archive and the target version, and the check that the chosen
// archive reads to the end.

import { describeArchive } from './archive-info.js';
import { BACKUP_FILTERS, bridge } from './bridge-calls.js';
import { $, setPathText } from './dom.js';
import { wireFoldToggle } from './extensions.js';
import { errorText } from './format.js';
import { onProgress, resetSucceededButton } from './progress-button.js';
import {
  chooseArchivePath, restorePanelIdleCaption, setArchiveSound, updateRestoreButtonEnabled,
} from './restore-run.js';

export function resetRestoreButton() {
  // A done button comes back enabled; whether it may start is the archive's and version's say.
  if (resetSucceededButton($('start-restore-btn'), restorePanelIdleCaption())) {
    updateRestoreButtonEnabled();
  }
}

// A version was picked from the restore panel's list.
export function restoreVersionChosen() {
  resetRestoreButton();
  updateRestoreButtonEnabled();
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

const VERIFYING_TEXT = '正在校验备份完整性...';

// The line under the description that says what the check found; state is 'verifying',
// 'sound' or 'damaged' (drawn by the stylesheet).
function showVerifyLine(state, text) {
  const line = $('info-verify');
  line.dataset.state = state;
  line.textContent = text;
}

function damagedText(verdict) {
  const problems = Array.isArray(verdict?.problems) ? verdict.problems : [];
  if (problems.length === 0) return '❌ 备份文件未通过完整性校验，无法用于恢复。';
  const first = problems[0] ?? {};
  const where = `${String(first.entry ?? '')}：${String(first.reason ?? '')}`;
  if (problems.length === 1) return `❌ 备份文件已损坏，无法用于恢复。${where}`;
  return `❌ 备份文件已损坏（共 ${problems.length} 处问题），无法用于恢复。首个问题 ${where}`;
}

// Each choice has its number; answers for an older choice are dropped when they arrive late.
let choiceNumber = 0;

// Reads every entry of the archive and shows what came of it. The button stays disabled until
// the archive is found sound.
async function verifyArchive(path, choice) {
  showVerifyLine('verifying', VERIFYING_TEXT);
  const unsubscribe = onProgress((event) => {
    if (choice !== choiceNumber || event?.command !== 'verify_backup') return;
    const done = Number(event.bytesDone);
    const total = Number(event.bytesTotal);
    if (total > 0 && done >= 0) {
      const percent = Math.min(99, Math.floor((done / total) * 100));
      showVerifyLine('verifying', `${VERIFYING_TEXT} ${percent}%`);
    }
  });
  try {
    return { verdict: await bridge.invoke('verify_backup', { filePath: path }) };
  } catch (error) {
    return { error };
  } finally {
    unsubscribe();
  }
}

function showVerdict({ verdict, error }) {
  if (error !== undefined) {
    console.error('校验备份失败:', error);
    showVerifyLine('damaged', '❌ 无法校验备份文件，无法用于恢复：' + errorText(error));
    setArchiveSound(false);
    return;
  }
  if (verdict?.sound === true) {
    // Counts off from what the archive holds only make its description less exact.
    const warnings = Array.isArray(verdict.warnings) ? verdict.warnings : [];
    warnings.forEach((warning) => console.warn('备份清单:', warning?.reason));
    showVerifyLine('sound', warnings.length === 0
      ? '✓ 备份完整，校验通过'
      : '✓ 备份完整，校验通过（清单记录的数量与实际内容不符，详情中的数量仅供参考）');
    setArchiveSound(true);
    return;
  }
  showVerifyLine('damaged', damagedText(verdict));
  setArchiveSound(false);
}

// The archive the restore panel works on from now on, chosen in the file dialog or given on the
// command line; its description is read and shown, and its entries are checked.
export async function showArchiveToRestore(path) {
  const choice = ++choiceNumber;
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
  // The list of the archive chosen before would pass for this one's until the answer comes.
  $('info-ext-list').classList.add('hidden');
  $('info-ext-toggle').classList.add('hidden');

  // Both are asked at once; the description is shown together with the check's answer, so that
  // what the card says and whether the button can start never disagree.
  const reading = bridge.invoke('read_backup_info', { filePath: path }).then(
    (info) => ({ info }), (error) => ({ error }));
  const verifying = verifyArchive(path, choice);
  const read = await reading;
  const verified = await verifying;
  // A later choice wins over answers that arrive late.
  if (choice !== choiceNumber) return;
  if (read.error !== undefined) {
    console.error('读取备份信息失败:', read.error);
    $('info-os').textContent = '❌ 解析失败';
    $('info-desc').textContent = errorText(read.error);
  } else {
    describeArchive(read.info, 'restore');
  }
  showVerdict(verified);
}

export function wireRestorePanel() {
  $('restore-file-display').addEventListener('click', chooseArchive);
  wireFoldToggle($('info-ext-list'), $('info-ext-toggle'));
  for (const id of ['restore-plugins', 'restore-shortcuts', 'restore-env']) {
    $(id).addEventListener('change', resetRestoreButton);
  }
}
