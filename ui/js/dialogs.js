// Dialogs, drop-downs and the title bar.

import { bridge } from './bridge-calls.js';
import { $ } from './dom.js';

const WEBSITE_URL = 'https://tallpine-sync-tools.app';
const DROP_UP_THRESHOLD_PX = 160;

export function openModal(modalId) {
  const modal = $(modalId);
  if (!modal) return;
  // The dialog lies over the page; a key press must not reach the button left focused under it
  // (a start button pressed again from behind the running dialog would start a second run).
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  modal.classList.remove('hidden');
}

export function closeModal(modalId) {
  $(modalId)?.classList.add('hidden');
}

// Another dialog is up: one of the page's, or a box of `tarn serve`.
const dialogShown = () =>
  document.querySelector('.modal-overlay:not(.hidden), .tarn-overlay') !== null;

// Calls show() once no dialog is up and busy() answers false: at once when that is so now, else
// as soon as the page changes so. The look and the call are one step, so that of two dialogs
// waiting for the same moment only the first is shown and the other waits for it in turn.
export function showWhenFree(show, busy = () => false) {
  const free = () => !dialogShown() && !busy();
  if (free()) {
    show();
    return;
  }
  const observer = new MutationObserver(() => {
    if (!free()) return;
    observer.disconnect();
    show();
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true,
                                    characterData: true });
}

const DROPDOWN_LIST_IDS = ['su-version-dropdown', 'restore-su-dropdown', 'restore-source-dropdown',
                           'history-dropdown', 'dropdown-menu'];

function hideAllDropdowns(except) {
  for (const id of DROPDOWN_LIST_IDS) {
    if (id !== except) $(id).classList.add('hidden');
  }
}

export function setupSmartDropdown(displayId, dropdownId) {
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

// The menu entries and close buttons name their dialog in data-open-modal / data-close-modal.
export function wireDialogs() {
  for (const opener of document.querySelectorAll('[data-open-modal]')) {
    opener.addEventListener('click', () => openModal(opener.dataset.openModal));
  }
  for (const closer of document.querySelectorAll('[data-close-modal]')) {
    closer.addEventListener('click', () => closeModal(closer.dataset.closeModal));
  }
}

export function wireTitleBar() {
  $('menu-btn').addEventListener('click', (event) => {
    event.stopPropagation();
    hideAllDropdowns('dropdown-menu');
    $('dropdown-menu').classList.toggle('hidden');
  });
  document.addEventListener('click', (event) => {
    // A browser's in-page boxes stand in for the system's dialogs, whose clicks never reach the
    // page: a list open behind one stays open.
    if (event.target instanceof Element && event.target.closest('.tarn-overlay')) return;
    hideAllDropdowns(null);
  });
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

export function wireWebsiteLink() {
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
