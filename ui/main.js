// The page's logic. Everything that touches files, archives or processes goes through
// window.tarn (the program's bridge); this script only keeps the interface state.
//
// Rule kept throughout: whatever comes from the backend or the file system (paths, versions,
// descriptions, error texts) is put into the page with textContent, never parsed as markup.

const bridge = window.tarn;

const BACKUP_FILTERS = [{ name: 'Tallpine Backup', extensions: ['tarn'] }];
const WEBSITE_URL = 'https://tallpine-sync-tools.app';
const DROP_UP_THRESHOLD_PX = 160;

const BACKUP_IDLE_CAPTION = '创建环境备份';
const RESTORE_IDLE_CAPTION = '开始恢复环境';
// The deployment's plain success answer; anything after it is a note for the user (an old
// folder that could not be deleted, and where it still is).
const RESTORE_DONE_TEXT = '环境部署完毕';

let APP_VERSION = '1.0.0';
let currentEnvStats = { plugins: 0, shortcuts: 0, env: 0 };
let currentRestoreFilePath = null;

// The target version given on the command line in quick-restore mode.
let quickRestoreVersion = '';

// A backup from the backup panel is under way (from its save dialog to its answer).
let backupBusy = false;
// A safety backup or a deployment is under way; the restore start button stays disabled.
let restoreRunning = false;
// Some stage of a restore run is awaiting the backend (also covers the running check and the
// wait after ending SketchUp), so a second click cannot start a second deployment.
let restoreBusy = false;
// The inputs of the restore run in progress, fixed when it started, so that the deployment
// hits exactly the version, parts and archive that the safety backup covered.
let pendingRun = null;

const $ = (id) => document.getElementById(id);
const root = document.documentElement;

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

function showMessage(text) {
  // alert() is redirected to the program's message box and does not block the script.
  window.alert(text);
}

// ---------------------------------------------------------------------------------------------
// Settings kept in local storage

function readSetting(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    console.error('读取设置失败:', key, error);
    return null;
  }
}

function writeSetting(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.error('保存设置失败:', key, error);
  }
}

function applyTheme(theme) {
  root.setAttribute('data-theme', theme);
  $('theme-toggle').textContent = theme === 'dark' ? '切换至亮色 ☀️' : '切换至暗色 🌙';
}

function applyGlass(enabled) {
  if (enabled) root.setAttribute('data-style', 'glass');
  else root.removeAttribute('data-style');
}

function loadSettings() {
  let theme = readSetting('tarn-theme');
  if (!theme) {
    theme = 'light';
    writeSetting('tarn-theme', theme);
  }
  // Only the two known themes are drawn; anything else would leave the palette and the theme
  // button disagreeing, so it shows as light.
  applyTheme(theme === 'dark' ? 'dark' : 'light');

  let style = readSetting('tarn-style');
  if (!style) {
    style = 'solid';
    writeSetting('tarn-style', style);
  }
  $('setting-glass').checked = style === 'glass';
  applyGlass(style === 'glass');

  let compression = readSetting('tarn-compression');
  if (compression === null) {
    compression = 'false';
    writeSetting('tarn-compression', compression);
  }
  $('setting-compression').checked = compression === 'true';
}

function wireSettings() {
  $('theme-toggle').addEventListener('click', () => {
    const next = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    applyTheme(next);
    writeSetting('tarn-theme', next);
  });
  $('setting-glass').addEventListener('change', (event) => {
    const on = event.target.checked;
    applyGlass(on);
    writeSetting('tarn-style', on ? 'glass' : 'solid');
  });
  $('setting-compression').addEventListener('change', (event) => {
    writeSetting('tarn-compression', event.target.checked ? 'true' : 'false');
  });
}

// ---------------------------------------------------------------------------------------------
// Panels, dialogs, drop-downs

function activePanelId() {
  const active = document.querySelector('.panel.active');
  return active ? active.id : null;
}

function switchPanel(panelId) {
  const target = $(panelId);
  if (!target) return;
  for (const panel of document.querySelectorAll('.panel')) panel.classList.remove('active');
  target.classList.add('active');
  if (panelId === 'panel-backup') resetBackupButton();
  if (panelId === 'panel-restore') resetRestoreButton();
}

function openModal(modalId) {
  const modal = $(modalId);
  if (!modal) return;
  // The dialog lies over the page; a key press must not reach the button left focused under it
  // (a start button pressed again from behind the running dialog would start a second run).
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  modal.classList.remove('hidden');
}

function closeModal(modalId) {
  $(modalId)?.classList.add('hidden');
}

const DROPDOWN_LIST_IDS = ['su-version-dropdown', 'restore-su-dropdown', 'dropdown-menu'];

function hideAllDropdowns(except) {
  for (const id of DROPDOWN_LIST_IDS) {
    if (id !== except) $(id).classList.add('hidden');
  }
}

function setupSmartDropdown(displayId, dropdownId) {
  const display = $(displayId);
  const list = $(dropdownId);
  display.addEventListener('click', (event) => {
    event.stopPropagation();
    const spaceBelow = window.innerHeight - display.getBoundingClientRect().bottom;
    list.classList.toggle('drop-up', spaceBelow < DROP_UP_THRESHOLD_PX);
    hideAllDropdowns(dropdownId);
    list.classList.toggle('hidden');
  });
}

const VERSION_SELECTS = {
  backup: {
    text: 'su-version-text',
    input: 'backup-su-version',
    list: 'su-version-dropdown',
    button: 'start-backup-btn',
  },
  restore: {
    text: 'restore-su-text',
    input: 'restore-su-version',
    list: 'restore-su-dropdown',
    button: 'start-restore-btn',
  },
};

function selectSuVersion(version, target) {
  const select = VERSION_SELECTS[target];
  if (!select) return;
  $(select.text).textContent = 'SketchUp ' + version;
  const input = $(select.input);
  input.value = version;
  $(select.list).classList.add('hidden');
  if (target === 'backup') {
    if (!backupBusy) $(select.button).disabled = false;
  } else {
    updateRestoreButtonEnabled();
    resetRestoreButton();
  }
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

// ---------------------------------------------------------------------------------------------
// Buttons with the progress fill

function setCaption(button, text) {
  button.querySelector('.btn-text').textContent = text;
}

function setProgress(button, percent) {
  button.style.setProperty('--progress', percent + '%');
}

// The fill only suggests activity: the backend reports no progress. It climbs by random steps
// and stops at the cap until the call answers.
function startSimulatedProgress(button, intervalMs, minStep, stepSpread, cap) {
  let progress = 0;
  return setInterval(() => {
    if (progress >= cap) return;
    progress += Math.random() * stepSpread + minStep;
    if (progress > cap) progress = cap;
    setProgress(button, progress);
  }, intervalMs);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// ---------------------------------------------------------------------------------------------
// Backup panel

function getFormattedDate() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return two(now.getFullYear() % 100) + two(now.getMonth() + 1) + two(now.getDate());
}

async function detectVersions() {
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

const INVENTORY_VALUE_IDS = ['val-plugins', 'val-shortcuts', 'val-env', 'val-size'];

async function recalculateSize() {
  const version = $('backup-su-version').value;
  if (!version) return;
  for (const id of INVENTORY_VALUE_IDS) $(id).textContent = '计算中...';
  const plugins = $('backup-plugins').checked;
  const shortcuts = $('backup-shortcuts').checked;
  const env = $('backup-env').checked;
  let stats;
  try {
    stats = await bridge.invoke('calculate_env_size', {
      suVersion: version,
      backupPlugins: plugins,
      backupShortcuts: shortcuts,
      backupEnv: env,
    });
  } catch (error) {
    console.error('计算备份大小失败:', error);
    for (const id of INVENTORY_VALUE_IDS) $(id).textContent = '读取失败';
    return;
  }
  currentEnvStats = {
    plugins: stats.plugins_count ?? 0,
    shortcuts: stats.shortcuts_count ?? 0,
    env: stats.env_count ?? 0,
  };
  $('item-plugins').classList.toggle('hidden', !plugins);
  $('item-shortcuts').classList.toggle('hidden', !shortcuts);
  $('item-env').classList.toggle('hidden', !env);
  $('item-size').classList.toggle('hidden', !(plugins || shortcuts || env));
  if (plugins) $('val-plugins').textContent = `${currentEnvStats.plugins} 个第三方插件`;
  if (shortcuts) $('val-shortcuts').textContent = `${currentEnvStats.shortcuts} 个系统快捷键`;
  if (env) {
    $('val-env').textContent =
      currentEnvStats.env > 0 ? `系统设置 + ${currentEnvStats.env} 个模板/样式` : '系统设置';
  }
  if (plugins || shortcuts || env) $('val-size').textContent = `约 ${stats.total_mb ?? 0} MB`;
}

function resetBackupButton() {
  const button = $('start-backup-btn');
  if (!button.classList.contains('success')) return;
  setCaption(button, BACKUP_IDLE_CAPTION);
  button.classList.remove('success');
  setProgress(button, 0);
  button.disabled = false;
  $('backup-result-msg').classList.add('hidden');
}

async function showFileInFolder(path) {
  try {
    await bridge.invoke('show_in_folder', { path });
  } catch (error) {
    console.error('无法打开文件夹: ', error);
  }
}

function showBackupSaved(path) {
  const line = $('backup-result-msg');
  line.style.color = '';
  const link = document.createElement('span');
  link.className = 'highlight';
  link.title = '点击在文件夹中显示';
  link.textContent = path;
  link.addEventListener('click', () => showFileInFolder(path));
  line.replaceChildren('已保存至: ', link);
  line.classList.remove('hidden');
}

function showBackupFailed(error) {
  const line = $('backup-result-msg');
  line.style.color = '#ff4d4f';
  line.textContent = '❌ 备份失败: ' + errorText(error);
  line.classList.remove('hidden');
}

async function startBackup() {
  if (backupBusy) return;
  const button = $('start-backup-btn');
  const version = $('backup-su-version').value;
  const description = $('backup-desc').value;
  const useCompression = $('setting-compression')?.checked ?? false;
  const plugins = $('backup-plugins').checked;
  const shortcuts = $('backup-shortcuts').checked;
  const env = $('backup-env').checked;
  if (!plugins && !shortcuts && !env) {
    showMessage('请至少选择一项需要备份的内容！');
    return;
  }

  backupBusy = true;
  let timer = null;
  try {
    const outputPath = await bridge.dialog.save({
      filters: BACKUP_FILTERS,
      defaultPath: `MyBackup_SU${version}_${getFormattedDate()}.tarn`,
    });
    if (!outputPath) return;

    setCaption(button, '正在封装环境数据...');
    button.disabled = true;
    button.classList.remove('success');
    setProgress(button, 0);
    $('backup-result-msg').classList.add('hidden');
    timer = startSimulatedProgress(button, 150, 5, 15, 85);

    await bridge.invoke('create_backup', {
      suVersion: version,
      backupPlugins: plugins,
      backupShortcuts: shortcuts,
      backupEnv: env,
      desc: description,
      outputPath,
      creatorVersion: APP_VERSION,
      useCompression,
      pluginsCount: currentEnvStats.plugins,
      shortcutsCount: currentEnvStats.shortcuts,
      envCount: currentEnvStats.env,
    });

    clearInterval(timer);
    setProgress(button, 100);
    button.classList.add('success');
    setCaption(button, '✅ 备份创建成功');
    showBackupSaved(outputPath);
  } catch (error) {
    if (timer !== null) clearInterval(timer);
    setCaption(button, BACKUP_IDLE_CAPTION);
    setProgress(button, 0);
    button.disabled = false;
    showBackupFailed(error);
  } finally {
    backupBusy = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Restore panel

// RFC 3339 as the program writes it, with any number of fraction digits. Parsed here because
// web engines differ on how many fraction digits Date accepts.
const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?([Zz]|[+-]\d{2}:\d{2})$/;

function parseDateTime(text) {
  const match = RFC3339.exec(text);
  if (!match) return new Date(text);
  const [, year, month, day, hour, minute, second, fraction = '0', zone] = match;
  const millis = Math.floor(Number('0.' + fraction) * 1000);
  let offsetMinutes = 0;
  if (zone !== 'Z' && zone !== 'z') {
    const sign = zone[0] === '-' ? -1 : 1;
    offsetMinutes = sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6)));
  }
  const utc = Date.UTC(Number(year), Number(month) - 1, Number(day), Number(hour),
                       Number(minute), Number(second), millis);
  return new Date(utc - offsetMinutes * 60000);
}

// The local calendar date of a stored date and time, as YYYY-MM-DD.
function formatLocalDate(value) {
  if (value === undefined || value === null || value === '') return '-';
  const date = parseDateTime(String(value));
  if (Number.isNaN(date.getTime())) return String(value);
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

function isMissing(value) {
  return value === undefined || value === null || value === '';
}

// The restore panel's start button needs both a target version and an archive.
function updateRestoreButtonEnabled() {
  if (restoreRunning) return;
  const ready = $('restore-su-version').value !== '' && currentRestoreFilePath !== null;
  $('start-restore-btn').disabled = !ready;
}

function resetRestoreButton() {
  const button = $('start-restore-btn');
  if (!button.classList.contains('success')) return;
  setCaption(button, RESTORE_IDLE_CAPTION);
  button.classList.remove('success');
  setProgress(button, 0);
  button.disabled = false;
}

function setRestorePart(itemId, valueId, switchId, included, text) {
  const item = $(itemId);
  const value = $(valueId);
  const toggle = $(switchId);
  const label = toggle.closest('.toggle-switch');
  const opacity = included ? '1' : '0.4';
  item.style.opacity = opacity;
  value.textContent = included ? text : '未包含';
  toggle.checked = included;
  toggle.disabled = !included;
  label.style.opacity = opacity;
}

function describeArchiveOnRestorePanel(info) {
  const data = info && typeof info.data === 'object' && info.data !== null ? info.data : {};
  if (info && info.engine === 'v2') {
    const payload = typeof data.payload === 'object' && data.payload !== null ? data.payload : {};
    $('info-os').textContent =
      'dezoza ' + (isMissing(data.creator_version) ? 'dezoza' : String(data.creator_version));
    $('info-version').textContent =
      'SketchUp ' + (isMissing(data.su_version) ? '未知' : String(data.su_version));
    $('info-time').textContent = formatLocalDate(data.created_at);
    $('info-desc').textContent = isMissing(data.description)
      ? '无备注说明'
      : String(data.description);
    const count = (n) => (n === undefined || n === null ? '?' : String(n));
    setRestorePart('info-item-plugins', 'info-plugins-count', 'restore-plugins',
                   payload.has_plugins === true, `${count(payload.plugins_count)} 个第三方插件`);
    setRestorePart('info-item-shortcuts', 'info-shortcuts-count', 'restore-shortcuts',
                   payload.has_shortcuts === true,
                   `${count(payload.shortcuts_count)} 个系统快捷键`);
    const envCount = Number(payload.env_count) || 0;
    setRestorePart('info-item-env', 'info-env-count', 'restore-env', payload.has_env === true,
                   envCount > 0 ? `系统设置 + ${envCount} 个模板/样式` : '系统设置');
  } else if (info && info.engine === 'v1') {
    $('info-os').textContent =
      '松禾集 ' + (isMissing(data.manager_version) ? '未知版本' : String(data.manager_version));
    $('info-version').textContent =
      'SketchUp ' + (isMissing(data.sketchup_version) ? '未知' : String(data.sketchup_version));
    $('info-time').textContent = formatLocalDate(data.created_at);
    $('info-desc').textContent = '松禾集旧版备份文件，将使用兼容模式恢复，需要网络连接支持。';
    setRestorePart('info-item-plugins', 'info-plugins-count', 'restore-plugins', true, '包含');
    setRestorePart('info-item-shortcuts', 'info-shortcuts-count', 'restore-shortcuts',
                   data.includes_shortcuts === true, '包含');
    setRestorePart('info-item-env', 'info-env-count', 'restore-env', false, '');
  }
}

function showChosenArchive(path) {
  const text = $('restore-file-text');
  setPathText(text, path);
  text.classList.add('chosen');
  text.title = path;
}

// Long paths are cut at their start (right-to-left box); the text itself sits in an isolated
// left-to-right run so slashes and dots stay where they belong.
function setPathText(element, text) {
  const run = document.createElement('bdi');
  run.dir = 'ltr';
  run.textContent = text;
  element.replaceChildren(run);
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

  resetRestoreButton();
  showChosenArchive(path);
  currentRestoreFilePath = path;
  updateRestoreButtonEnabled();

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
    if (path !== currentRestoreFilePath) return;
    console.error('读取备份信息失败:', error);
    $('info-os').textContent = '❌ 解析失败';
    $('info-desc').textContent = errorText(error);
    return;
  }
  // A later choice wins over an answer that arrives late.
  if (path !== currentRestoreFilePath) return;
  describeArchiveOnRestorePanel(info);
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
      archive: currentRestoreFilePath,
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
    archive: currentRestoreFilePath,
  };
}

// Returns the start button to idle after a run stopped short of deploying.
function releaseRunButton(run) {
  setCaption(run.button, RESTORE_IDLE_CAPTION);
  if (run.quick) run.button.disabled = false;
  else updateRestoreButtonEnabled();
}

async function executeAutoBackupAndRestore(quick) {
  if (restoreBusy) return;
  const run = readRunInputs(quick);
  if (!run.plugins && !run.shortcuts && !run.env) {
    showMessage('请至少勾选一项要恢复的内容！');
    return;
  }

  restoreBusy = true;
  pendingRun = run;
  if (run.autoBackup) {
    const made = await makeSafetyBackup(run);
    if (!made) {
      pendingRun = null;
      restoreBusy = false;
      return;
    }
  }
  restoreBusy = false;
  await checkAndProceedRestore();
}

async function makeSafetyBackup(run) {
  const failed = (error) => {
    showMessage('环境备份失败，为保护您的数据，恢复流程已终止。\n\n错误: ' + errorText(error));
    restoreRunning = false;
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

  restoreRunning = true;
  setCaption(run.button, '正在备份当前环境...');
  run.button.disabled = true;
  const parts = {
    suVersion: run.version,
    backupPlugins: run.plugins,
    backupShortcuts: run.shortcuts,
    backupEnv: run.env,
  };
  try {
    const stats = await bridge.invoke('calculate_env_size', parts);
    await bridge.invoke('create_backup', {
      ...parts,
      desc: '执行恢复操作前自动生成的安全备份',
      outputPath,
      creatorVersion: APP_VERSION,
      // A safety copy must be quick and exact; it is never compressed.
      useCompression: false,
      pluginsCount: stats?.plugins_count ?? 0,
      shortcutsCount: stats?.shortcuts_count ?? 0,
      envCount: stats?.env_count ?? 0,
    });
  } catch (error) {
    return failed(error);
  }
  restoreRunning = false;
  return true;
}

async function checkAndProceedRestore() {
  if (restoreBusy) return;
  const run = pendingRun ?? readRunInputs(activePanelId() === 'panel-quick-restore');
  pendingRun = run;
  restoreBusy = true;
  const button = run.button;
  setCaption(button, '正在检测系统环境...');

  let running;
  try {
    running = await bridge.invoke('check_su_running');
  } catch (error) {
    console.error('检测 SketchUp 进程失败:', error);
    showMessage('无法确认 SketchUp 是否正在运行，恢复未开始。\n\n错误: ' + errorText(error));
    closeModal('su-running-modal');
    pendingRun = null;
    restoreBusy = false;
    releaseRunButton(run);
    return;
  }
  if (running === true) {
    openModal('su-running-modal');
    setCaption(button, RESTORE_IDLE_CAPTION);
    restoreBusy = false;
    return;
  }

  closeModal('su-running-modal');
  pendingRun = null;
  restoreRunning = true;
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
    restoreRunning = false;
    // The caption says no more than "success": a note that came with it is shown as well.
    if (typeof answer === 'string' && answer.startsWith(RESTORE_DONE_TEXT) &&
        answer.length > RESTORE_DONE_TEXT.length) {
      showMessage(answer);
    }
  } catch (error) {
    clearInterval(timer);
    showMessage('部署过程中发生错误，已自动触发安全回滚。\n\n详情: ' + errorText(error));
    setProgress(button, 0);
    restoreRunning = false;
    releaseRunButton(run);
  } finally {
    restoreBusy = false;
  }
}

async function forceKillSu() {
  if (restoreBusy) return;
  restoreBusy = true;
  try {
    await bridge.invoke('kill_su_process');
  } catch (error) {
    console.error('结束 SketchUp 失败:', error);
    showMessage('强制结束进程失败，请打开任务管理器手动结束 SketchUp.exe');
    restoreBusy = false;
    return;
  }
  await sleep(1000);
  restoreBusy = false;
  await checkAndProceedRestore();
}

// Closing the running dialog ends the attempt; the button is usable again for a new run.
function closeSuRunningModal() {
  if (restoreBusy) return;
  closeModal('su-running-modal');
  const run = pendingRun;
  pendingRun = null;
  if (run) releaseRunButton(run);
}

// ---------------------------------------------------------------------------------------------
// Quick restore

function describeArchiveOnQuickPanel(info) {
  const data = info && typeof info.data === 'object' && info.data !== null ? info.data : {};
  const setPart = (valueId, switchId, included, text) => {
    $(valueId).textContent = included ? text : '未包含';
    $(switchId).checked = included;
    $(switchId).disabled = !included;
  };
  if (info && info.engine === 'v2') {
    const payload = typeof data.payload === 'object' && data.payload !== null ? data.payload : {};
    $('qr-info-os').textContent =
      'Tallpine ' + (isMissing(data.creator_version) ? 'v2' : String(data.creator_version));
    $('qr-info-time').textContent = formatLocalDate(data.created_at);
    const count = (n) => (n ? String(n) : '?');
    setPart('qr-info-plugins-count', 'qr-plugins', payload.has_plugins === true,
            `${count(payload.plugins_count)} 个`);
    setPart('qr-info-shortcuts-count', 'qr-shortcuts', payload.has_shortcuts === true,
            `${count(payload.shortcuts_count)} 个`);
    const envCount = Number(payload.env_count) || 0;
    setPart('qr-info-env-count', 'qr-env', payload.has_env === true,
            envCount > 0 ? `参数设置 + ${envCount} 个项目` : '参数设置');
  } else if (info && info.engine === 'v1') {
    $('qr-info-os').textContent = '兼容模式 (v1)';
    const created = isMissing(data.created_at) ? '' : String(data.created_at);
    $('qr-info-time').textContent = created === '' ? '-' : created.split('T')[0];
    setPart('qr-info-plugins-count', 'qr-plugins', true, '包含');
    setPart('qr-info-shortcuts-count', 'qr-shortcuts', data.includes_shortcuts === true, '包含');
    setPart('qr-info-env-count', 'qr-env', false, '');
  }
}

async function startQuickRestoreIfAsked() {
  let args;
  try {
    args = await bridge.invoke('get_cli_args');
  } catch (error) {
    console.warn('命令行解析跳过', error);
    return;
  }
  if (!Array.isArray(args)) return;
  const at = args.indexOf('--restore');
  if (at < 0 || args.length - at - 1 < 2) return;
  const archive = String(args[at + 1]);
  const version = String(args[at + 2]);

  currentRestoreFilePath = archive;
  quickRestoreVersion = version;
  setPathText($('qr-file'), archive);
  $('qr-file').title = archive;
  $('qr-version').textContent = 'SU ' + version;

  try {
    await bridge.window.setSize(720, 580);
  } catch (error) {
    console.error('调整窗口大小失败', error);
  }

  try {
    const info = await bridge.invoke('read_backup_info', { filePath: archive });
    describeArchiveOnQuickPanel(info);
  } catch (error) {
    console.error('读取备份信息失败:', error);
    $('qr-info-os').textContent = '解析失败';
  }
  switchPanel('panel-quick-restore');
}

// ---------------------------------------------------------------------------------------------
// Start-up

async function readAppVersion() {
  try {
    const version = await bridge.invoke('get_app_version');
    if (!isMissing(version)) APP_VERSION = String(version);
  } catch (error) {
    console.error('获取系统版本号失败', error);
  }
  $('about-version').textContent = '版本 ' + APP_VERSION;
}

function wireWebsiteLink() {
  $('about-website').addEventListener('click', (event) => {
    // The program's link rule may already have sent a Ctrl/Shift click to the browser.
    if (event.defaultPrevented) return;
    event.preventDefault();
    event.stopPropagation();
    Promise.resolve()
      .then(() => bridge.openUrl(WEBSITE_URL))
      .catch((error) => console.error('无法打开链接:', error));
  });
}

function wireTitleBar() {
  $('menu-btn').addEventListener('click', (event) => {
    event.stopPropagation();
    hideAllDropdowns('dropdown-menu');
    $('dropdown-menu').classList.toggle('hidden');
  });
  document.addEventListener('click', () => hideAllDropdowns(null));
  $('window-minimize').addEventListener('click', () => {
    Promise.resolve()
      .then(() => bridge.window.minimize())
      .catch((error) => console.error('最小化失败:', error));
  });
  $('window-close').addEventListener('click', () => {
    Promise.resolve()
      .then(() => bridge.window.close())
      .catch((error) => console.error('关闭窗口失败:', error));
  });
}

function wirePanels() {
  setupSmartDropdown('su-version-display', 'su-version-dropdown');
  setupSmartDropdown('restore-su-display', 'restore-su-dropdown');

  const onBackupChoiceChanged = () => {
    recalculateSize();
    resetBackupButton();
  };
  $('backup-su-version').addEventListener('change', onBackupChoiceChanged);
  for (const id of ['backup-plugins', 'backup-shortcuts', 'backup-env']) {
    $(id).addEventListener('change', onBackupChoiceChanged);
  }
  $('start-backup-btn').addEventListener('click', startBackup);

  $('restore-file-display').addEventListener('click', chooseArchive);
  $('start-restore-btn').addEventListener('click', () => executeAutoBackupAndRestore(false));
  $('qr-start-btn').addEventListener('click', () => executeAutoBackupAndRestore(true));
  for (const id of ['restore-plugins', 'restore-shortcuts', 'restore-env']) {
    $(id).addEventListener('change', resetRestoreButton);
  }
  $('su-running-close').addEventListener('click', closeSuRunningModal);
}

// Functions that the document's own click attributes call.
Object.assign(window, {
  switchPanel,
  openModal,
  closeModal,
  selectSuVersion,
  showFileInFolder,
  checkAndProceedRestore,
  forceKillSu,
});

// The stored theme is put in place without the 0.4 s fade, which is meant for the user's own
// switch: the page must not open by fading from the base palette into the stored one.
root.classList.add('no-transition');
loadSettings();
void getComputedStyle(document.body).backgroundColor;
requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove('no-transition')));
wireSettings();
wireTitleBar();
wirePanels();

function onReady() {
  readAppVersion().then(startQuickRestoreIfAsked);
  detectVersions().finally(wireWebsiteLink);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onReady);
} else {
  onReady();
}
