// Scheduled backups: the settings' "自动备份" section, one card per SketchUp version (on or off,
// daily or each Monday, the time, the folder that keeps the history, how many to keep, and how
// the last run went), and the notice of a scheduled run that failed since the user last looked.
// The system's scheduler runs the backups; the page only registers them (save_schedule,
// remove_schedule) and reads them back (list_schedules).

import { bridge } from './bridge-calls.js';
import { $, setPathText, showMessage } from './dom.js';
import { closeModal, openModal, showWhenFree } from './dialogs.js';
import { errorText, formatBytes, formatMonthDayTime, isMissing } from './format.js';
import { runUnderWay } from './restore-run.js';

const FREQUENCY_TEXTS = { daily: '每天', weekly: '每周一' };
// What a new schedule starts from; a saved one keeps its own.
const NEW_SCHEDULE = { frequency: 'daily', at: '12:00', folder: '', keep: 7, parts: [] };
const FOLDER_PROMPT = '选择存放备份的文件夹...';

// The versions found on this computer, in detection's order.
let versions = [];
// The last answer of list_schedules, or null before one came.
let listed = null;
// What each version's card shows, by version: { saved (the schedule, or null), on, draft, busy }.
const cards = new Map();
// The form each card that is on shows now, by version.
const shownForms = new Map();

function lastRunText(run) {
  if (!run || typeof run !== 'object') return '尚未运行';
  const when = formatMonthDayTime(run.time);
  if (run.outcome === 'written') return `${when} 已备份 ${formatBytes(run.bytes)}`;
  if (run.outcome === 'skipped') return `${when} 无变化，已跳过`;
  return `${when} 失败：${String(run.reason ?? '')}`;
}

const summaryText = (schedule) =>
  `${FREQUENCY_TEXTS[schedule.frequency] ?? schedule.frequency} ${schedule.at}` +
  ` · 保留 ${schedule.keep} 个`;

const draftOf = (schedule) => ({
  frequency: schedule.frequency === 'weekly' ? 'weekly' : 'daily',
  at: String(schedule.at ?? NEW_SCHEDULE.at),
  folder: String(schedule.folder ?? ''),
  keep: Number(schedule.keep) || NEW_SCHEDULE.keep,
  parts: Array.isArray(schedule.parts) ? schedule.parts.map(String) : [],
});

const sameDraft = (a, b) => a.frequency === b.frequency && a.at === b.at &&
                            a.folder === b.folder && a.keep === b.keep;

const schedulerAvailable = () => listed?.scheduler?.available === true;

// The card's state for a version; a version met for the first time starts switched off.
function cardOf(version) {
  let card = cards.get(version);
  if (!card) {
    card = { saved: null, on: false, draft: { ...NEW_SCHEDULE }, busy: false };
    cards.set(version, card);
  }
  return card;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function toggle(className, checked, disabled) {
  const label = element('label', 'toggle-switch');
  const input = element('input', className);
  input.type = 'checkbox';
  input.checked = checked;
  input.disabled = disabled;
  label.append(input, element('span', 'slider'));
  return label;
}

// The parts of a card's form that follow what is being edited. The time and the count are
// left as typed: redrawing them would take the caret away half way.
function showDraft(form, card) {
  const { draft } = card;
  for (const button of form.querySelectorAll('.schedule-frequency .segment')) {
    button.setAttribute('aria-pressed', String(button.dataset.frequency === draft.frequency));
  }
  const folder = form.querySelector('.schedule-folder');
  const folderText = folder.querySelector('.path-text');
  folder.title = draft.folder;
  // The prompt too sits in its own left-to-right run, or the box's right-to-left cut would move
  // its dots to the front.
  setPathText(folderText, draft.folder === '' ? FOLDER_PROMPT : draft.folder);
  folderText.classList.toggle('chosen', draft.folder !== '');
  const save = form.querySelector('.schedule-save');
  const unchanged = card.saved !== null && sameDraft(draft, draftOf(card.saved));
  save.textContent = unchanged ? '已保存' : '保存';
  save.disabled = unchanged || card.busy;
}

// The form of a card that is on: when, where and how many.
function scheduleForm(version, card) {
  const form = element('div', 'schedule-form');
  const fields = element('div', 'schedule-fields');

  const frequency = element('div', 'segmented schedule-frequency');
  frequency.setAttribute('role', 'group');
  frequency.setAttribute('aria-label', '备份频率');
  for (const [value, text] of Object.entries(FREQUENCY_TEXTS)) {
    const button = element('button', 'segment', text);
    button.type = 'button';
    button.dataset.frequency = value;
    button.addEventListener('click', () => edit(version, { frequency: value }));
    frequency.append(button);
  }

  // Plain text, HH:MM: the engines' time fields follow the system's 12- or 24-hour clock, and
  // the program checks the time anyway.
  const at = element('input', 'modern-input compact-input schedule-at');
  at.type = 'text';
  at.inputMode = 'numeric';
  at.maxLength = 5;
  at.placeholder = 'HH:MM';
  at.value = card.draft.at;
  at.setAttribute('aria-label', '备份时间');
  at.addEventListener('input', () => edit(version, { at: at.value }));

  const keepLabel = element('label', 'schedule-keep-label', '保留');
  const keep = element('input', 'modern-input compact-input schedule-keep');
  keep.type = 'number';
  keep.min = '1';
  keep.step = '1';
  keep.value = String(card.draft.keep);
  keep.addEventListener('input', () =>
    edit(version, { keep: Math.max(0, Math.trunc(Number(keep.value) || 0)) }));
  keepLabel.append(keep, '个');
  fields.append(frequency, at, keepLabel);

  const folder = element('div', 'modern-input compact-input file-display schedule-folder');
  folder.append(element('span', 'path-text'), element('span', 'browse-pill', '浏览'));
  folder.addEventListener('click', () => chooseFolder(version));

  const save = element('button', 'btn-secondary schedule-save');
  save.type = 'button';
  save.addEventListener('click', () => saveSchedule(version));

  form.append(fields, folder, save);
  showDraft(form, card);
  return form;
}

function renderCard(version) {
  const card = cardOf(version);
  const available = schedulerAvailable();
  const node = element('div', 'schedule-card');
  node.dataset.version = version;

  const head = element('div', 'schedule-head');
  const titles = element('div', 'schedule-titles');
  titles.append(element('span', 'schedule-version', `SketchUp ${version}`));
  let state = '未开启';
  if (card.saved) state = summaryText(card.saved);
  else if (card.on) state = '未保存';
  titles.append(element('span', 'schedule-summary', state));
  const onOff = toggle('schedule-on', card.on, !available || card.busy);
  onOff.querySelector('input').addEventListener('change', (event) =>
    switchSchedule(version, event.target.checked));
  head.append(titles, onOff);
  node.append(head);

  if (card.saved) {
    const run = card.saved.lastRun;
    const last = element('div', 'schedule-last', '上次：' + lastRunText(run));
    last.dataset.outcome = run?.outcome ?? 'none';
    node.append(last);
  }
  if (card.on && available) {
    const form = scheduleForm(version, card);
    shownForms.set(version, form);
    node.append(form);
  }
  return node;
}

// Versions scheduled that are not installed (any more) still get their card, so they can be
// switched off.
function shownVersions() {
  const scheduled = (listed?.schedules ?? []).map((schedule) => String(schedule.suVersion));
  return [...versions, ...scheduled.filter((version) => !versions.includes(version))];
}

function render() {
  const list = $('schedule-list');
  const note = $('schedule-unavailable');
  const scheduler = listed?.scheduler;
  note.classList.toggle('hidden', !scheduler || scheduler.available === true);
  if (scheduler && scheduler.available !== true) {
    // The crontab lines are to be copied whole, so they go into a box of their own.
    const crontab = Array.isArray(scheduler.crontabLines) ? scheduler.crontabLines : [];
    $('schedule-unavailable-text').textContent = scheduler.reason || '此系统无法安排定时任务';
    $('schedule-cron-instead').classList.toggle('hidden', crontab.length === 0);
    $('schedule-crontab').textContent = crontab.join('\n');
    $('schedule-crontab').classList.toggle('hidden', crontab.length === 0);
  }
  const shown = shownVersions();
  shownForms.clear();
  if (shown.length === 0) {
    list.replaceChildren(element('p', 'schedule-note', '未侦测到 SketchUp 环境'));
    return;
  }
  list.replaceChildren(...shown.map(renderCard));
}

// Takes list_schedules' answer in: each card follows its saved schedule. Changes not saved yet
// stay as long as the schedule they started from is unchanged.
function takeListed(answer) {
  listed = answer && typeof answer === 'object' ? answer : { scheduler: null, schedules: [] };
  const schedules = Array.isArray(listed.schedules) ? listed.schedules : [];
  const byVersion = new Map(schedules.map((schedule) => [String(schedule.suVersion), schedule]));
  for (const version of new Set([...cards.keys(), ...byVersion.keys()])) {
    const card = cardOf(version);
    const before = card.saved;
    const saved = byVersion.get(version) ?? null;
    card.saved = saved;
    if (saved === null) {
      if (before !== null) {
        card.on = false;
        card.draft = { ...NEW_SCHEDULE };
      }
      continue;
    }
    const edited = before !== null && !sameDraft(card.draft, draftOf(before)) &&
                   sameDraft(draftOf(saved), draftOf(before));
    card.on = true;
    if (!edited) card.draft = draftOf(saved);
  }
  render();
}

// Reads the schedules again; answers list_schedules' answer, or null when it failed (said in
// the section).
export async function refreshSchedules() {
  let answer;
  try {
    answer = await bridge.invoke('list_schedules');
  } catch (error) {
    console.error('读取定时备份失败:', error);
    $('schedule-list').replaceChildren(
      element('p', 'schedule-note', '读取失败：' + errorText(error)));
    return null;
  }
  takeListed(answer);
  return listed;
}

// The folder of the version's schedule, or null when it has none or the schedules cannot be
// read.
export async function scheduledFolder(version) {
  const answer = await refreshSchedules();
  const schedule = (answer?.schedules ?? []).find((item) => String(item.suVersion) === version);
  return schedule && !isMissing(schedule.folder) ? String(schedule.folder) : null;
}

function edit(version, change) {
  const card = cardOf(version);
  card.draft = { ...card.draft, ...change };
  const form = shownForms.get(version);
  if (form) showDraft(form, card);
}

async function chooseFolder(version) {
  const card = cardOf(version);
  let folder;
  try {
    folder = await bridge.dialog.folder({
      title: `选择存放 SketchUp ${version} 备份的文件夹`,
      defaultPath: card.draft.folder,
    });
  } catch (error) {
    console.error('无法打开文件夹对话框:', error);
    return;
  }
  if (folder) edit(version, { folder });
}

// Runs one change through the program with the card's controls held still meanwhile.
async function withCardBusy(version, work) {
  const card = cardOf(version);
  card.busy = true;
  render();
  try {
    await work(card);
  } finally {
    card.busy = false;
    render();
  }
}

async function saveSchedule(version) {
  const card = cardOf(version);
  if (card.busy) return;
  if (card.draft.folder === '') {
    showMessage('请先选择存放备份的文件夹');
    return;
  }
  await withCardBusy(version, async () => {
    try {
      card.saved = await bridge.invoke('save_schedule', { suVersion: version, ...card.draft });
      card.draft = draftOf(card.saved);
    } catch (error) {
      showMessage('保存自动备份失败：' + errorText(error));
    }
  });
}

// Switching a card on only opens its form: nothing is scheduled until it is saved. Switching
// off removes a saved schedule at once.
async function switchSchedule(version, on) {
  const card = cardOf(version);
  if (card.busy) return;
  if (on || card.saved === null) {
    card.on = on;
    if (on && card.saved === null) card.draft = { ...NEW_SCHEDULE };
    render();
    return;
  }
  await withCardBusy(version, async () => {
    try {
      await bridge.invoke('remove_schedule', { suVersion: version });
      card.saved = null;
      card.on = false;
    } catch (error) {
      showMessage('关闭自动备份失败：' + errorText(error));
    }
  });
}

// The settings dialog with its "自动备份" section in view.
function openScheduleSettings() {
  openModal('settings-modal');
  refreshSchedules();
  $('schedule-section').scrollIntoView({ block: 'nearest' });
}

// The failure the notice shows, until the user says they saw it.
let unseen = null;

function showFailureNotice(failure) {
  unseen = failure;
  $('schedule-failure-text').textContent =
    `SketchUp ${String(failure.suVersion ?? '')}，${formatMonthDayTime(failure.time)} — ` +
    String(failure.reason ?? '');
  openModal('schedule-failure-modal');
}

// "知道了": the failure is recorded as seen, and not shown again at the next start.
async function acknowledgeFailure() {
  const failure = unseen;
  unseen = null;
  closeModal('schedule-failure-modal');
  if (!failure) return;
  try {
    await bridge.invoke('acknowledge_schedule_failure', { time: String(failure.time) });
  } catch (error) {
    showMessage('无法记录已读：' + errorText(error));
  }
}

// At start: the versions found, the schedules, and the notice of a failed run when there is one
// the user has not seen.
export async function loadAutoBackup(found) {
  versions = Array.isArray(found) ? found.map(String) : [];
  const answer = await refreshSchedules();
  const failure = answer?.unseenFailure;
  if (failure && typeof failure === 'object') {
    showWhenFree(() => showFailureNotice(failure), runUnderWay);
  }
}

export function wireAutoBackup() {
  $('schedule-failure-ok').addEventListener('click', acknowledgeFailure);
  $('schedule-failure-settings').addEventListener('click', () => {
    closeModal('schedule-failure-modal');
    openScheduleSettings();
  });
  // The last runs may have changed since the page started.
  for (const opener of document.querySelectorAll('[data-open-modal="settings-modal"]')) {
    opener.addEventListener('click', refreshSchedules);
  }
}
