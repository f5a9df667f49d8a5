// The page's frame in a real browser: first-start settings and their persistence, the settings
// and about dialogs, the title-bar menu and window buttons, the version lists, the drop-up rule.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  openPage, skipWithoutChromium, waitForAnimations, windowOperations,
} from './lib/harness.mjs';

const storedSettings = (page) => page.evaluate(() => ({
  theme: localStorage.getItem('tarn-theme'),
  style: localStorage.getItem('tarn-style'),
  compression: localStorage.getItem('tarn-compression'),
}));

const rootAttributes = (page) => page.evaluate(() => ({
  theme: document.documentElement.getAttribute('data-theme'),
  style: document.documentElement.getAttribute('data-style'),
}));

const isHidden = (page, selector) =>
  page.$eval(selector, (element) => element.classList.contains('hidden'));

describe('settings and dialogs', { skip: skipWithoutChromium() }, () => {
  let app;
  before(async () => {
    app = await openPage({ versions: { '2023': {}, '2024': {} } });
  });
  after(async () => { await app?.close(); });

  test('the first start writes light, solid and no compression, and shows them', async () => {
    const { page } = app;
    assert.deepEqual(await storedSettings(page),
                     { theme: 'light', style: 'solid', compression: 'false' });
    assert.deepEqual(await rootAttributes(page), { theme: 'light', style: null });
    assert.equal(await page.textContent('#theme-toggle'), '切换至暗色 🌙');
    assert.equal(await page.isChecked('#setting-glass'), false);
    assert.equal(await page.isChecked('#setting-compression'), false);
    // The light palette is really in force, not just the attribute.
    assert.equal(await page.$eval('body', (b) => getComputedStyle(b).backgroundColor),
                 'rgb(238, 241, 245)');
    assert.equal(await page.$eval('#panel-home', (p) => p.classList.contains('active')), true);
    assert.equal(await page.title(), '松禾·SketchUpdezoza');
  });

  test('theme, glass and compression survive a reload', async () => {
    const { page } = app;
    await page.click('#menu-btn');
    await page.click('#dropdown-menu >> text=⚙️ 设置');
    assert.equal(await isHidden(page, '#settings-modal'), false);
    assert.equal(await isHidden(page, '#dropdown-menu'), true);

    await page.click('#theme-toggle');
    assert.equal(await page.textContent('#theme-toggle'), '切换至亮色 ☀️');
    await page.click('label:has(#setting-glass)');
    await page.click('label:has(#setting-compression)');
    assert.deepEqual(await storedSettings(page),
                     { theme: 'dark', style: 'glass', compression: 'true' });
    assert.deepEqual(await rootAttributes(page), { theme: 'dark', style: 'glass' });

    await page.reload();
    assert.deepEqual(await rootAttributes(page), { theme: 'dark', style: 'glass' });
    assert.equal(await page.textContent('#theme-toggle'), '切换至亮色 ☀️');
    assert.equal(await page.isChecked('#setting-glass'), true);
    assert.equal(await page.isChecked('#setting-compression'), true);

    // Glass off removes the attribute altogether; one click on the theme button goes light.
    await page.click('#menu-btn');
    await page.click('#dropdown-menu >> text=⚙️ 设置');
    await page.click('label:has(#setting-glass)');
    await page.click('#theme-toggle');
    assert.deepEqual(await rootAttributes(page), { theme: 'light', style: null });
    assert.deepEqual(await storedSettings(page),
                     { theme: 'light', style: 'solid', compression: 'true' });
    await page.click('#settings-modal .close-modal');
    assert.equal(await isHidden(page, '#settings-modal'), true);
  });

  test('a dialog closes only by its own buttons, not by the backdrop or a key', async () => {
    const { page } = app;
    await page.click('#menu-btn');
    await page.click('#dropdown-menu >> text=📧 关于');
    await page.mouse.click(10, 670); // the dimmed backdrop, far from the dialog
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#about-modal'), false);
    await page.click('#about-modal .close-modal');
    assert.equal(await isHidden(page, '#about-modal'), true);
  });

  test('the about dialog shows the version and opens the web site in the browser', async () => {
    const { page } = app;
    await page.click('#menu-btn');
    await page.click('#dropdown-menu >> text=📧 关于');
    assert.equal(await page.textContent('#about-version'), '版本 0.5.6');
    const address = page.url();
    await page.click('#about-website');
    const opened = (await windowOperations(page)).filter((entry) => entry.op === 'openUrl');
    assert.deepEqual(opened.at(-1), { op: 'openUrl', url: 'https://tallpine-sync-tools.app/' });
    assert.equal(opened.length, 1);
    assert.equal(page.url(), address); // the page itself did not navigate
    await page.click('#about-modal .close-modal');
  });

  test('the window buttons ask the program to minimise and close', async () => {
    const { page } = app;
    await page.click('#window-minimize');
    await page.click('#window-close');
    const ops = (await windowOperations(page)).map((entry) => entry.op);
    assert.deepEqual(ops.filter((op) => op.startsWith('window.') && op !== 'window.startDragging'),
                     ['window.minimize', 'window.close']);
  });

  test('the title text moves the window; the title-bar buttons do not', async () => {
    const { page } = app;
    const drags = async () => (await windowOperations(page))
                                .filter((entry) => entry.op === 'window.startDragging').length;
    const start = await drags();
    await page.click('.logo-text');
    assert.equal(await drags(), start + 1);
    await page.click('#menu-btn');
    await page.click('#menu-btn');
    assert.equal(await drags(), start + 1);
  });

  test('both version lists hold the detected versions, newest first', async () => {
    const { page } = app;
    for (const list of ['#su-version-dropdown', '#restore-su-dropdown']) {
      assert.deepEqual(await page.$$eval(`${list} .menu-item`, (items) =>
                                           items.map((item) => item.textContent)),
                       ['SketchUp 2024', 'SketchUp 2023']);
    }
    assert.equal(await page.textContent('#su-version-text'), '选择 SketchUp 版本...');
    assert.equal(await page.isDisabled('#start-backup-btn'), true);
    assert.equal(await page.isDisabled('#start-restore-btn'), true);
  });

  test('a list opens upward when its box ends less than 160 px above the bottom', async () => {
    const { page } = app;
    const dropsUp = () => page.$eval('#su-version-dropdown',
                                     (list) => list.classList.contains('drop-up'));
    await page.click('#panel-home .menu-item >> text=创建环境备份');
    await waitForAnimations(page, '#panel-backup'); // its entrance moves the boxes
    await page.click('#su-version-display');
    assert.equal(await isHidden(page, '#su-version-dropdown'), false);
    assert.equal(await dropsUp(), false);
    await page.mouse.click(600, 20); // any click elsewhere closes the list
    assert.equal(await isHidden(page, '#su-version-dropdown'), true);

    // The direction is worked out anew at each opening: with less room below, the same list
    // opens upward.
    const bottom = await page.$eval('#su-version-display',
                                    (box) => box.getBoundingClientRect().bottom);
    await page.setViewportSize({ width: 860, height: Math.ceil(bottom) + 120 });
    await page.click('#su-version-display');
    assert.equal(await dropsUp(), true);
    await page.mouse.click(600, 20);
    await page.setViewportSize({ width: 860, height: 685 });
    await page.click('#panel-backup .nav-back');
  });
});

describe('without any SketchUp', { skip: skipWithoutChromium() }, () => {
  test('both selects say so, nothing can start, the inventory reads no data', async (t) => {
    const app = await openPage({ versions: {} });
    t.after(() => app.close());
    const { page } = app;
    await page.waitForFunction(() =>
      document.getElementById('su-version-text').textContent === '未侦测到 SketchUp 环境');
    assert.equal(await page.textContent('#restore-su-text'), '未侦测到 SketchUp 环境');
    assert.equal(await page.isDisabled('#start-backup-btn'), true);
    assert.equal(await page.isDisabled('#start-restore-btn'), true);
    assert.equal(await page.textContent('#val-plugins'), '无数据');
    assert.equal(await page.textContent('#val-size'), '0 MB');
    assert.equal(await page.textContent('#val-shortcuts'), '检测中...');
    assert.deepEqual(app.pageErrors, []);
  });

  test('a stored dark theme opens dark', async (t) => {
    const app = await openPage({ versions: {} });
    t.after(() => app.close());
    const { page } = app;
    await page.evaluate(() => localStorage.setItem('tarn-theme', 'dark'));
    await page.reload();
    assert.equal((await rootAttributes(page)).theme, 'dark');
    assert.equal(await page.textContent('#theme-toggle'), '切换至亮色 ☀️');
    assert.equal(await page.$eval('body', (b) => getComputedStyle(b).backgroundColor),
                 'rgb(17, 17, 17)');
  });
});

// Edge on Windows draws the window's frame and title bar; the page's own would be a second one.
describe('the title bar follows who draws the window frame', { skip: skipWithoutChromium() },
         () => {
  const shownParts = (page) => page.evaluate(() => {
    const shown = (selector) => {
      const element = document.querySelector(selector);
      return element.getClientRects().length > 0 && getComputedStyle(element).visibility !==
                                                     'hidden';
    };
    return {
      hostFrame: document.documentElement.hasAttribute('data-host-frame'),
      title: shown('.titlebar-left'),
      minimize: shown('#window-minimize'),
      close: shown('#window-close'),
      menu: shown('#menu-btn'),
      contentTop: document.querySelector('.app-content').getBoundingClientRect().top,
      barLeft: document.querySelector('header.custom-titlebar').getBoundingClientRect().left,
    };
  });

  for (const { name, env, expected } of [
    { name: 'the page draws it (Linux window, browser)', env: {},
      expected: { hostFrame: false, title: true, minimize: true, close: true, menu: true,
                  contentTop: 36, barLeft: 0 } },
    { name: 'the host draws it (Windows window)', env: { TARN_SERVE_HOST_FRAME: '1' },
      expected: { hostFrame: true, title: false, minimize: false, close: false, menu: true,
                  contentTop: 0 } },
  ]) {
    test(name, async (t) => {
      const app = await openPage({ versions: { '2024': {} }, env });
      t.after(() => app.close());
      const { page } = app;
      const parts = await shownParts(page);
      if (expected.hostFrame) {
        // Only the menu button is left, in the right-hand corner.
        assert.ok(parts.barLeft > 860 - 100, `bar starts at ${parts.barLeft}`);
        delete parts.barLeft;
      }
      assert.deepEqual(parts, expected);
      // The settings stay reachable either way.
      await page.click('#menu-btn');
      await page.click('#dropdown-menu >> text=⚙️ 设置');
      assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')),
                   false);
      assert.deepEqual(app.pageErrors, []);
    });
  }
});
