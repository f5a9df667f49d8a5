// The backup panel.

import {
  appVersion, backupParts, BACKUP_FILTERS, bridge, showFileInFolder,
} from './bridge-calls.js';
import { $, showMessage } from './dom.js';
import { showExtensions, showExtensionsNote } from './extensions.js';
import { errorText, getFormattedDate } from './format.js';
import {
  resetSucceededButton, setCaption, setProgress, trackProgress,
} from './progress-button.js';

const BACKUP_IDLE_CAPTION = '创建环境备份';

const INVENTORY_VALUE_IDS = ['val-plugins', 'val-shortcuts', 'val-env', 'val-size'];

let currentEnvStats = { plugins: 0, shortcuts: 0, env: 0 };

// A backup from the backup panel is under way (from its save dialog to its answer).
let backupBusy = false;

// Each count asked has its number; only the latest choice's answer is shown, like the list of
// extensions below.
let sizeAsked = 0;

async function recalculateSize() {
  const version = $('backup-su-version').value;
  if (!version) return;
  const asked = ++sizeAsked;
  for (const id of INVENTORY_VALUE_IDS) $(id).textContent = '计算中...';
  const plugins = $('backup-plugins').checked;
  const shortcuts = $('backup-shortcuts').checked;
  const env = $('backup-env').checked;
  let stats;
  try {
    stats = await bridge.invoke('calculate_env_size', backupParts(version, plugins, shortcuts,
                                                                  env));
  } catch (error) {
    if (asked !== sizeAsked) return;
    console.error('计算备份大小失败:', error);
    for (const id of INVENTORY_VALUE_IDS) $(id).textContent = '读取失败';
    return;
  }
  if (asked !== sizeAsked) return;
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

// Each version chosen has its number; a list that arrives for an earlier choice is dropped, so
// that a slow answer for the version left behind never replaces the one now chosen.
let extensionsAsked = 0;

async function loadExtensions() {
  const version = $('backup-su-version').value;
  if (!version) return;
  const asked = ++extensionsAsked;
  const list = $('backup-ext-list');
  showExtensionsNote(list, '读取中...');
  let answer;
  try {
    answer = await bridge.invoke('list_extensions', { suVersion: version });
  } catch (error) {
    if (asked !== extensionsAsked) return;
    console.error('读取扩展列表失败:', error);
    showExtensionsNote(list, '读取失败');
    return;
  }
  if (asked !== extensionsAsked) return;
  showExtensions(list, answer?.extensions, answer?.others);
}

// The list belongs to the plugins part: it shows while that part is backed up.
function showExtensionList() {
  const shown = $('backup-su-version').value !== '' && $('backup-plugins').checked;
  $('backup-ext-list').classList.toggle('hidden', !shown);
}

export function resetBackupButton() {
  if (resetSucceededButton($('start-backup-btn'), BACKUP_IDLE_CAPTION)) {
    $('backup-result-msg').classList.add('hidden');
  }
}

// A version was picked from the backup panel's list.
export function backupVersionChosen() {
  if (!backupBusy) $('start-backup-btn').disabled = false;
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

// The counts a backup's manifest records are held against its entries when the archive is
// checked, so they are taken again just before it is written: the inventory shown since the
// version was chosen may be out of date. Should that fail, the shown ones are the best there is.
async function countsNow(parts) {
  try {
    const stats = await bridge.invoke('calculate_env_size', parts);
    return {
      plugins: stats?.plugins_count ?? 0,
      shortcuts: stats?.shortcuts_count ?? 0,
      env: stats?.env_count ?? 0,
    };
  } catch (error) {
    console.error('计算备份内容失败:', error);
    return currentEnvStats;
  }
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
  let progress = null;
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
    progress = trackProgress(button, $('backup-progress-detail'), 'create_backup');

    const parts = backupParts(version, plugins, shortcuts, env);
    const counts = await countsNow(parts);
    await bridge.invoke('create_backup', {
      ...parts,
      desc: description,
      outputPath,
      creatorVersion: appVersion(),
      useCompression,
      pluginsCount: counts.plugins,
      shortcutsCount: counts.shortcuts,
      envCount: counts.env,
    });

    progress.stop();
    setProgress(button, 100);
    button.classList.add('success');
    setCaption(button, '✅ 备份创建成功');
    showBackupSaved(outputPath);
  } catch (error) {
    progress?.stop();
    setCaption(button, BACKUP_IDLE_CAPTION);
    setProgress(button, 0);
    button.disabled = false;
    showBackupFailed(error);
  } finally {
    backupBusy = false;
  }
}

export function wireBackupPanel() {
  const onBackupChoiceChanged = () => {
    recalculateSize();
    showExtensionList();
    resetBackupButton();
  };
  $('backup-su-version').addEventListener('change', () => {
    loadExtensions();
    onBackupChoiceChanged();
  });
  for (const id of ['backup-plugins', 'backup-shortcuts', 'backup-env']) {
    $(id).addEventListener('change', onBackupChoiceChanged);
  }
  $('start-backup-btn').addEventListener('click', startBackup);
}
