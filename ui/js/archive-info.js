// What an archive holds, as read_backup_info describes it, shown on the restore panel or the
// quick-restore panel. The two panels word it differently; each one's words are its table here.

import { $ } from './dom.js';
import { foldExtensions, showExtensions } from './extensions.js';
import { formatLocalDate, isMissing } from './format.js';

const orMissing = (value, fallback) => (isMissing(value) ? fallback : String(value));

// How the restore panel words what a source holds, an archive or an installed version.
export const PART_COUNT_TEXTS = {
  plugins: (count) => `${count} 个第三方插件`,
  shortcuts: (count) => `${count} 个系统快捷键`,
  env: (n) => (n > 0 ? `系统设置 + ${n} 个模板/样式` : '系统设置'),
};

const V1_NOTE = '松禾集旧版备份文件，将使用兼容模式恢复，需要网络连接支持。';

const PANELS = {
  restore: {
    // Element ids of the texts each engine fills in.
    fields: { engine: 'info-os', version: 'info-version', time: 'info-time', note: 'info-desc' },
    // The list of the extensions the archive's plugins make up, folded behind its toggle.
    extensions: 'info-ext-list',
    extensionsToggle: 'info-ext-toggle',
    // With an item, a part the archive lacks is faded out as well as switched off.
    parts: {
      plugins: {
        item: 'info-item-plugins', value: 'info-plugins-count', toggle: 'restore-plugins',
      },
      shortcuts: {
        item: 'info-item-shortcuts', value: 'info-shortcuts-count', toggle: 'restore-shortcuts',
      },
      env: { item: 'info-item-env', value: 'info-env-count', toggle: 'restore-env' },
    },
    v2: {
      engine: (data) => 'dezoza ' + orMissing(data.creator_version, 'dezoza'),
      version: (data) => 'SketchUp ' + orMissing(data.su_version, '未知'),
      time: (data) => formatLocalDate(data.created_at),
      note: (data) => orMissing(data.description, '无备注说明'),
      // A count of 0 is shown as it is; only an absent one is unknown.
      count: (n) => (n === undefined || n === null ? '?' : String(n)),
      ...PART_COUNT_TEXTS,
    },
    v1: {
      engine: (data) => '松禾集 ' + orMissing(data.manager_version, '未知版本'),
      version: (data) => 'SketchUp ' + orMissing(data.sketchup_version, '未知'),
      time: (data) => formatLocalDate(data.created_at),
      note: () => V1_NOTE,
    },
  },
  quick: {
    fields: { engine: 'qr-info-os', time: 'qr-info-time' },
    parts: {
      plugins: { value: 'qr-info-plugins-count', toggle: 'qr-plugins' },
      shortcuts: { value: 'qr-info-shortcuts-count', toggle: 'qr-shortcuts' },
      env: { value: 'qr-info-env-count', toggle: 'qr-env' },
    },
    v2: {
      engine: (data) => 'Tallpine ' + orMissing(data.creator_version, 'v2'),
      time: (data) => formatLocalDate(data.created_at),
      // Any count that is not a positive number is shown as unknown, 0 included.
      count: (n) => (n ? String(n) : '?'),
      plugins: (count) => `${count} 个`,
      shortcuts: (count) => `${count} 个`,
      env: (n) => (n > 0 ? `参数设置 + ${n} 个项目` : '参数设置'),
    },
    v1: {
      engine: () => '兼容模式 (v1)',
      time: (data) => {
        const created = orMissing(data.created_at, '');
        return created === '' ? '-' : created.split('T')[0];
      },
    },
  },
};

function setPart(part, included, text) {
  const toggle = $(part.toggle);
  $(part.value).textContent = included ? text : '未包含';
  toggle.checked = included;
  toggle.disabled = !included;
  if (part.item) {
    const opacity = included ? '1' : '0.4';
    $(part.item).style.opacity = opacity;
    toggle.closest('.toggle-switch').style.opacity = opacity;
  }
}

// An archive without plugins has no list to show; neither has an answer that brings none.
function showArchiveExtensions(panel, info, hasPlugins) {
  if (!panel.extensions) return;
  const list = $(panel.extensions);
  const toggle = $(panel.extensionsToggle);
  const shown = hasPlugins && Array.isArray(info.extensions);
  list.classList.toggle('hidden', !shown);
  toggle.classList.toggle('hidden', !shown);
  if (!shown) return;
  showExtensions(list, info.extensions, null);
  foldExtensions(list, toggle, info.extensions, null);
}

const asObject = (value) => (typeof value === 'object' && value !== null ? value : {});

// Fills the panel's description of the archive and sets its part switches to what it holds;
// an answer of an unknown engine leaves the panel as it is.
export function describeArchive(info, panelName) {
  const panel = PANELS[panelName];
  const engine = info ? info.engine : undefined;
  if (engine !== 'v2' && engine !== 'v1') return;
  const data = asObject(info.data);
  const texts = panel[engine];
  for (const [field, id] of Object.entries(panel.fields)) $(id).textContent = texts[field](data);

  const { plugins, shortcuts, env } = panel.parts;
  if (engine === 'v2') {
    const payload = asObject(data.payload);
    setPart(plugins, payload.has_plugins === true,
            texts.plugins(texts.count(payload.plugins_count)));
    showArchiveExtensions(panel, info, payload.has_plugins === true);
    setPart(shortcuts, payload.has_shortcuts === true,
            texts.shortcuts(texts.count(payload.shortcuts_count)));
    setPart(env, payload.has_env === true, texts.env(Number(payload.env_count) || 0));
  } else {
    setPart(plugins, true, '包含');
    showArchiveExtensions(panel, info, true);
    setPart(shortcuts, data.includes_shortcuts === true, '包含');
    setPart(env, false, '');
  }
}
