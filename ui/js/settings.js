// Settings kept in local storage: theme, glass look, compression of backups, and the offers
// of a migration the user declined.

import { $, root } from './dom.js';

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

export function loadSettings() {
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

// The pairs of versions whose migration the user declined, each as "from>to", kept as one JSON
// list. Anything else stored under the key counts as none declined.
const DECLINED_MIGRATIONS = 'tarn-declined-migrations';

function declinedMigrations() {
  try {
    const list = JSON.parse(readSetting(DECLINED_MIGRATIONS) ?? '[]');
    return Array.isArray(list) ? list.filter((pair) => typeof pair === 'string') : [];
  } catch {
    return [];
  }
}

const pairName = (from, to) => `${from}>${to}`;

export function migrationDeclined(from, to) {
  return declinedMigrations().includes(pairName(from, to));
}

export function rememberMigrationDeclined(from, to) {
  const declined = declinedMigrations();
  if (declined.includes(pairName(from, to))) return;
  writeSetting(DECLINED_MIGRATIONS, JSON.stringify([...declined, pairName(from, to)]));
}

export function wireSettings() {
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
