// The restore panel and the quick-restore panel in a real browser against `tarn serve`: archive
// descriptions ("v2", "v1", unreadable, markup in the description), switches that follow the
// archive, the safety backup, the SketchUp-running dialog with a fake SketchUp process, and the
// deployed files on disk; the question before extensions are removed, the real progress of a
// large backup and restore, and the undo of a restore.
//
// Everything that starts a deployment lives in this one file and runs in order, because a fake
// SketchUp process is visible machine-wide to every restore's running check.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, unlinkSync,
         writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  answerAsk, answerFileDialog, archiveEntries, chooseTarget, claimManifestCounts, closeAll,
  createSketchUpFixture, dismissMessage, fileTree, openPage, skipWithoutChromium, tarnBinary,
  waitForBridgeIdle, windowOperations,
} from './lib/harness.mjs';

const SOURCE = {
  plugins: { 'my_tool.rb': 'puts "my tool"\n', 'my_tool/main.rb': '# the tool itself\n',
             'other_tool.rb': '# a second extension\n' },
  templates: { 'Studio.skp': 'template' },
  styles: { 'Ink.style': 'style' },
  sharedPreferences: { 'Windows Only': { Settings: { Num_Shortcuts: 3 } } },
};
const targetWith = (pluginName) => ({ plugins: { [pluginName]: '# was here before\n' } });

const MARKUP_DESCRIPTION = '<img src=x onerror="window.__injected=1"><b>粗体</b> & "引号"';

// Makes an archive of a fixture version with the program itself, as a user's earlier backup.
// A plugin count given makes the manifest claim it, whatever the archive holds.
function makeArchive(fixture, path, { version = '2024', plugins = true, shortcuts = true,
                                      env = true, desc = '', pluginsCount } = {}) {
  execFileSync(tarnBinary(), ['invoke', 'create_backup', JSON.stringify({
    suVersion: version, backupPlugins: plugins, backupShortcuts: shortcuts, backupEnv: env,
    desc, outputPath: path, creatorVersion: '0.5.6', useCompression: false,
    pluginsCount: 0, shortcutsCount: 0, envCount: 0,
  })], { env: { ...process.env, ...fixture.env } });
  if (pluginsCount !== undefined) claimManifestCounts(path, { plugins_count: pluginsCount });
  return path;
}

// An archive of the older format, as the manager extension wrote them.
function makeLegacyArchive(folder, metadata) {
  const staging = mkdtempSync(join(tmpdir(), 'tarn-ui-v1-'));
  writeFileSync(join(staging, 'metadata.json'), JSON.stringify(metadata));
  execFileSync('mkdir', ['-p', join(staging, 'Plugins')]);
  writeFileSync(join(staging, 'Plugins', 'legacy_tool.rb'), '# old\n');
  const path = join(folder, 'legacy.tarn');
  execFileSync('zip', ['-q', '-r', path, 'metadata.json', 'Plugins'], { cwd: staging });
  rmSync(staging, { recursive: true, force: true });
  return path;
}

function dateStamp() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return two(now.getFullYear() % 100) + two(now.getMonth() + 1) + two(now.getDate());
}

function localDate(text) {
  const date = new Date(text);
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

const caption = (page, id) => page.textContent(`#${id} .btn-text`);
const progress = (page, id) =>
  page.$eval(`#${id}`, (button) => button.style.getPropertyValue('--progress'));
const isHidden = (page, selector) =>
  page.$eval(selector, (element) => element.classList.contains('hidden'));

async function chooseArchive(page, path) {
  await page.click('#restore-file-display');
  await answerFileDialog(page, path);
  await page.waitForFunction(() => {
    const text = document.getElementById('info-os').textContent;
    return text !== '读取中...' && text !== '-';
  });
}

// A run that would remove extensions asks first, naming how many and which; yes goes on.
async function confirmRemoval(page, version, names) {
  const question = await answerAsk(page, true);
  assert.ok(question.startsWith(`本次恢复将移除 SketchUp ${version} 中现有的 ${names.length} 个插件`),
            question);
  assert.ok(question.includes(names.join('、')), question);
}

async function waitForRestoreEnd(page, id = 'start-restore-btn') {
  await page.waitForFunction((buttonId) => {
    const button = document.getElementById(buttonId);
    return button.classList.contains('success') || !button.disabled &&
           button.querySelector('.btn-text').textContent === '开始恢复环境';
  }, id, { timeout: 20000 });
}

// The state of one part on the restore panel: value text, item opacity, switch and its opacity.
const partState = (page, itemId, valueId, switchId) => page.evaluate(([i, v, s]) => {
  const toggle = document.getElementById(s);
  return {
    text: document.getElementById(v).textContent,
    itemOpacity: document.getElementById(i).style.opacity,
    checked: toggle.checked,
    disabled: toggle.disabled,
    switchOpacity: toggle.closest('.toggle-switch').style.opacity,
  };
}, [itemId, valueId, switchId]);

const INCLUDED = (text) => ({ text, itemOpacity: '1', checked: true, disabled: false,
                              switchOpacity: '1' });
const LEFT_OUT = { text: '未包含', itemOpacity: '0.4', checked: false, disabled: true,
                   switchOpacity: '0.4' };

describe('restore panel', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let app;
  let work;
  const archives = {};
  let fakeSketchUp = null;

  before(async () => {
    fixture = createSketchUpFixture({
      versions: {
        '2024': SOURCE,
        '2023': targetWith('old_2023.rb'),
        '2022': targetWith('old_2022.rb'),
        '2021': targetWith('old_2021.rb'),
        '2020': targetWith('old_2020.rb'),
        '2019': targetWith('old_2019.rb'),
      },
    });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-restore-'));
    archives.full = makeArchive(fixture, join(work, 'full.tarn'), { desc: MARKUP_DESCRIPTION });
    archives.noShortcuts = makeArchive(fixture, join(work, 'no-shortcuts.tarn'),
                                       { shortcuts: false, desc: '' });
    archives.legacy = makeLegacyArchive(work, {
      manager_version: '3.2.1', sketchup_version: '2021',
      created_at: '2023-06-01T23:30:00-05:00', includes_shortcuts: false,
    });
    archives.noPluginsCounted = makeArchive(fixture, join(work, 'zero-count.tarn'),
                                            { pluginsCount: 0 });
    archives.broken = join(work, 'broken.tarn');
    writeFileSync(archives.broken, 'this is not a ZIP archive');
    app = await openPage({ fixture });
    await app.page.click('#panel-home .menu-item >> text=进行环境恢复');
  });
  after(async () => {
    if (fakeSketchUp && fakeSketchUp.exitCode === null) fakeSketchUp.kill('SIGKILL');
    await app?.close();
    fixture?.remove();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a target version alone does not enable the start button; an archive is needed too',
       async () => {
    const { page } = app;
    await chooseTarget(page, '2023');
    assert.equal(await page.textContent('#restore-su-text'), 'SketchUp 2023');
    assert.equal(await page.isDisabled('#start-restore-btn'), true);
    assert.equal(await isHidden(page, '#backup-info-card'), true);
  });

  test('a "v1" archive: legacy description, only the parts it can hold', async () => {
    const { page } = app;
    await chooseArchive(page, archives.legacy);
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    assert.equal(await page.textContent('#restore-file-text'), archives.legacy);
    assert.equal(await page.getAttribute('#restore-file-text', 'title'), archives.legacy);
    assert.equal(await page.textContent('#info-os'), '松禾集 3.2.1');
    assert.equal(await page.textContent('#info-version'), 'SketchUp 2021');
    assert.equal(await page.textContent('#info-time'), localDate('2023-06-01T23:30:00-05:00'));
    assert.equal(await page.textContent('#info-desc'),
                 '松禾集旧版备份文件，将使用兼容模式恢复，需要网络连接支持。');
    assert.deepEqual(await partState(page, 'info-item-plugins', 'info-plugins-count',
                                     'restore-plugins'), INCLUDED('包含'));
    assert.deepEqual(await partState(page, 'info-item-shortcuts', 'info-shortcuts-count',
                                     'restore-shortcuts'), LEFT_OUT);
    assert.deepEqual(await partState(page, 'info-item-env', 'info-env-count', 'restore-env'),
                     LEFT_OUT);
  });

  test('a "v2" archive without shortcuts dims that part; a full one brings it back',
       async () => {
    const { page } = app;
    await chooseArchive(page, archives.noShortcuts);
    assert.equal(await page.textContent('#info-os'), 'dezoza 0.5.6');
    assert.equal(await page.textContent('#info-version'), 'SketchUp 2024');
    assert.equal(await page.textContent('#info-desc'), '无备注说明');
    assert.deepEqual(await partState(page, 'info-item-plugins', 'info-plugins-count',
                                     'restore-plugins'), INCLUDED('2 个第三方插件'));
    assert.deepEqual(await partState(page, 'info-item-shortcuts', 'info-shortcuts-count',
                                     'restore-shortcuts'), LEFT_OUT);
    assert.deepEqual(await partState(page, 'info-item-env', 'info-env-count', 'restore-env'),
                     INCLUDED('系统设置 + 2 个模板/样式'));
    // A disabled switch does not toggle when its label is clicked.
    await page.click('label:has(#restore-shortcuts)', { force: true });
    assert.equal(await page.isChecked('#restore-shortcuts'), false);

    await chooseArchive(page, archives.full);
    assert.deepEqual(await partState(page, 'info-item-shortcuts', 'info-shortcuts-count',
                                     'restore-shortcuts'), INCLUDED('3 个系统快捷键'));
  });

  test('a description holding markup shows as literal text', async () => {
    const { page } = app;
    assert.equal(await page.textContent('#info-desc'), MARKUP_DESCRIPTION);
    assert.equal(await page.$$eval('#info-desc *', (nodes) => nodes.length), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.match(await page.textContent('#info-time'), /^\d{4}-\d{2}-\d{2}$/);
  });

  test('an unreadable archive reports the error in the description and stays chosen',
       async () => {
    const { page } = app;
    await chooseArchive(page, archives.broken);
    assert.equal(await page.textContent('#info-os'), '❌ 解析失败');
    const error = await page.textContent('#info-desc');
    assert.ok(error.length > 0 && error !== '正在解析档案配置...', error);
    assert.equal(await page.textContent('#restore-file-text'), archives.broken);
    // The switches keep the states the previous archive left.
    assert.equal(await page.isChecked('#restore-shortcuts'), true);
  });

  test('a plugin count of 0 reads "0" here (the quick panel reads "?")', async () => {
    const { page } = app;
    await chooseArchive(page, archives.noPluginsCounted);
    assert.deepEqual(await partState(page, 'info-item-plugins', 'info-plugins-count',
                                     'restore-plugins'), INCLUDED('0 个第三方插件'));
    assert.deepEqual(await partState(page, 'info-item-shortcuts', 'info-shortcuts-count',
                                     'restore-shortcuts'), INCLUDED('3 个系统快捷键'));
  });

  test('a run that would remove extensions asks first; "no" leaves everything as it was',
       async () => {
    const { page } = app;
    await chooseArchive(page, archives.full);
    await chooseTarget(page, '2023');
    await page.click('label:has(#restore-auto-backup)');
    await page.click('#start-restore-btn');
    assert.equal(await answerAsk(page, false), '本次恢复将移除 SketchUp 2023 中现有的 1 个插件' +
                 '（备份中没有它们）：\nold_2023.rb\n\n确定继续恢复吗？');
    await waitForBridgeIdle(page);
    // Not even the safety backup's save dialog came up.
    assert.equal(await page.locator('#tarn-dialog').count(), 0);
    assert.equal(await caption(page, 'start-restore-btn'), '开始恢复环境');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    assert.ok(existsSync(join(fixture.roaming('2023'), 'Plugins', 'old_2023.rb')));
    assert.ok(!existsSync(join(fixture.roaming('2023'), 'Plugins', 'my_tool.rb')));
    await page.click('label:has(#restore-auto-backup)');
  });

  test('a restore without a safety backup deploys the archive onto the target', async () => {
    const { page } = app;
    await chooseArchive(page, archives.full);
    await chooseTarget(page, '2023');
    await page.click('#start-restore-btn');
    await confirmRemoval(page, '2023', ['old_2023.rb']);
    await waitForRestoreEnd(page);
    assert.equal(await caption(page, 'start-restore-btn'), '✅ 恢复成功！启动 SketchUp 查看');
    assert.equal(await progress(page, 'start-restore-btn'), '100%');
    assert.equal(await page.isDisabled('#start-restore-btn'), true);

    const target = fixture.roaming('2023');
    assert.equal(readFileSync(join(target, 'Plugins', 'my_tool.rb'), 'utf8'), 'puts "my tool"\n');
    assert.ok(existsSync(join(target, 'Plugins', 'my_tool', 'main.rb')));
    assert.ok(!existsSync(join(target, 'Plugins', 'old_2023.rb')));
    assert.ok(existsSync(join(target, 'Templates', 'Studio.skp')));
    assert.ok(existsSync(join(target, 'Styles', 'Ink.style')));

    // Done until a part switch changes.
    await page.click('label:has(#restore-env)');
    assert.equal(await caption(page, 'start-restore-btn'), '开始恢复环境');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    await page.click('label:has(#restore-env)');
  });

  test('a restore with a safety backup saves the target first, never compressed', async () => {
    const { page } = app;
    await page.click('#menu-btn');
    await page.click('#dropdown-menu >> text=⚙️ 设置');
    if (!(await page.isChecked('#setting-compression'))) {
      await page.click('label:has(#setting-compression)');
    }
    await page.click('#settings-modal .close-modal');

    await chooseTarget(page, '2022');
    await page.click('label:has(#restore-auto-backup)');
    await page.click('#start-restore-btn');
    await confirmRemoval(page, '2022', ['old_2022.rb']);
    await page.waitForSelector('#tarn-dialog[data-mode="save"]');
    assert.equal(await page.textContent('#tarn-dialog-title'), '选择原有环境的安全备份位置');
    assert.equal(await page.inputValue('#tarn-dialog-path'),
                 `AutoBackup_BeforeRestore_SU2022_${dateStamp()}.tarn`);
    const safety = join(work, 'safety 2022.tarn');
    await answerFileDialog(page, safety);
    await waitForRestoreEnd(page);
    assert.equal(await caption(page, 'start-restore-btn'), '✅ 恢复成功！启动 SketchUp 查看');

    const entries = archiveEntries(safety);
    assert.equal(entries.get('Plugins/old_2022.rb'), 'Stored');
    assert.ok([...entries.values()].every((method) => method === 'Stored'));
    const manifest = JSON.parse(execFileSync('unzip', ['-p', safety, 'manifest.json'],
                                             { encoding: 'utf8' }));
    assert.equal(manifest.description, '执行恢复操作前自动生成的安全备份');
    assert.equal(manifest.su_version, '2022');

    const target = fixture.roaming('2022');
    assert.ok(existsSync(join(target, 'Plugins', 'my_tool.rb')));
    assert.ok(!existsSync(join(target, 'Plugins', 'old_2022.rb')));
  });

  test('a cancelled safety-backup dialog and a failed safety backup restore nothing',
       async () => {
    const { page } = app;
    await chooseTarget(page, '2021'); // the safety backup switch is still on
    await page.click('#start-restore-btn');
    await confirmRemoval(page, '2021', ['old_2021.rb']);
    await answerFileDialog(page, null);
    assert.equal(await caption(page, 'start-restore-btn'), '开始恢复环境');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);

    await page.click('#start-restore-btn');
    await confirmRemoval(page, '2021', ['old_2021.rb']);
    await answerFileDialog(page, join(work, 'no such folder', 'safety.tarn'));
    const message = await dismissMessage(page);
    assert.match(message, /^环境备份失败，为保护您的数据，恢复流程已终止。\n\n错误: \S/);
    assert.equal(await caption(page, 'start-restore-btn'), '开始恢复环境');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    const target = fixture.roaming('2021');

    // Inside the Plugins folder the restore replaces, the safety backup would be deleted with
    // it: refused before it is written.
    await page.click('#start-restore-btn');
    await confirmRemoval(page, '2021', ['old_2021.rb']);
    const inside = join(target, 'Plugins', 'safety.tarn');
    await answerFileDialog(page, inside);
    assert.equal(await dismissMessage(page),
                 '环境备份失败，为保护您的数据，恢复流程已终止。\n\n错误: ' +
                 `安全备份不能保存在还原时会被替换的文件夹 ${join(target, 'Plugins')} 中，` +
                 '否则会随旧文件夹一起被删除。请另选位置，未做任何更改');
    assert.equal(await caption(page, 'start-restore-btn'), '开始恢复环境');
    assert.ok(!existsSync(inside));
    assert.ok(existsSync(join(target, 'Plugins', 'old_2021.rb')));
    assert.ok(!existsSync(join(target, 'Plugins', 'my_tool.rb')));
    await page.click('label:has(#restore-auto-backup)');
  });

  test('what changes while a run is under way does not redirect its deployment', async () => {
    const { page } = app;
    await chooseTarget(page, '2020');
    await page.click('label:has(#restore-auto-backup)');
    await page.click('#start-restore-btn');
    await confirmRemoval(page, '2020', ['old_2020.rb']);
    await page.waitForSelector('#tarn-dialog[data-mode="save"]');
    // While the run waits for the safety backup, another target and fewer parts are chosen
    // (clicked in the page itself: the file dialog lies over it).
    await page.evaluate(() => {
      document.getElementById('restore-su-display').click();
      [...document.querySelectorAll('#restore-su-dropdown .menu-item')]
        .find((entry) => entry.textContent === 'SketchUp 2019').click();
      document.getElementById('restore-env').click();
    });
    assert.equal(await page.textContent('#restore-su-text'), 'SketchUp 2019');
    const safety = join(work, 'safety 2020.tarn');
    await answerFileDialog(page, safety);
    await page.waitForSelector('#start-restore-btn.success', { timeout: 20000 });

    // The safety backup covered 2020, so 2020 (with every part) is what was deployed.
    const manifest = JSON.parse(execFileSync('unzip', ['-p', safety, 'manifest.json'],
                                             { encoding: 'utf8' }));
    assert.equal(manifest.su_version, '2020');
    assert.ok(existsSync(join(fixture.roaming('2020'), 'Plugins', 'my_tool.rb')));
    assert.ok(existsSync(join(fixture.roaming('2020'), 'Templates', 'Studio.skp')));
    assert.ok(existsSync(join(fixture.roaming('2019'), 'Plugins', 'old_2019.rb')));
    assert.ok(!existsSync(join(fixture.roaming('2019'), 'Plugins', 'my_tool.rb')));

    await page.click('label:has(#restore-auto-backup)');
    await page.click('label:has(#restore-env)');
  });

  test('a double click on the start button deploys once', async () => {
    const { page } = app;
    await chooseTarget(page, '2019');
    await page.evaluate(() => {
      window.__deployCalls = 0;
      const invoke = window.tarn.invoke;
      window.tarn.invoke = (command, args) => {
        if (command === 'run_restore') window.__deployCalls += 1;
        return invoke(command, args);
      };
    });
    await page.dblclick('#start-restore-btn');
    await confirmRemoval(page, '2019', ['old_2019.rb']);
    await page.waitForSelector('#start-restore-btn.success', { timeout: 20000 });
    // Whatever the second click started has run its course by then.
    await waitForBridgeIdle(page);
    assert.equal(await page.evaluate(() => window.__deployCalls), 1);
    assert.ok(existsSync(join(fixture.roaming('2019'), 'Plugins', 'my_tool.rb')));
  });

  test('with SketchUp running the dialog stops the restore; "强制结束进程" ends it and goes on',
       async () => {
    const { page } = app;
    const fakeFolder = mkdtempSync(join(tmpdir(), 'tarn-ui-su-'));
    const fakeBinary = join(fakeFolder, 'SketchUp.exe');
    copyFileSync('/bin/sleep', fakeBinary);
    execFileSync('chmod', ['+x', fakeBinary]);
    fakeSketchUp = spawn(fakeBinary, ['300'], { stdio: 'ignore' });
    const ended = new Promise((resolve) => fakeSketchUp.on('exit', (code, signal) => resolve(signal)));
    try {
      await chooseTarget(page, '2021');
      await page.click('#start-restore-btn');
      await confirmRemoval(page, '2021', ['old_2021.rb']);
      await page.waitForSelector('#su-running-modal:not(.hidden)');
      assert.equal(await caption(page, 'start-restore-btn'), '开始恢复环境');
      assert.equal(await page.isDisabled('#start-restore-btn'), false);

      // "已关闭 继续恢复" looks again; SketchUp is still there, so the dialog stays.
      await page.click('#su-running-modal >> text=已关闭 继续恢复');
      await page.waitForFunction(() => document.querySelector('#start-restore-btn .btn-text')
                                          .textContent === '开始恢复环境');
      assert.equal(await isHidden(page, '#su-running-modal'), false);

      // "✕" ends the attempt and leaves the button usable.
      await page.click('#su-running-close');
      assert.equal(await isHidden(page, '#su-running-modal'), true);
      assert.equal(await page.isDisabled('#start-restore-btn'), false);
      assert.equal(fakeSketchUp.exitCode, null);

      await page.click('#start-restore-btn');
      await confirmRemoval(page, '2021', ['old_2021.rb']);
      await page.waitForSelector('#su-running-modal:not(.hidden)');
      await page.click('#su-running-modal >> text=强制结束进程');
      // Asked to close first: a copy of sleep ends on SIGTERM, and so is not forced.
      assert.equal(await ended, 'SIGTERM');
      // About a second after ending it, the check runs again and the deployment starts.
      await page.waitForSelector('#start-restore-btn.success', { timeout: 20000 });
      assert.equal(await isHidden(page, '#su-running-modal'), true);
      assert.equal(await caption(page, 'start-restore-btn'), '✅ 恢复成功！启动 SketchUp 查看');
      assert.ok(existsSync(join(fixture.roaming('2021'), 'Plugins', 'my_tool.rb')));
    } finally {
      if (fakeSketchUp.exitCode === null) fakeSketchUp.kill('SIGKILL');
      rmSync(fakeFolder, { recursive: true, force: true });
    }
  });

  test('a success that comes with a note shows the note as well as the caption', async () => {
    const { page } = app;
    await chooseArchive(page, archives.full);
    await chooseTarget(page, '2021');
    const stale = join(fixture.roaming('2021'), 'Plugins', 'stale.rb');
    writeFileSync(stale, '# replaced by the restore\n');
    // The backend adds the note when an old folder cannot be deleted, which a test cannot
    // bring about for real when it runs as root; so the answer gets it on its way.
    const note = '（旧的 Plugins 文件夹未能完全删除，仍在 /x/Plugins_tarnbak_temp；下次还原时会再次清理）';
    await page.evaluate((added) => {
      const invoke = window.tarn.invoke;
      window.tarn.invoke = (command, args) => invoke(command, args).then(
        (answer) => (command === 'run_restore'
          ? { ...answer, message: answer.message + added, notes_text: added }
          : answer));
    }, note);
    await page.click('#start-restore-btn');
    await confirmRemoval(page, '2021', ['stale.rb']);
    assert.equal(await dismissMessage(page), '环境部署完毕' + note);
    await waitForRestoreEnd(page);
    assert.equal(await caption(page, 'start-restore-btn'), '✅ 恢复成功！启动 SketchUp 查看');
    assert.ok(!existsSync(stale));
    assert.ok(existsSync(join(fixture.roaming('2021'), 'Plugins', 'my_tool.rb')));
    assert.deepEqual(app.pageErrors, []);
  });

  test('a SketchUp ended by force is told of with the success, before any note', async () => {
    const { page } = app;
    await chooseArchive(page, archives.full);
    await chooseTarget(page, '2021');
    writeFileSync(join(fixture.roaming('2021'), 'Plugins', 'stale.rb'), '# replaced\n');
    // A SketchUp that will not close is ended only after the program has waited a minute for
    // it; so the answer says so on its way, as the program words it.
    const forced = 'SketchUp 未响应关闭请求，已被强制结束，其中未保存的更改可能已丢失';
    const note = '（旧的 Plugins 文件夹未能完全删除）';
    await page.evaluate(([endMessage, added]) => {
      const invoke = window.tarn.invoke;
      window.__invokeBeforeForced = invoke;
      window.tarn.invoke = (command, args) => invoke(command, args).then(
        (answer) => (command === 'run_restore'
          ? { ...answer, end_forced: true, end_message: endMessage,
              message: `环境部署完毕${added}`, notes_text: added }
          : answer));
    }, [forced, note]);
    try {
      await page.click('#start-restore-btn');
      await confirmRemoval(page, '2021', ['stale.rb']);
      assert.equal(await dismissMessage(page), `${forced}\n\n环境部署完毕${note}`);
      await waitForRestoreEnd(page);
      assert.equal(await caption(page, 'start-restore-btn'), '✅ 恢复成功！启动 SketchUp 查看');
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await page.evaluate(() => { window.tarn.invoke = window.__invokeBeforeForced; });
    }
  });

  test('a failed deployment shows the error in a message box and gives the button back',
       async () => {
    const { page } = app;
    const doomed = join(work, 'doomed.tarn');
    copyFileSync(archives.full, doomed);
    await chooseArchive(page, doomed);
    unlinkSync(doomed);
    await chooseTarget(page, '2023');
    await page.click('#start-restore-btn');
    const message = await dismissMessage(page);
    assert.match(message, /^部署过程中发生错误，已自动触发安全回滚。\n\n详情: \S/);
    await waitForRestoreEnd(page);
    assert.equal(await caption(page, 'start-restore-btn'), '开始恢复环境');
    assert.equal(await progress(page, 'start-restore-btn'), '0%');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    assert.deepEqual(app.pageErrors, []);
  });
});

describe('quick restore', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let work;
  before(() => {
    fixture = createSketchUpFixture({
      versions: { '2023': SOURCE, '2024': targetWith('old_2024.rb'),
                  '2022': { ...targetWith('old_2022.rb'), templates: { 'Mine.skp': 'mine' } } },
    });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-quick-'));
  });
  after(() => {
    fixture?.remove();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('"--restore <archive> 2024" opens the compact panel and restores onto 2024',
       async (t) => {
    // A zero plugin count with plugins present reads "?" here.
    const archive = makeArchive(fixture, join(work, 'from 2023.tarn'),
                                { version: '2023', pluginsCount: 0 });
    const app = await openPage({ fixture, args: ['--restore', archive, '2024'],
                                 viewport: { width: 720, height: 580 } });
    t.after(() => app.close());
    const { page } = app;
    await page.waitForSelector('#panel-quick-restore.active');
    assert.deepEqual((await windowOperations(page)).filter((e) => e.op === 'window.setSize'),
                     [{ op: 'window.setSize', width: 720, height: 580 }]);
    assert.equal(await page.locator('#panel-quick-restore .nav-back').count(), 0);
    assert.equal(await page.textContent('#qr-file'), archive);
    assert.equal(await page.textContent('#qr-version'), 'SU 2024');
    assert.equal(await page.textContent('#qr-info-os'), 'Tallpine 0.5.6');
    assert.match(await page.textContent('#qr-info-time'), /^\d{4}-\d{2}-\d{2}$/);
    assert.equal(await page.textContent('#qr-info-plugins-count'), '? 个');
    assert.equal(await page.textContent('#qr-info-shortcuts-count'), '3 个');
    assert.equal(await page.textContent('#qr-info-env-count'), '参数设置 + 2 个项目');
    assert.equal(await page.isDisabled('#qr-start-btn'), false);

    await page.click('#qr-start-btn');
    await confirmRemoval(page, '2024', ['old_2024.rb']);
    await waitForRestoreEnd(page, 'qr-start-btn');
    assert.equal(await caption(page, 'qr-start-btn'), '✅ 恢复成功！启动 SketchUp 查看');
    const target = fixture.roaming('2024');
    assert.ok(existsSync(join(target, 'Plugins', 'my_tool.rb')));
    assert.ok(!existsSync(join(target, 'Plugins', 'old_2024.rb')));
    assert.ok(existsSync(join(target, 'Templates', 'Studio.skp')));
    assert.deepEqual(app.pageErrors, []);
  });

  test('the quick panel offers to undo a restore with a safety backup, and undoes it',
       async (t) => {
    const archive = makeArchive(fixture, join(work, 'from 2023 for 2022.tarn'),
                                { version: '2023' });
    const app = await openPage({ fixture, args: ['--restore', archive, '2022'],
                                 viewport: { width: 720, height: 580 } });
    t.after(() => app.close());
    const { page } = app;
    await page.waitForSelector('#panel-quick-restore.active');
    const folders = ['Plugins', 'Templates', 'Styles'];
    const trees = () => folders.map((name) => fileTree(join(fixture.roaming('2022'), name)));
    const untouched = trees();
    assert.equal(await page.isVisible('#qr-undo-box'), false);

    await page.click('label:has(#qr-auto-backup)');
    await page.click('#qr-start-btn');
    await confirmRemoval(page, '2022', ['old_2022.rb']);
    const safety = join(work, 'safety 2022.tarn');
    await answerFileDialog(page, safety);
    await page.waitForSelector('#qr-start-btn.success', { timeout: 20000 });
    assert.notDeepEqual(trees(), untouched);
    assert.equal(await page.textContent('#qr-safety-path'), `恢复前的环境已备份至: ${safety}`);
    // The offer fits the compact window.
    const bottom = await page.$eval('#qr-undo-box', (box) => box.getBoundingClientRect().bottom);
    assert.ok(bottom <= 580, String(bottom));

    await page.click('#qr-undo-btn');
    assert.equal(await dismissMessage(page), '已撤销本次恢复，环境已恢复到恢复前的状态。');
    await waitForBridgeIdle(page);
    assert.deepEqual(trees(), untouched);
    assert.equal(await page.isVisible('#qr-undo-box'), false);
    assert.equal(await caption(page, 'qr-start-btn'), '开始恢复环境');
    assert.equal(await page.isDisabled('#qr-start-btn'), false);
    assert.deepEqual(app.pageErrors, []);
  });

  test('a "v1" archive on the quick panel: compatibility mode, date as written', async (t) => {
    const legacy = makeLegacyArchive(work, {
      manager_version: '3.2.1', created_at: '2023-06-01T23:30:00-05:00',
      includes_shortcuts: true,
    });
    const app = await openPage({ fixture, args: ['--other', '--restore', legacy, '2024', 'x'] });
    t.after(() => app.close());
    const { page } = app;
    await page.waitForSelector('#panel-quick-restore.active');
    assert.equal(await page.textContent('#qr-info-os'), '兼容模式 (v1)');
    assert.equal(await page.textContent('#qr-info-time'), '2023-06-01');
    assert.equal(await page.textContent('#qr-info-plugins-count'), '包含');
    assert.equal(await page.textContent('#qr-info-shortcuts-count'), '包含');
    assert.equal(await page.textContent('#qr-info-env-count'), '未包含');
    assert.equal(await page.isDisabled('#qr-shortcuts'), false);
    assert.equal(await page.isChecked('#qr-env'), false);
    assert.equal(await page.isDisabled('#qr-env'), true);
  });

  // How opening a .tarn file starts the program: the archive is chosen, the version is not.
  for (const { name, file, exists, infoOs, form } of [
    { name: 'a readable archive is described', file: 'from 2023 alone.tarn', exists: true,
      infoOs: 'dezoza 0.5.6', form: (archive) => ['--restore', archive] },
    { name: 'a missing archive shows why it cannot be read', file: 'missing.tarn', exists: false,
      infoOs: '❌ 解析失败', form: (archive) => ['--restore', archive] },
    { name: 'the path alone, as the file manager opens it', file: 'opened.tarn', exists: true,
      infoOs: 'dezoza 0.5.6', form: (archive) => [archive] },
  ]) {
    test(`an archive given alone opens the restore panel on it: ${name}`, async (t) => {
      const archive = join(work, file);
      if (exists) makeArchive(fixture, archive, { version: '2023' });
      const app = await openPage({ fixture, args: form(archive) });
      t.after(() => app.close());
      const { page } = app;
      await page.waitForSelector('#panel-restore.active');
      await page.waitForFunction(() => {
        const text = document.getElementById('info-os').textContent;
        return text !== '读取中...' && text !== '-';
      });
      await waitForBridgeIdle(page);
      assert.equal(await page.textContent('#restore-file-text'), archive);
      assert.equal(await page.textContent('#info-os'), infoOs);
      assert.equal(await page.$eval('#panel-quick-restore', (p) => p.classList.contains('active')),
                   false);
      assert.deepEqual((await windowOperations(page)).filter((e) => e.op === 'window.setSize'),
                       []);
      // The user picks the version; only then may the restore start.
      assert.equal(await page.isDisabled('#start-restore-btn'), true);
      if (exists) {
        await chooseTarget(page, '2024');
        assert.equal(await page.isDisabled('#start-restore-btn'), false);
      }
      assert.deepEqual(app.pageErrors, []);
    });
  }
});

// Preference files as the program writes them (keys in byte order, two-space indent, no final
// newline), holding every section a backup carries: a merge that puts back what was there then
// writes the same bytes. A file in another layout comes back equal in content only, and a
// section a restore added where there was none stays after undoing it.
const programJson = (value) => JSON.stringify(sortedKeys(value), null, 2);
function sortedKeys(value) {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortedKeys(value[key])]));
}

// Records the button's fill, caption and detail line at every change, from now on.
function recordRun(page, buttonId, detailId) {
  return page.evaluate(([b, d]) => {
    const button = document.getElementById(b);
    const detail = document.getElementById(d);
    window.__runRecord = [];
    const note = () => window.__runRecord.push({
      fill: button.style.getPropertyValue('--progress'),
      caption: button.querySelector('.btn-text').textContent,
      detail: detail.textContent,
    });
    const observer = new MutationObserver(note);
    const all = { attributes: true, childList: true, characterData: true, subtree: true };
    observer.observe(button, all);
    observer.observe(detail, all);
  }, [buttonId, detailId]);
}

const runRecord = (page) => page.evaluate(() => window.__runRecord);

// The fill of a run as percentages: from 0, never down, through values in between, to 100.
// A restore advances file by file: with big files on a slow build (the sanitizers) its fill may
// go from 0 to 100 in one step, so only a backup's is required to show a value between.
function assertRisingFill(fills, { between = true } = {}) {
  const values = fills.filter((fill) => fill !== '').map((fill) => Number.parseFloat(fill));
  assert.ok(values.length >= 3, JSON.stringify(fills));
  assert.equal(values[0], 0);
  assert.equal(values.at(-1), 100);
  for (let i = 1; i < values.length; i += 1) {
    assert.ok(values[i] >= values[i - 1], `fill went down: ${JSON.stringify(values)}`);
  }
  if (between) assert.ok(values.some((v) => v > 0 && v < 100), JSON.stringify(values));
}

describe('a large environment: real progress, then undo', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let app;
  let work;
  let archive;
  let targetBefore;
  const targetTrees = () => ({ roaming: fileTree(fixture.roaming('2023')),
                               local: fileTree(fixture.local('2023')) });

  before(async () => {
    // About 160 MB that does not compress, so that each run takes a few seconds.
    const data = {};
    for (let i = 0; i < 160; i += 1) {
      data[`big_tool/data_${String(i).padStart(3, '0')}.bin`] = randomBytes(1 << 20);
    }
    fixture = createSketchUpFixture({
      versions: {
        '2024': {
          plugins: { 'big_tool.rb': '# loads big_tool/\n', ...data },
          templates: { 'Studio.skp': 'template' },
          styles: { 'Ink.style': 'style' },
          sharedPreferences: {
            'Windows Only': { Settings: { Num_Shortcuts: 1, Shortcut_0: 'Ctrl+K' } },
            'Shared for All Computers': { Preferences: { Units: 'mm' } },
          },
          privatePreferences: {
            'This Computer Only': {
              Extensions: { big_tool: 1 },
              Preferences: { DefaultTemplate24: 'C:/Templates/Studio.skp' },
            },
          },
        },
        '2023': {
          plugins: { 'old.rb': '# old\n', 'keep/a.rb': '# kept folder\n' },
          templates: { 'Mine.skp': 'mine' },
          styles: { 'Old.style': 'old style' },
        },
      },
    });
    const target = fixture.roaming('2023');
    writeFileSync(join(target, 'SharedPreferences.json'), programJson({
      'Windows Only': { Settings: { Num_Shortcuts: 1, Shortcut_0: 'Alt+Q' }, Other: 5 },
      'Shared for All Computers': { Preferences: { Units: 'in' } },
      Elsewhere: 'kept',
    }));
    writeFileSync(join(fixture.local('2023'), 'PrivatePreferences.json'), programJson({
      'This Computer Only': {
        Extensions: { old: 1 },
        Preferences: { DefaultTemplate23: `${target}/Templates/Mine.skp`, Other: true },
        'File Locations': { Models: 'C:/Models' },
      },
    }));
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-large-'));
    app = await openPage({ fixture, timeoutMs: 60000 });
  });
  after(() => closeAll({ app, fixture, work }));

  test('a backup\'s fill follows the bytes written, from 0 to 100', async () => {
    const { page } = app;
    await page.click('#panel-home .menu-item >> text=创建环境备份');
    await page.click('#su-version-display');
    await page.click('#su-version-dropdown >> text=SketchUp 2024');
    await page.waitForFunction(() =>
      document.getElementById('val-size').textContent.startsWith('约'));
    await recordRun(page, 'start-backup-btn', 'backup-progress-detail');
    await page.click('#start-backup-btn');
    archive = join(work, 'large.tarn');
    await answerFileDialog(page, archive);
    await page.waitForSelector('#start-backup-btn.success');
    const record = await runRecord(page);
    assertRisingFill(record.map((entry) => entry.fill));
    assert.ok(record.some((entry) => entry.detail.startsWith('插件 · big_tool/')),
              JSON.stringify(record));
    assert.equal(await page.textContent('#backup-progress-detail'), '');
  });

  test('a restore\'s fill follows the deployment; its safety backup shows none', async () => {
    const { page } = app;
    await page.click('#panel-backup .nav-back');
    await page.click('#panel-home .menu-item >> text=进行环境恢复');
    await chooseArchive(page, archive);
    await chooseTarget(page, '2023');
    await page.click('label:has(#restore-auto-backup)');
    targetBefore = targetTrees();
    await recordRun(page, 'start-restore-btn', 'restore-progress-detail');
    await page.click('#start-restore-btn');
    await confirmRemoval(page, '2023', ['keep', 'old.rb']);
    const safety = join(work, 'safety.tarn');
    await answerFileDialog(page, safety);
    await page.waitForSelector('#start-restore-btn.success', { timeout: 120000 });

    const record = await runRecord(page);
    const safetyStage = record.filter((entry) => entry.caption === '正在备份当前环境...');
    assert.ok(safetyStage.length > 0);
    assert.ok(safetyStage.every((entry) => entry.fill === ''), JSON.stringify(safetyStage));
    const deployment = record.filter((entry) => entry.fill !== '');
    assertRisingFill(deployment.map((entry) => entry.fill), { between: false });
    // Events come in batches; the files of one part may all be written within one of them, so
    // only the part is sure to be seen.
    assert.ok(deployment.some((entry) => entry.caption === '正在安全解压并部署环境...' &&
                                         entry.detail.startsWith('插件')),
              JSON.stringify(deployment));
    assert.equal(await page.textContent('#restore-progress-detail'), '');
    assert.equal(fileTree(join(fixture.roaming('2023'), 'Plugins'))['big_tool/data_159.bin'],
                 fileTree(join(fixture.roaming('2024'), 'Plugins'))['big_tool/data_159.bin']);

    // The safety backup is offered back, with where it lies.
    assert.equal(await page.isVisible('#restore-undo-btn'), true);
    assert.equal(await page.textContent('#restore-safety-path'), `恢复前的环境已备份至: ${safety}`);
    assert.equal(await page.getAttribute('#restore-safety-path .highlight', 'title'),
                 '点击在文件夹中显示');
  });

  test('undo brings the target back byte for byte, then the offer goes', async () => {
    const { page } = app;
    assert.notDeepEqual(targetTrees(), targetBefore);
    await page.click('#restore-undo-btn');
    assert.equal(await dismissMessage(page), '已撤销本次恢复，环境已恢复到恢复前的状态。');
    await waitForBridgeIdle(page);
    assert.deepEqual(targetTrees(), targetBefore);
    assert.equal(await page.isVisible('#restore-undo-box'), false);
    assert.equal(await caption(page, 'start-restore-btn'), '开始恢复环境');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    assert.deepEqual(app.pageErrors, []);
  });
});

describe('a migration from another installed version', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let app;
  let work;
  const folders = ['Plugins', 'Templates', 'Styles'];
  const trees = (version) => folders.map((name) => fileTree(join(fixture.roaming(version), name)));

  before(async () => {
    fixture = createSketchUpFixture({
      versions: { '2023': SOURCE, '2024': targetWith('old_2024.rb'),
                  '2022': targetWith('old_2022.rb') },
    });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-migrate-'));
    app = await openPage({ fixture });
    const { page } = app;
    await page.click('#panel-home .menu-item >> text=进行环境恢复');
    await page.click('#restore-source-switch >> text=从已安装的版本');
  });
  after(() => closeAll({ app, fixture, work }));

  async function chooseSource(page, version) {
    await page.click('#restore-source-display');
    await page.click(`#restore-source-dropdown >> text=SketchUp ${version}`);
  }

  test('reads the source, backs up the target, deploys, and offers the way back', async () => {
    const { page } = app;
    await chooseTarget(page, '2024');
    await chooseSource(page, '2023');
    await page.click('label:has(#restore-auto-backup)');
    const before = trees('2024');
    await recordRun(page, 'start-restore-btn', 'restore-progress-detail');
    await page.click('#start-restore-btn');
    assert.equal(await answerAsk(page, true), '本次迁移将移除 SketchUp 2024 中现有的 1 个插件' +
                 '（SketchUp 2023 中没有它们）：\nold_2024.rb\n\n确定继续迁移吗？');
    await page.waitForSelector('#tarn-dialog[data-mode="save"]');
    assert.equal(await page.inputValue('#tarn-dialog-path'),
                 `AutoBackup_BeforeMigration_SU2024_${dateStamp()}.tarn`);
    const safety = join(work, 'before migration.tarn');
    await answerFileDialog(page, safety);
    await page.waitForSelector('#start-restore-btn.success', { timeout: 20000 });

    // The source is read first; the steps after it may come in one batch of events, and show
    // only as the last of them.
    const captions = (await runRecord(page)).map((entry) => entry.caption)
      .filter((text, i, all) => text !== all[i - 1] && text !== '开始迁移环境');
    assert.equal(captions[0], '正在读取 SketchUp 2023...', JSON.stringify(captions));
    assert.equal(captions.at(-1), '✅ 迁移成功！启动 SketchUp 查看');
    assert.equal(await progress(page, 'start-restore-btn'), '100%');

    // The target holds the source's folders, and nothing of its own.
    assert.deepEqual(trees('2024'), trees('2023'));
    assert.ok(!existsSync(join(fixture.roaming('2024'), 'Plugins', 'old_2024.rb')));
    const shared = JSON.parse(readFileSync(join(fixture.roaming('2024'),
                                                'SharedPreferences.json'), 'utf8'));
    assert.equal(shared['Windows Only'].Settings.Num_Shortcuts, 3);
    assert.equal(JSON.parse(execFileSync('unzip', ['-p', safety, 'manifest.json'],
                                         { encoding: 'utf8' })).su_version, '2024');

    assert.equal(await page.textContent('#restore-undo-btn'), '撤销本次迁移');
    assert.equal(await page.textContent('#restore-safety-path'), `迁移前的环境已备份至: ${safety}`);
    await page.click('#restore-undo-btn');
    assert.equal(await dismissMessage(page), '已撤销本次迁移，环境已恢复到迁移前的状态。');
    await waitForBridgeIdle(page);
    assert.deepEqual(trees('2024'), before);
    assert.equal(await page.isVisible('#restore-undo-box'), false);
    assert.equal(await caption(page, 'start-restore-btn'), '开始迁移环境');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    await page.click('label:has(#restore-auto-backup)');
    assert.deepEqual(app.pageErrors, []);
  });

  test('with SketchUp running the dialog stops the migration; ending it goes on', async () => {
    const { page } = app;
    const fakeFolder = mkdtempSync(join(tmpdir(), 'tarn-ui-su-'));
    const fakeBinary = join(fakeFolder, 'SketchUp.exe');
    copyFileSync('/bin/sleep', fakeBinary);
    execFileSync('chmod', ['+x', fakeBinary]);
    const sketchUp = spawn(fakeBinary, ['300'], { stdio: 'ignore' });
    const ended = new Promise((resolve) => sketchUp.on('exit', (code, signal) => resolve(signal)));
    try {
      await chooseTarget(page, '2022');
      await chooseSource(page, '2023');
      await page.click('#start-restore-btn');
      await answerAsk(page, true);
      await page.waitForSelector('#su-running-modal:not(.hidden)');
      assert.equal(await caption(page, 'start-restore-btn'), '开始迁移环境');
      assert.ok(existsSync(join(fixture.roaming('2022'), 'Plugins', 'old_2022.rb')));

      await page.click('#su-running-modal >> text=强制结束进程');
      assert.equal(await ended, 'SIGTERM');
      await page.waitForSelector('#start-restore-btn.success', { timeout: 20000 });
      assert.equal(await isHidden(page, '#su-running-modal'), true);
      assert.deepEqual(trees('2022'), trees('2023'));
      assert.deepEqual(app.pageErrors, []);
    } finally {
      if (sketchUp.exitCode === null) sketchUp.kill('SIGKILL');
      rmSync(fakeFolder, { recursive: true, force: true });
    }
  });
});

describe('a restore from the kept history', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let app;
  let work;
  let history;
  const kept = {};
  const tool = () => join(fixture.roaming('2023'), 'Plugins', 'tool.rb');

  // A backup into the history, as a scheduled run writes them.
  const keptBackup = (version, desc) => {
    const answer = JSON.parse(execFileSync(tarnBinary(), ['invoke', 'create_kept_backup',
      JSON.stringify({
        suVersion: version, backupPlugins: true, backupShortcuts: true, backupEnv: true, desc,
        outputPath: join(history, `SU${version}_${Object.keys(kept).length}.tarn`),
        creatorVersion: '0.5.6', useCompression: false, keep: 0,
      })], { env: { ...process.env, ...fixture.env }, encoding: 'utf8' }));
    return answer.path;
  };

  before(async () => {
    fixture = createSketchUpFixture({
      versions: { '2023': { plugins: { 'tool.rb': '# first\n' } }, '2024': SOURCE },
    });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-history-'));
    history = join(work, '历史 备份');
    execFileSync('mkdir', ['-p', history]);
    kept.older = keptBackup('2023', '升级插件前');
    writeFileSync(tool(), '# second\n');
    kept.newer = keptBackup('2023', '');
    kept.otherVersion = keptBackup('2024', '另一个版本');
    writeFileSync(join(history, 'notes.txt'), 'not a backup');
    app = await openPage({ fixture });
    await app.page.click('#panel-home .menu-item >> text=进行环境恢复');
  });
  after(() => closeAll({ app, fixture, work }));

  const entries = (page) => page.$$eval('#history-list .history-entry', (items) =>
    items.map((item) => [item.querySelector('.history-time').textContent,
                         item.querySelector('.history-size').textContent,
                         item.querySelector('.history-desc').textContent, item.title]));
  const listNote = (page) => page.textContent('#history-list .history-note');

  async function openHistory(page) {
    await page.click('#history-btn');
    await page.waitForSelector('#history-dropdown:not(.hidden)');
  }

  // Everything the panel shows of the archive chosen, and what it lets the user start.
  const panelState = (page) => page.evaluate(() => {
    const ids = ['restore-file-text', 'info-os', 'info-version', 'info-time',
                 'info-plugins-count', 'info-shortcuts-count', 'info-env-count', 'info-desc',
                 'info-verify', 'info-ext-toggle'];
    const toggles = ['restore-plugins', 'restore-shortcuts', 'restore-env'];
    return {
      texts: Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent])),
      title: document.getElementById('restore-file-text').title,
      verified: document.getElementById('info-verify').dataset.state,
      switches: toggles.map((id) => [document.getElementById(id).checked,
                                     document.getElementById(id).disabled]),
      start: document.getElementById('start-restore-btn').disabled,
      preview: document.getElementById('preview-restore-btn').disabled,
    };
  });
  const checked = (page) => page.waitForFunction(() =>
    document.getElementById('info-verify').dataset.state !== 'verifying');

  test('without a target or a schedule the list asks first; then it lists newest first',
       async () => {
    const { page } = app;
    await openHistory(page);
    assert.equal(await listNote(page), '请先选择要恢复至的 SketchUp 版本');
    await page.click('#history-btn');
    await chooseTarget(page, '2023');

    await page.click('#history-btn');
    await page.waitForSelector('#tarn-dialog[data-mode="folder"]');
    assert.equal(await page.textContent('#tarn-dialog-title'), '选择 SketchUp 2023 的历史备份文件夹');
    await answerFileDialog(page, history);
    await page.waitForSelector('#history-list .history-entry');
    const listed = await entries(page);
    assert.deepEqual(listed.map(([, , desc, path]) => [desc, path]),
                     [['无备注说明', kept.newer], ['升级插件前', kept.older]]);
    for (const [time, size] of listed) {
      assert.match(time, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
      assert.match(size, /^\d+ KB$/);
    }
    assert.equal(await page.textContent('#history-folder'), history);

    // The list drops over the cards below it, within the window.
    const box = await page.$eval('#history-dropdown', (list) => list.getBoundingClientRect().bottom);
    assert.ok(box <= 685, String(box));

    // Another folder, once: its own answer, then back.
    for (const [folder, note] of [
      [work, '该文件夹中没有 SketchUp 2023 的备份'],
      [join(work, 'missing'), `读取失败：无法读取备份文件夹 ${join(work, 'missing')}: `],
    ]) {
      await page.click('#history-change-folder');
      await answerFileDialog(page, folder);
      await page.waitForFunction((text) => document.querySelector('#history-list .history-note')
        ?.textContent.startsWith(text), note);
    }
    await page.click('#history-change-folder');
    await answerFileDialog(page, history);
    await page.waitForSelector('#history-list .history-entry');
    await page.click('#history-btn');
    assert.equal(await page.isVisible('#history-dropdown'), false);
  });

  test('an entry fills the panel as the file dialog does, and restores onto the target',
       async () => {
    const { page } = app;
    // The folder picked stays the version's for as long as the page is open.
    await openHistory(page);
    await page.waitForSelector('#history-list .history-entry');
    assert.equal(await page.locator('#tarn-dialog').count(), 0);
    await page.click(`#history-list .history-entry[title="${kept.older}"]`);
    assert.equal(await page.isVisible('#history-dropdown'), false);
    await checked(page);
    const fromHistory = await panelState(page);

    await chooseArchive(page, kept.newer);
    await checked(page);
    assert.notDeepEqual(await panelState(page), fromHistory);
    await chooseArchive(page, kept.older);
    await checked(page);
    assert.deepEqual(await panelState(page), fromHistory);
    assert.equal(fromHistory.texts['restore-file-text'], kept.older);
    assert.equal(fromHistory.texts['info-desc'], '升级插件前');
    assert.equal(fromHistory.verified, 'sound');
    assert.equal(fromHistory.start, false);
    const fits = await page.evaluate(() => {
      const content = document.querySelector('.app-content');
      return content.scrollHeight <= content.clientHeight &&
             document.getElementById('start-restore-btn').getBoundingClientRect().bottom <= 685;
    });
    assert.equal(fits, true);

    await chooseArchive(page, kept.newer);
    await checked(page);
    await openHistory(page);
    await page.click(`#history-list .history-entry[title="${kept.older}"]`);
    await checked(page);
    await page.click('#start-restore-btn');
    // No dialog comes between the click and the run here, so the button may still look idle
    // when first looked at: wait for success itself (a failure shows in the caption below).
    await page.waitForSelector('#start-restore-btn.success', { timeout: 20000 }).catch(() => {});
    assert.equal(await caption(page, 'start-restore-btn'), '✅ 恢复成功！启动 SketchUp 查看');
    assert.equal(readFileSync(tool(), 'utf8'), '# first\n');
    assert.deepEqual(app.pageErrors, []);
  });
});
