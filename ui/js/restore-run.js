// A restore run, from either the restore panel or the quick-restore panel: the optional safety
// backup, the check that SketchUp is not running (with its dialog), and the deployment.

import { appVersion, backupParts, BACKUP_FILTERS, bridge } from './bridge-calls.js';
import { $, activePanelId, showMessage } from './dom.js';
import { closeModal, openModal } from './dialogs.js';
import { errorText, getFormattedDate } from './format.js';
import { setCaption, setProgress, startSimulatedProgress } from './progress-button.js';

export const RESTORE_IDLE_CAPTION = '开始恢复环境';
// The deployment's plain success answer; anything after it is a note for the user (an old
// folder that could not be deleted, and where it still is).
const RESTORE_DONE_TEXT = '环境部署完毕';

// Where the run stands, with the run's inputs (fixed when it started, so that the deployment
// hits exactly the version, parts and archive that the safety backup covered). Stages:
//   idle              no run; an ended run's button shows how it ended
//   choosing-safety   the save dialog for the safety backup is open
//   safety-backup     the safety backup is being written
//   checking          asking whether SketchUp is running
//   sketchup-running  the dialog asks the user to close SketchUp
//   ending-sketchup   SketchUp is being ended, then a second's wait for it to go
//   deploying         the archive is being deployed
const IDLE = { stage: 'idle', run: null };
let flow = IDLE;

// Stages that await the backend: a second start, check or kill is ignored during them, so a
// second click cannot start a second deployment.
const AWAITING_BACKEND = new Set(
  ['choosing-safety', 'safety-backup', 'checking', 'ending-sketchup', 'deploying']);
const awaitingBackend = () => AWAITING_BACKEND.has(flow.stage);

// Stages that write to disk: the restore panel's start button stays disabled through them.
const writing = () => flow.stage === 'safety-backup' || flow.stage === 'deploying';

// The archive chosen on the restore panel, or named on the command line.
let chosenArchive = null;
// The target version given on the command line in quick-restore mode.
let quickRestoreVersion = '';

export const chosenArchivePath = () => chosenArchive;

export function chooseArchivePath(path) {
  chosenArchive = path;
  updateRestoreButtonEnabled();
}

export function setQuickRestoreTarget(archive, version) {
  chosenArchive = archive;
  quickRestoreVersion = version;
}

// The restore panel's start button needs both a target version and an archive.
export function updateRestoreButtonEnabled() {
  if (writing()) return;
  const ready = $('restore-su-version').value !== '' && chosenArchive !== null;
  $('start-restore-btn').disabled = !ready;
}

// What a run works on, taken from the panel it was started from.
function readRunInputs(quick) {
  if (quick) {
    return {
      quick: true,
      button: $('qr-start-btn'),
      version: quickRestoreVersion,
      autoBackup: $('qr-auto-backup').checked,
      plugins: $('qr-plugins').checked,
      shortcuts: $('qr-shortcuts').checked,
      env: $('qr-env').checked,
      archive: chosenArchive,
    };
  }
  return {
    quick: false,
    button: $('start-restore-btn'),
    version: $('restore-su-version').value,
    autoBackup: $('restore-auto-backup').checked,
    plugins: $('restore-plugins').checked,
    shortcuts: $('restore-shortcuts').checked,
    env: $('restore-env').checked,
    archive: chosenArchive,
  };
}

// The run under way, or else one read from the panel on show.
function currentRun() {
  return flow.run ?? readRunInputs(activePanelId() === 'panel-quick-restore');
}

// Returns the start button to idle after a run stopped short of deploying.
function releaseRunButton(run) {
  setCaption(run.button, RESTORE_IDLE_CAPTION);
  if (run.quick) run.button.disabled = false;
  else updateRestoreButtonEnabled();
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function startRestore(quick) {
  if (awaitingBackend()) return;
  const run = readRunInputs(quick);
  if (!run.plugins && !run.shortcuts && !run.env) {
    showMessage('请至少勾选一项要恢复的内容！');
    return;
  }
  if (run.autoBackup) {
    flow = { stage: 'choosing-safety', run };
    const made = await makeSafetyBackup(run);
    if (!made) {
      flow = IDLE;
      return;
    }
  }
  await checkAndProceed(run);
}

// Answers whether the safety backup was made; when it was not, the button is idle again.
async function makeSafetyBackup(run) {
  const failed = (error) => {
    showMessage('环境备份失败，为保护您的数据，恢复流程已终止。\n\n错误: ' + errorText(error));
    flow = IDLE;
    releaseRunButton(run);
    return false;
  };

  let outputPath;
  try {
    outputPath = await bridge.dialog.save({
      title: '选择原有环境的安全备份位置',
      filters: BACKUP_FILTERS,
      defaultPath: `AutoBackup_BeforeRestore_SU${run.version}_${getFormattedDate()}.tarn`,
    });
  } catch (error) {
    return failed(error);
  }
  if (!outputPath) return false;

  flow = { stage: 'safety-backup', run };
  setCaption(run.button, '正在备份当前环境...');
  run.button.disabled = true;
  const parts = backupParts(run.version, run.plugins, run.shortcuts, run.env);
  try {
    const stats = await bridge.invoke('calculate_env_size', parts);
    await bridge.invoke('create_backup', {
      ...parts,
      desc: '执行恢复操作前自动生成的安全备份',
      outputPath,
      creatorVersion: appVersion(),
      // A safety copy must be quick and exact; it is never compressed.
      useCompression: false,
      pluginsCount: stats?.plugins_count ?? 0,
      shortcutsCount: stats?.shortcuts_count ?? 0,
      envCount: stats?.env_count ?? 0,
    });
  } catch (error) {
    return failed(error);
  }
  return true;
}

async function checkAndProceed(run) {
  flow = { stage: 'checking', run };
  const button = run.button;
  setCaption(button, '正在检测系统环境...');

  let running;
  try {
    running = await bridge.invoke('check_su_running');
  } catch (error) {
    console.error('检测 SketchUp 进程失败:', error);
    showMessage('无法确认 SketchUp 是否正在运行，恢复未开始。\n\n错误: ' + errorText(error));
    closeModal('su-running-modal');
    flow = IDLE;
    releaseRunButton(run);
    return;
  }
  if (running === true) {
    openModal('su-running-modal');
    setCaption(button, RESTORE_IDLE_CAPTION);
    flow = { stage: 'sketchup-running', run };
    return;
  }

  closeModal('su-running-modal');
  flow = { stage: 'deploying', run };
  setCaption(button, '正在安全解压并部署环境...');
  button.disabled = true;
  button.classList.remove('success');
  setProgress(button, 0);
  const timer = startSimulatedProgress(button, 200, 2, 8, 90);
  try {
    const answer = await bridge.invoke('execute_restore', {
      filePath: run.archive ?? '',
      suVersion: run.version,
      restorePlugins: run.plugins,
      restoreShortcuts: run.shortcuts,
      restoreEnv: run.env,
    });
    clearInterval(timer);
    button.classList.add('success');
    setProgress(button, 100);
    setCaption(button, '✅ 恢复成功！启动 SketchUp 查看');
    flow = IDLE;
    // The caption says no more than "success": a note that came with it is shown as well.
    if (typeof answer === 'string' && answer.startsWith(RESTORE_DONE_TEXT) &&
        answer.length > RESTORE_DONE_TEXT.length) {
      showMessage(answer);
    }
  } catch (error) {
    clearInterval(timer);
    showMessage('部署过程中发生错误，已自动触发安全回滚。\n\n详情: ' + errorText(error));
    setProgress(button, 0);
    flow = IDLE;
    releaseRunButton(run);
  }
}

// "已关闭 继续恢复": looks again whether SketchUp is running.
async function checkAgain() {
  if (awaitingBackend()) return;
  await checkAndProceed(currentRun());
}

// "强制结束进程": ends SketchUp, waits a second for it to go, and looks again.
async function endSketchUpAndGoOn() {
  if (awaitingBackend()) return;
  const before = flow;
  flow = { stage: 'ending-sketchup', run: before.run };
  try {
    await bridge.invoke('kill_su_process');
  } catch (error) {
    console.error('结束 SketchUp 失败:', error);
    showMessage('强制结束进程失败，请打开任务管理器手动结束 SketchUp.exe');
    flow = before;
    return;
  }
  await sleep(1000);
  await checkAndProceed(currentRun());
}

// Closing the running dialog ends the attempt; the button is usable again for a new run.
function closeSketchUpRunningDialog() {
  if (awaitingBackend()) return;
  closeModal('su-running-modal');
  const run = flow.run;
  flow = IDLE;
  if (run) releaseRunButton(run);
}

export function wireRestoreRuns() {
  $('start-restore-btn').addEventListener('click', () => startRestore(false));
  $('qr-start-btn').addEventListener('click', () => startRestore(true));
  const dialog = $('su-running-modal');
  dialog.querySelector('[data-action="check-again"]').addEventListener('click', checkAgain);
  dialog.querySelector('[data-action="end-sketchup"]').addEventListener('click',
                                                                        endSketchUpAndGoOn);
  $('su-running-close').addEventListener('click', closeSketchUpRunningDialog);
}
