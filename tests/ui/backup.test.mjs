// The backup panel in a real browser against `tarn serve` on a made-up SketchUp tree: the
// inventory, the save dialog, the archive on disk, and the button's success and failure states.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  answerFileDialog,
  archiveEntries,
  dismissMessage,
  invokeInPage,
  openPage,
  skipWithoutChromium,
} from './lib/harness.mjs';

const SKETCHUP_2024 = {
  plugins: {
    'my_tool.rb': 'puts "my tool"\n',
    'my_tool/main.rb': '# the tool itself\n',
    'helper.rbe': 'encrypted',
    'notes.txt': 'not a plugin',
    'su_sandbox.rb': '# SketchUp ships this one\n',
    'su_sandbox/tools.rb': '# and this\n',
  },
  templates: { 'Studio.skp': 'template' },
  styles: { 'Ink.style': 'style' },
  sharedPreferences: { 'Windows Only': { Settings: { Num_Shortcuts: 3 } } },
};

function manifestOf(path) {
  return JSON.parse(execFileSync('unzip', ['-p', path, 'manifest.json'], { encoding: 'utf8' }));
}

function dateStamp() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return two(now.getFullYear() % 100) + two(now.getMonth() + 1) + two(now.getDate());
}

const caption = (page, id) => page.textContent(`#${id} .btn-text`);
const progress = (page, id) =>
  page.$eval(`#${id}`, (button) => button.style.getPropertyValue('--progress'));

describe('backup panel', { skip: skipWithoutChromium() }, () => {
  let app;
  let outDir;
  before(async () => {
    app = await openPage({ versions: { '2024': SKETCHUP_2024, '2023': {} } });
    outDir = mkdtempSync(join(tmpdir(), 'tarn-ui-out-'));
    await app.page.click('#panel-home .menu-item >> text=创建环境备份');
  });
  after(async () => {
    await app?.close();
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  test('until a version is chosen the inventory waits and the button is disabled', async () => {
    const { page } = app;
    assert.equal(await page.isDisabled('#start-backup-btn'), true);
    for (const id of ['val-plugins', 'val-shortcuts', 'val-env', 'val-size']) {
      assert.equal(await page.textContent(`#${id}`), '检测中...');
    }
  });

  test('choosing a version shows the inventory without SketchUp\'s own extensions', async () => {
    const { page } = app;
    await page.click('#su-version-display');
    await page.click('#su-version-dropdown >> text=SketchUp 2024');
    assert.equal(await page.textContent('#su-version-text'), 'SketchUp 2024');
    assert.equal(await page.inputValue('#backup-su-version'), '2024');
    await page.waitForFunction(() => document.getElementById('val-size').textContent !== '计算中...');
    assert.equal(await page.textContent('#val-plugins'), '2 个第三方插件');
    assert.equal(await page.textContent('#val-shortcuts'), '3 个系统快捷键');
    assert.equal(await page.textContent('#val-env'), '系统设置 + 2 个模板/样式');
    assert.equal(await page.textContent('#val-size'), '约 0 MB');
    assert.equal(await page.isDisabled('#start-backup-btn'), false);
  });

  test('only the switched-on parts show; with none on, starting asks for one', async () => {
    const { page } = app;
    const visibleItems = () => page.$$eval('#env-result-grid .info-item', (items) =>
      items.filter((item) => !item.classList.contains('hidden')).map((item) => item.id));
    await page.click('label:has(#backup-plugins)');
    await page.click('label:has(#backup-env)');
    await page.waitForFunction(() => document.getElementById('val-size').textContent !== '计算中...');
    assert.deepEqual(await visibleItems(), ['item-shortcuts', 'item-size']);

    // With every part off the inventory still answers, and then hides all four items.
    await page.click('label:has(#backup-shortcuts)');
    await page.waitForFunction(() => document.getElementById('item-size').classList.contains('hidden'));
    assert.deepEqual(await visibleItems(), []);
    await page.click('#start-backup-btn');
    assert.equal(await dismissMessage(page), '请至少选择一项需要备份的内容！');
    assert.equal(await page.locator('#tarn-dialog').count(), 0);

    for (const id of ['backup-plugins', 'backup-shortcuts', 'backup-env']) {
      await page.click(`label:has(#${id})`);
    }
    await page.waitForFunction(() => document.getElementById('val-size').textContent !== '计算中...');
    assert.equal((await visibleItems()).length, 4);
  });

  test('a cancelled save dialog changes nothing', async () => {
    const { page } = app;
    await page.click('#start-backup-btn');
    await answerFileDialog(page, null);
    assert.equal(await caption(page, 'start-backup-btn'), '创建环境备份');
    assert.equal(await page.isDisabled('#start-backup-btn'), false);
    assert.equal(await page.$eval('#backup-result-msg', (l) => l.classList.contains('hidden')),
                 true);
  });

  test('a failed backup shows the error and gives the button back', async () => {
    const { page } = app;
    await page.click('#start-backup-btn');
    await answerFileDialog(page, join(outDir, 'no such folder', 'x.tarn'));
    await page.waitForFunction(() =>
      !document.getElementById('backup-result-msg').classList.contains('hidden'));
    assert.match(await page.textContent('#backup-result-msg'), /^❌ 备份失败: \S/);
    assert.equal(await page.$eval('#backup-result-msg', (l) => getComputedStyle(l).color),
                 'rgb(255, 77, 79)');
    assert.equal(await caption(page, 'start-backup-btn'), '创建环境备份');
    assert.equal(await progress(page, 'start-backup-btn'), '0%');
    assert.equal(await page.isDisabled('#start-backup-btn'), false);
  });

  test('a backup writes the archive with the chosen parts and shows where', async () => {
    const { page } = app;
    // Compression on in the settings, the environment part off, a description typed.
    await page.click('#menu-btn');
    await page.click('#dropdown-menu >> text=⚙️ 设置');
    await page.click('label:has(#setting-compression)');
    await page.click('#settings-modal .close-modal');
    await page.click('label:has(#backup-env)');
    await page.fill('#backup-desc', '装了新插件 <b>和</b> 快捷键');

    await page.click('#start-backup-btn');
    await page.waitForSelector('#tarn-dialog[data-mode="save"]');
    assert.equal(await page.inputValue('#tarn-dialog-path'), `MyBackup_SU2024_${dateStamp()}.tarn`);
    const target = join(outDir, '我的 "备份" & co.tarn');
    await answerFileDialog(page, target);

    await page.waitForFunction(() =>
      document.getElementById('start-backup-btn').classList.contains('success'));
    assert.equal(await caption(page, 'start-backup-btn'), '✅ 备份创建成功');
    assert.equal(await progress(page, 'start-backup-btn'), '100%');
    assert.equal(await page.isDisabled('#start-backup-btn'), true);
    assert.equal(await page.textContent('#backup-result-msg'), `已保存至: ${target}`);
    assert.equal(await page.textContent('#backup-result-msg .highlight'), target);
    assert.equal(await page.getAttribute('#backup-result-msg .highlight', 'title'),
                 '点击在文件夹中显示');

    assert.ok(existsSync(target));
    const entries = archiveEntries(target);
    assert.ok(entries.has('Plugins/my_tool.rb'));
    assert.ok(entries.has('Plugins/my_tool/main.rb'));
    assert.ok(![...entries.keys()].some((name) => /su_sandbox/.test(name)));
    assert.ok(![...entries.keys()].some((name) => /^(Templates|Styles)\//.test(name)));
    assert.equal(entries.get('Plugins/my_tool.rb').startsWith('Defl'), true);
    const manifest = manifestOf(target);
    assert.equal(manifest.description, '装了新插件 <b>和</b> 快捷键');
    assert.equal(manifest.creator_version, '0.5.6');
    assert.equal(manifest.su_version, '2024');
    assert.equal(manifest.payload.has_plugins, true);
    assert.equal(manifest.payload.has_shortcuts, true);
    assert.equal(manifest.payload.has_env, false);
    assert.equal(manifest.payload.plugins_count, 2);
    assert.equal(manifest.payload.shortcuts_count, 3);
  });

  test('the done state stays through editing the description and ends with a switch',
       async () => {
    const { page } = app;
    await page.fill('#backup-desc', '改一下说明');
    assert.equal(await caption(page, 'start-backup-btn'), '✅ 备份创建成功');
    await page.click('label:has(#backup-env)');
    assert.equal(await caption(page, 'start-backup-btn'), '创建环境备份');
    assert.equal(await page.$eval('#start-backup-btn', (b) => b.classList.contains('success')),
                 false);
    assert.equal(await progress(page, 'start-backup-btn'), '0%');
    assert.equal(await page.isDisabled('#start-backup-btn'), false);
    assert.equal(await page.$eval('#backup-result-msg', (l) => l.classList.contains('hidden')),
                 true);
  });

  test('entering the panel again also returns a done button to idle', async () => {
    const { page } = app;
    await page.click('#start-backup-btn');
    await answerFileDialog(page, join(outDir, 'second.tarn'));
    await page.waitForFunction(() =>
      document.getElementById('start-backup-btn').classList.contains('success'));
    await page.click('#panel-backup .nav-back');
    await page.click('#panel-home .menu-item >> text=创建环境备份');
    assert.equal(await caption(page, 'start-backup-btn'), '创建环境备份');
    assert.equal(await page.isDisabled('#start-backup-btn'), false);
    assert.ok(existsSync(join(outDir, 'second.tarn')));
    assert.deepEqual(app.pageErrors, []);
  });

  test('a plugin added after the inventory was shown is counted in the archive', async () => {
    const { page } = app;
    assert.equal(await page.textContent('#val-plugins'), '2 个第三方插件');
    writeFileSync(join(app.fixture.roaming('2024'), 'Plugins', 'late_tool.rb'), '# new\n');
    await page.click('#start-backup-btn');
    const target = join(outDir, 'late.tarn');
    await answerFileDialog(page, target);
    await page.waitForFunction(() =>
      document.getElementById('start-backup-btn').classList.contains('success'));
    assert.equal(manifestOf(target).payload.plugins_count, 3);
    const check = await invokeInPage(page, 'verify_backup', { filePath: target });
    assert.deepEqual(check.value?.problems, [], JSON.stringify(check));
    unlinkSync(join(app.fixture.roaming('2024'), 'Plugins', 'late_tool.rb'));
  });
});
