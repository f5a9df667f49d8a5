// A restore run, from either the restore panel or the quick-restore panel, or a migration from
// another installed version on the restore panel: a look at what it would remove and where the
// optional safety backup goes (the page's questions), then the program's one restore workflow
// (run_restore, or migrate_environment which reads the source first: SketchUp found closed or
// ended, the safety backup, the deployment), with the SketchUp-running dialog when it answers
// so; and the undo of a run that made a safety backup.

import {
  BACKUP_FILTERS, bridge, migrationArgs, restoreArgs, showFileInFolder,
} from './bridge-calls.js';
import { $, activePanelId, showMessage } from './dom.js';
import { closeModal, openModal } from './dialogs.js';
import { errorText, getFormattedDate } from './format.js';
import { setCaption, setProgress, trackProgress } from './progress-button.js';

// What each kind of run says. Both run the same workflow; a migration only names its source
// where a restore names the archive.
const RUN_KINDS = {
  restore: {
    idleCaption: '开始恢复环境',
    doneCaption: '✅ 恢复成功！启动 SketchUp 查看',
    undoingCaption: '正在撤销本次恢复...',
    undoButton: '撤销本次恢复',
    undoDone: '已撤销本次恢复，环境已恢复到恢复前的状态。',
    safetyLead: '恢复前的环境已备份至: ',
    safetyName: (run) => `AutoBackup_BeforeRestore_SU${run.version}_${getFormattedDate()}.tarn`,
    previewTitle: (run) => `恢复至 SketchUp ${run.version}`,
    removal: (run, count) =>
      [`本次恢复将移除 SketchUp ${run.version} 中现有的 ${count} 个插件（备份中没有它们）：`,
       '确定继续恢复吗？'],
  },
  migrate: {
    idleCaption: '开始迁移环境',
    doneCaption: '✅ 迁移成功！启动 SketchUp 查看',
    undoingCaption: '正在撤销本次迁移...',
    undoButton: '撤销本次迁移',
    undoDone: '已撤销本次迁移，环境已恢复到迁移前的状态。',
    safetyLead: '迁移前的环境已备份至: ',
    safetyName: (run) => `AutoBackup_BeforeMigration_SU${run.version}_${getFormattedDate()}.tarn`,
    previewTitle: (run) => `从 SketchUp ${run.source} 迁移至 SketchUp ${run.version}`,
    removal: (run, count) =>
      [`本次迁移将移除 SketchUp ${run.version} 中现有的 ${count} 个插件` +
       `（SketchUp ${run.source} 中没有它们）：`, '确定继续迁移吗？'],
  },
};

// The program words a failed run by the step it failed at; the save dialog is the page's own.
const SAFETY_FAILURE_WORDS = '环境备份失败，为保护您的数据，恢复流程已终止。\n\n错误: ';

// The elements each panel's runs use.
const PANEL_ELEMENTS = {
  restore: {
    button: 'start-restore-btn',
    detail: 'restore-progress-detail',
    undoBox: 'restore-undo-box',
    undoButton: 'restore-undo-btn',
    safetyPath: 'restore-safety-path',
  },
  quick: {
    button: 'qr-start-btn',
    detail: 'qr-progress-detail',
    undoBox: 'qr-undo-box',
    undoButton: 'qr-undo-btn',
    safetyPath: 'qr-safety-path',
  },
};
const elementsOf = (quick) => PANEL_ELEMENTS[quick ? 'quick' : 'restore'];

// Where the run stands, with the run's inputs (fixed when it started, so that the deployment
// hits exactly the version, parts and archive that the safety backup covered). Stages:
//   idle              no run; an ended run's button shows how it ended
//   previewing        asking the backend what the run would change
//   confirming        the user is asked whether extensions may be removed
//   choosing-safety   the save dialog for the safety backup is open
//   running           the workflow runs: SketchUp looked for, the safety backup, the deployment
//   sketchup-running  the dialog asks the user to close SketchUp
//   ending-sketchup   the workflow runs after ending SketchUp
const IDLE = { stage: 'idle', run: null };
let flow = IDLE;

// Stages that await the backend or an answer: a second start, check, kill or undo is ignored
// during them, so a second click cannot start a second deployment.
const AWAITING_BACKEND = new Set(['previewing', 'confirming', 'choosing-safety', 'running',
                                  'ending-sketchup']);
const awaitingBackend = () => AWAITING_BACKEND.has(flow.stage);

// Stages that may write to disk: the restore panel's start button stays disabled through them.
const writing = () => flow.stage === 'running' || flow.stage === 'ending-sketchup';

// Where the restore panel takes what it deploys from: 'archive' (the chosen archive) or
// 'installed' (another installed version, a migration), and that version.
let panelSource = 'archive';
let sourceVersion = '';

// The archive chosen on the restore panel, or named on the command line.
let chosenArchive = null;
// What the check of the chosen archive found: 'verifying', 'sound' or 'damaged'. Only a sound
// archive may be restored from the restore panel.
let archiveState = 'verifying';
// The target version given on the command line in quick-restore mode.
let quickRestoreVersion = '';

// The last run that made a safety backup and succeeded, which can be undone: its inputs, with
// the safety backup as its archive. Cleared when undone or when another run starts.
let undoOffer = null;

const panelKind = () => (panelSource === 'installed' ? 'migrate' : 'restore');

// The start button's caption while no run is under way.
const idleCaption = (quick) => RUN_KINDS[quick ? 'restore' : panelKind()].idleCaption;
export const restorePanelIdleCaption = () => idleCaption(false);

// The restore panel's source was switched; the start button says what it will start.
export function chooseRestoreSource(source) {
  panelSource = source === 'installed' ? 'installed' : 'archive';
  const button = $('start-restore-btn');
  if (!awaitingBackend() && !button.classList.contains('success')) {
    setCaption(button, idleCaption(false));
  }
  updateRestoreButtonEnabled();
}

export function chooseSourceVersion(version) {
  sourceVersion = version;
  updateRestoreButtonEnabled();
}

// Whether a run of either panel is under way, from its first question to its answer, the
// SketchUp-running dialog included.
export const runUnderWay = () => flow.stage !== 'idle';

export function chooseArchivePath(path) {
  chosenArchive = path;
  archiveState = 'verifying';
  updateRestoreButtonEnabled();
}

// The check of the chosen archive has answered.
export function setArchiveSound(sound) {
  archiveState = sound ? 'sound' : 'damaged';
  updateRestoreButtonEnabled();
}

export function setQuickRestoreTarget(archive, version) {
  chosenArchive = archive;
  quickRestoreVersion = version;
}

// The restore panel's start button needs a target version and a sound archive; its preview
// needs the version and any archive. A migration needs both versions, and two of them.
export function updateRestoreButtonEnabled() {
  const target = $('restore-su-version').value;
  let chosen;
  let ready;
  if (panelSource === 'installed') {
    chosen = target !== '' && sourceVersion !== '' && sourceVersion !== target;
    ready = chosen;
  } else {
    chosen = target !== '' && chosenArchive !== null;
    ready = chosen && archiveState === 'sound';
  }
  $('preview-restore-btn').disabled = !chosen;
  if (writing()) return;
  $('start-restore-btn').disabled = !ready;
}

// The workflow's command and arguments for a run, and those of its preview; the safety backup
// and the ending of SketchUp are added when it runs.
function withRequests(run) {
  if (run.kind === 'migrate') {
    const args = migrationArgs(run.source, run.version, run.plugins, run.shortcuts, run.env);
    return { ...run, command: 'migrate_environment', args,
             preview: { command: 'preview_migration', args } };
  }
  const args = restoreArgs(run.archive, run.version, run.plugins, run.shortcuts, run.env);
  return {
    ...run,
    command: 'run_restore',
    // The archive was checked when it was chosen.
    args: { ...args, verifyArchive: false },
    preview: { command: 'preview_restore', args },
  };
}

// What "预览变更" asks and the dialog's line naming it, for the restore panel as it is set;
// null while the panel lacks a choice.
export function restorePanelPreview() {
  if ($('preview-restore-btn').disabled) return null;
  const run = withRequests(readRunInputs(false));
  return { ...run.preview, title: RUN_KINDS[run.kind].previewTitle(run) };
}

// What a run works on, taken from the panel it was started from.
function readRunInputs(quick) {
  const elements = elementsOf(quick);
  const common = {
    quick,
    kind: 'restore',
    button: $(elements.button),
    detail: $(elements.detail),
    archive: chosenArchive,
    undo: false,
    // Where the safety backup goes, chosen before the workflow starts.
    safetyPath: null,
  };
  if (quick) {
    return {
      ...common,
      version: quickRestoreVersion,
      autoBackup: $('qr-auto-backup').checked,
      plugins: $('qr-plugins').checked,
      shortcuts: $('qr-shortcuts').checked,
      env: $('qr-env').checked,
    };
  }
  return {
    ...common,
    kind: panelKind(),
    source: sourceVersion,
    version: $('restore-su-version').value,
    autoBackup: $('restore-auto-backup').checked,
    plugins: $('restore-plugins').checked,
    shortcuts: $('restore-shortcuts').checked,
    env: $('restore-env').checked,
  };
}

// The run under way, or else one read from the panel on show.
function currentRun() {
  return flow.run ?? withRequests(readRunInputs(activePanelId() === 'panel-quick-restore'));
}

function setFlow(next) {
  flow = next;
  if (undoOffer) $(elementsOf(undoOffer.quick).undoButton).disabled = flow.stage !== 'idle';
}

// Returns the start button to idle after a run stopped short of deploying.
function releaseRunButton(run) {
  setCaption(run.button, idleCaption(run.quick));
  run.detail.textContent = '';
  if (run.quick) run.button.disabled = false;
  else updateRestoreButtonEnabled();
}

// At most this many names of extensions are listed in the question; the count says the rest.
const NAMES_IN_QUESTION = 5;

function removalQuestion(run, removed) {
  const shown = removed.slice(0, NAMES_IN_QUESTION).join('、');
  const more = removed.length > NAMES_IN_QUESTION ? ' 等' : '';
  const [lead, question] = RUN_KINDS[run.kind].removal(run, removed.length);
  return `${lead}\n${shown}${more}\n\n${question}`;
}

// Answers whether the run may go on: when the deployment would remove extensions the user is
// asked first. A preview that fails does not stop the run; the deployment reports its own
// errors.
async function confirmRemovals(run) {
  setFlow({ stage: 'previewing', run });
  let preview;
  try {
    preview = await bridge.invoke(run.preview.command, run.preview.args);
  } catch (error) {
    console.error('预览恢复变更失败:', error);
    return true;
  }
  const removed = preview?.plugins?.removed;
  if (!Array.isArray(removed) || removed.length === 0) return true;
  setFlow({ stage: 'confirming', run });
  try {
    return (await bridge.dialog.ask(removalQuestion(run, removed.map(String)))) === true;
  } catch (error) {
    console.error('无法确认是否继续恢复:', error);
    return false;
  }
}

async function startRestore(quick) {
  if (awaitingBackend()) return;
  const run = withRequests(readRunInputs(quick));
  if (!run.plugins && !run.shortcuts && !run.env) {
    showMessage('请至少勾选一项要恢复的内容！');
    return;
  }
  if (!(await confirmRemovals(run))) {
    setFlow(IDLE);
    return;
  }
  // Another run replaces whatever the last one left to undo.
  clearUndoOffer();
  if (run.autoBackup) {
    setFlow({ stage: 'choosing-safety', run });
    // The run has begun: the button does not look ready for another while the dialog is open.
    run.button.disabled = true;
    if (!(await chooseSafetyPath(run))) {
      setFlow(IDLE);
      releaseRunButton(run);
      return;
    }
  }
  await runWorkflow(run, false);
}

// Answers whether a place for the safety backup was chosen; a failing dialog says so.
async function chooseSafetyPath(run) {
  let outputPath;
  try {
    outputPath = await bridge.dialog.save({
      title: '选择原有环境的安全备份位置',
      filters: BACKUP_FILTERS,
      defaultPath: RUN_KINDS[run.kind].safetyName(run),
    });
  } catch (error) {
    showMessage(SAFETY_FAILURE_WORDS + errorText(error));
    return false;
  }
  if (!outputPath) return false;
  run.safetyPath = outputPath;
  return true;
}

// Shows the workflow's steps on the run's button as the program reports them: the caption of
// each step, the file being worked on, and the fill during the deployment only.
function followSteps(run) {
  const { button, detail } = run;
  let step = '';
  const captions = {
    reading_source: `正在读取 SketchUp ${run.source}...`,
    checking_sketchup: '正在检测系统环境...',
    ending_sketchup: '正在关闭 SketchUp，如提示保存请先处理...',
    safety_backup: '正在备份当前环境...',
    restoring: run.undo ? RUN_KINDS[run.kind].undoingCaption : '正在安全解压并部署环境...',
  };
  // Answers whether the fill starts again.
  const enter = (next) => {
    step = next;
    if (captions[next]) setCaption(button, captions[next]);
    if (next !== 'restoring') return false;
    button.classList.remove('success');
    setProgress(button, 0);
    return true;
  };
  // Shown at once: the program's first reports may come together with later ones. A migration
  // reads its source before anything else.
  if (run.command === 'migrate_environment') enter('reading_source');
  else enter(run.safetyPath ? 'safety_backup' : 'checking_sketchup');
  return trackProgress(button, detail, run.command, {
    fill: () => step === 'restoring',
    onEvent: (event) => typeof event.stage === 'string' && event.stage !== step &&
                        enter(event.stage),
  });
}

// Runs the program's restore workflow for the run and deals with its answer.
async function runWorkflow(run, endSketchUp) {
  setFlow({ stage: endSketchUp ? 'ending-sketchup' : 'running', run });
  const button = run.button;
  button.disabled = true;
  const steps = followSteps(run);
  let answer;
  try {
    answer = await bridge.invoke(run.command, {
      ...run.args,
      safetyBackupPath: run.safetyPath ?? '',
      endSketchUp,
    });
  } catch (error) {
    steps.stop();
    stopRun(run, errorText(error));
    return;
  }
  steps.stop();

  if (answer?.sketchup_running) {
    if (answer.end_attempted && answer.end_failure) {
      console.error('结束 SketchUp 失败:', answer.end_failure);
      showMessage('强制结束进程失败，请打开任务管理器手动结束 SketchUp.exe');
    }
    openModal('su-running-modal');
    setCaption(button, idleCaption(run.quick));
    setFlow({ stage: 'sketchup-running', run });
    // While the dialog is open the button looks ready, as with no run under way.
    if (run.quick) button.disabled = false;
    else updateRestoreButtonEnabled();
    return;
  }
  closeModal('su-running-modal');

  // The caption says no more than "success": a note that came with it is shown as well, and so
  // is a SketchUp that had to be ended by force, as what it had not saved may be lost.
  const note = typeof answer.notes_text === 'string' ? answer.notes_text : '';
  const forced = answer.end_forced && typeof answer.end_message === 'string' ?
    answer.end_message : '';
  if (run.undo) {
    clearUndoOffer();
    setProgress(button, 0);
    setFlow(IDLE);
    releaseRunButton(run);
    showMessage([forced, RUN_KINDS[run.kind].undoDone, note].filter(Boolean).join('\n\n'));
    return;
  }
  button.classList.add('success');
  setProgress(button, 100);
  setCaption(button, RUN_KINDS[run.kind].doneCaption);
  setFlow(IDLE);
  if (answer.undo && answer.safety_backup) {
    offerUndo(run, answer.undo, answer.safety_backup.path);
  }
  const told = [forced, note ? answer.message : ''].filter(Boolean).join('\n\n');
  if (told) showMessage(told);
}

// The run stopped short: the message says where and why, and the button is usable again.
function stopRun(run, message) {
  showMessage(message);
  closeModal('su-running-modal');
  setProgress(run.button, 0);
  setFlow(IDLE);
  releaseRunButton(run);
}

// "已关闭 继续恢复": the workflow again, which looks again whether SketchUp is running.
async function checkAgain() {
  if (awaitingBackend()) return;
  await runWorkflow(currentRun(), false);
}

// "强制结束进程": the workflow again, ending SketchUp and waiting for it to go.
async function endSketchUpAndGoOn() {
  if (awaitingBackend()) return;
  await runWorkflow(currentRun(), true);
}

// Closing the running dialog ends the attempt; the button is usable again for a new run.
function closeSketchUpRunningDialog() {
  if (awaitingBackend()) return;
  closeModal('su-running-modal');
  const run = flow.run;
  setFlow(IDLE);
  if (run) releaseRunButton(run);
}

// After a run that made a safety backup: where that backup is, and the way back to it (the
// request the program answered for it, a restore of the safety backup whatever the run was).
function offerUndo(run, undo, safetyPath) {
  undoOffer = {
    ...run,
    archive: undo.filePath,
    version: undo.suVersion,
    plugins: undo.restorePlugins,
    shortcuts: undo.restoreShortcuts,
    env: undo.restoreEnv,
    command: 'run_restore',
    args: {
      ...restoreArgs(undo.filePath, undo.suVersion, undo.restorePlugins, undo.restoreShortcuts,
                     undo.restoreEnv),
      verifyArchive: false,
    },
    preview: null,
    autoBackup: false,
    undo: true,
    safetyPath: null,
  };
  const texts = RUN_KINDS[run.kind];
  const elements = elementsOf(run.quick);
  const link = document.createElement('span');
  link.className = 'highlight';
  link.title = '点击在文件夹中显示';
  link.textContent = safetyPath;
  link.addEventListener('click', () => showFileInFolder(safetyPath));
  $(elements.safetyPath).replaceChildren(texts.safetyLead, link);
  $(elements.undoButton).textContent = texts.undoButton;
  $(elements.undoButton).disabled = false;
  const box = $(elements.undoBox);
  box.classList.remove('hidden');
  box.scrollIntoView({ block: 'nearest' });
}

function clearUndoOffer() {
  if (!undoOffer) return;
  const elements = elementsOf(undoOffer.quick);
  $(elements.undoBox).classList.add('hidden');
  $(elements.safetyPath).replaceChildren();
  undoOffer = null;
}

// "撤销本次恢复": deploys the safety backup onto the same version with the same parts, through
// the same workflow as a run.
async function undoLastRestore() {
  if (awaitingBackend() || !undoOffer) return;
  const run = { ...undoOffer };
  run.button.classList.remove('success');
  setProgress(run.button, 0);
  run.button.disabled = true;
  await runWorkflow(run, false);
}

export function wireRestoreRuns() {
  $('start-restore-btn').addEventListener('click', () => startRestore(false));
  $('qr-start-btn').addEventListener('click', () => startRestore(true));
  for (const elements of Object.values(PANEL_ELEMENTS)) {
    $(elements.undoButton).addEventListener('click', undoLastRestore);
  }
  const dialog = $('su-running-modal');
  dialog.querySelector('[data-action="check-again"]').addEventListener('click', checkAgain);
  dialog.querySelector('[data-action="end-sketchup"]').addEventListener('click',
                                                                        endSketchUpAndGoOn);
  $('su-running-close').addEventListener('click', closeSketchUpRunningDialog);
}
