// What the restore panel finds out before anything is restored: whether the chosen archive reads
// to the end (the start button stays disabled until it does), and what a restore would change
// (the "预览变更" dialog). Nothing here deploys.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  answerFileDialog, chooseArchive, chooseTarget, claimManifestCounts, closeAll,
  createSketchUpFixture, fileTree, invokeInPage, openPage, skipWithoutChromium, tarnBinary,
  waitForBridgeIdle,
} from './lib/harness.mjs';

const MANY_TOOLS = Object.fromEntries(Array.from({ length: 30 }, (_, i) =>
  [`tool_${String(i).padStart(2, '0')}.rb`, `# tool ${i}\n`]));

const SOURCE = {
  plugins: {
    'my_tool.rb': 'puts "my tool"\n',
    'my_tool/main.rb': '# the tool itself\n',
    'shared.rb': '# the newer shared tool\n',
    ...MANY_TOOLS,
  },
  templates: { 'Studio.skp': 'template', 'Mine.skp': 'same name, other bytes' },
  styles: { 'Ink.style': 'style' },
  sharedPreferences: {
    'Windows Only': { Settings: { Num_Shortcuts: 3 } },
    'Shared for All Computers': { Preferences: { Units: 'mm', Precision: 2, Grid: true } },
  },
  privatePreferences: {
    'This Computer Only': { Preferences: { DefaultTemplate24: 'C:/Templates/Studio.skp' } },
  },
};

const TARGET = {
  plugins: {
    'old.rb': '# only here\n',
    'shared.rb': '# the older shared tool\n',
    // SketchUp's own extension is left out of every list.
    'su_sandbox.rb': '# shipped with SketchUp\n',
  },
  templates: { 'Mine.skp': 'mine', 'Old.skp': 'old' },
  styles: { 'Old.style': 'old style' },
  // Units differ, Grid is new, Precision stays: two settings change.
  sharedPreferences: { 'Shared for All Computers': { Preferences: { Units: 'in', Precision: 2 } } },
};

// A plugin count given makes the manifest claim it, whatever the archive holds.
function makeArchive(fixture, path, pluginsCount) {
  execFileSync(tarnBinary(), ['invoke', 'create_backup', JSON.stringify({
    suVersion: '2024', backupPlugins: true, backupShortcuts: true, backupEnv: true, desc: '说明',
    outputPath: path, creatorVersion: '0.5.6', useCompression: false, pluginsCount: 0,
    shortcutsCount: 0, envCount: 0,
  })], { env: { ...process.env, ...fixture.env } });
  if (pluginsCount !== undefined) claimManifestCounts(path, { plugins_count: pluginsCount });
  return path;
}

// A copy of an uncompressed archive with one byte changed inside the data of each named file:
// the entries still list and open, but no longer match their checksums.
function damagedCopy(archive, path, contents) {
  const bytes = readFileSync(archive);
  for (const content of contents) {
    const at = bytes.indexOf(Buffer.from(content));
    assert.ok(at >= 0, content);
    bytes[at] ^= 0x01;
  }
  writeFileSync(path, bytes);
  return path;
}

const verifyLine = (page) => page.$eval('#info-verify', (line) => ({
  state: line.dataset.state,
  text: line.textContent,
}));

describe('the archive check on choice', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let app;
  let work;
  const archives = {};

  before(async () => {
    fixture = createSketchUpFixture({ versions: { '2024': SOURCE, '2023': TARGET } });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-check-'));
    archives.sound = makeArchive(fixture, join(work, 'sound.tarn'));
    archives.oneBad = damagedCopy(archives.sound, join(work, 'one bad.tarn'),
                                  ['puts "my tool"']);
    archives.twoBad = damagedCopy(archives.sound, join(work, 'two bad.tarn'),
                                  ['puts "my tool"', '# the tool itself']);
    // Its recorded count is behind what it holds, as when a plugin arrives during a backup.
    archives.staleCount = makeArchive(fixture, join(work, 'stale count.tarn'), 31);
    archives.notZip = join(work, 'not a zip.tarn');
    writeFileSync(archives.notZip, 'this is not a ZIP archive');
    app = await openPage({ fixture });
    await app.page.click('#panel-home .menu-item >> text=进行环境恢复');
  });
  after(() => closeAll({ app, fixture, work }));

  for (const { name, archive, damaged, described } of [
    { name: 'one damaged entry', archive: 'oneBad', damaged: ['Plugins/my_tool.rb'],
      described: true },
    { name: 'two damaged entries', archive: 'twoBad',
      damaged: ['Plugins/my_tool.rb', 'Plugins/my_tool/main.rb'], described: true },
    { name: 'a file that is no ZIP archive', archive: 'notZip', damaged: null, described: false },
  ]) {
    test(`an archive is refused on choice: ${name}`, async () => {
      const { page } = app;
      const path = archives[archive];
      await chooseArchive(page, path);
      const line = await verifyLine(page);
      assert.equal(line.state, 'damaged');
      const verdict = await invokeInPage(page, 'verify_backup', { filePath: path });
      if (damaged === null) {
        assert.equal(verdict.ok, false);
        assert.ok(line.text.startsWith('❌ 无法校验备份文件，无法用于恢复：'), line.text);
        assert.ok(line.text.endsWith(verdict.error), line.text);
      } else {
        assert.deepEqual(verdict.value.problems.map((p) => p.entry).sort(), damaged);
        const first = verdict.value.problems[0];
        assert.ok(line.text.includes(`${first.entry}：${first.reason}`), line.text);
        assert.equal(line.text.includes(`共 ${damaged.length} 处问题`), damaged.length > 1,
                     line.text);
      }
      // The description stays what the archive says of itself, or why it cannot be read.
      const info = await invokeInPage(page, 'read_backup_info', { filePath: path });
      assert.equal(info.ok, described);
      assert.equal(await page.textContent('#info-desc'), described ? '说明' : info.error);
      assert.equal(await page.isDisabled('#start-restore-btn'), true);
      // Choosing a version does not enable it either.
      await chooseTarget(page, '2023');
      assert.equal(await page.isDisabled('#start-restore-btn'), true);

      // Another, sound archive clears the refusal.
      await chooseArchive(page, archives.sound);
      assert.deepEqual(await verifyLine(page), { state: 'sound', text: '✓ 备份完整，校验通过' });
      assert.equal(await page.isDisabled('#start-restore-btn'), false);
    });
  }

  test('an archive whose recorded counts are off is still accepted, with a note', async () => {
    const { page } = app;
    await chooseArchive(page, archives.staleCount);
    assert.deepEqual(await verifyLine(page), {
      state: 'sound',
      text: '✓ 备份完整，校验通过（清单记录的数量与实际内容不符，详情中的数量仅供参考）',
    });
    await chooseTarget(page, '2023');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
  });

  test('the check of an earlier choice that answers late is ignored', async () => {
    const { page } = app;
    // The damaged archive's check is held back until the sound one has been chosen and checked.
    await page.evaluate((held) => {
      const invoke = window.tarn.invoke;
      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      window.__releaseCheck = release;
      window.tarn.invoke = (command, args) => {
        const answer = invoke(command, args);
        if (command !== 'verify_backup' || args.filePath !== held) return answer;
        return gate.then(() => answer);
      };
    }, archives.twoBad);
    await page.click('#restore-file-display');
    await answerFileDialog(page, archives.twoBad);
    await page.waitForFunction(() => document.getElementById('info-verify').dataset.state ===
                                     'verifying');
    assert.equal(await page.isDisabled('#start-restore-btn'), true);
    await chooseArchive(page, archives.sound);
    assert.equal(await page.isDisabled('#start-restore-btn'), false);

    await page.evaluate(() => window.__releaseCheck());
    await waitForBridgeIdle(page);
    assert.deepEqual(await verifyLine(page), { state: 'sound', text: '✓ 备份完整，校验通过' });
    assert.equal(await page.textContent('#restore-file-text'), archives.sound);
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    assert.deepEqual(app.pageErrors, []);
  });
});

// The dialog's content, part by part, as the page shows it; the plugins part's file-level
// lists, folded under its extensions, apart as `files`.
const previewShown = (page) => page.evaluate(() => {
  const groups = (parent) => Object.fromEntries(
    [...parent.querySelectorAll(':scope > .preview-group')].map((group) => [
      group.querySelector('.preview-group-title').firstChild.textContent,
      [...group.querySelectorAll('li')].map((item) => item.textContent),
    ]));
  const part = (id) => {
    const section = document.getElementById(id);
    const files = section.querySelector('.preview-files');
    return {
      skipped: section.classList.contains('skipped'),
      groups: groups(section),
      ...(files ? { files: groups(files) } : {}),
      lines: [...section.querySelectorAll('.preview-line')].map((line) => line.textContent),
    };
  };
  return { plugins: part('preview-plugins'), shortcuts: part('preview-shortcuts'),
           env: part('preview-env') };
});

describe('the preview of a restore', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let app;
  let work;
  let archive;

  before(async () => {
    fixture = createSketchUpFixture({ versions: { '2024': SOURCE, '2023': TARGET } });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-preview-'));
    archive = makeArchive(fixture, join(work, 'from 2024.tarn'));
    app = await openPage({ fixture });
    await app.page.click('#panel-home .menu-item >> text=进行环境恢复');
  });
  after(() => closeAll({ app, fixture, work }));

  test('the action waits for both an archive and a version', async () => {
    const { page } = app;
    assert.equal(await page.isDisabled('#preview-restore-btn'), true);
    await chooseTarget(page, '2023');
    assert.equal(await page.isDisabled('#preview-restore-btn'), true);
    await chooseArchive(page, archive);
    assert.equal(await page.isDisabled('#preview-restore-btn'), false);
  });

  test('the dialog lists each part\'s changes and changes nothing', async () => {
    const { page } = app;
    const untouched = { roaming: fileTree(fixture.roaming('2023')),
                        local: fileTree(fixture.local('2023')) };
    await page.click('#preview-restore-btn');
    await page.waitForSelector('#preview-modal:not(.hidden) #preview-env');
    assert.equal(await page.textContent('#preview-target'), '恢复至 SketchUp 2023');
    assert.deepEqual(await previewShown(page), {
      plugins: {
        skipped: false,
        groups: {
          新增: ['my_tool', ...Object.keys(MANY_TOOLS).map((name) => name.replace(/\.rb$/, ''))],
          替换: ['shared'],
          移除: ['old'],
        },
        files: {
          新增: ['my_tool', 'my_tool.rb', ...Object.keys(MANY_TOOLS)],
          替换: ['shared.rb'],
          移除: ['old.rb'],
        },
        lines: [],
      },
      shortcuts: {
        skipped: false,
        groups: {},
        lines: ['将变更 1 个快捷键'],
      },
      env: {
        skipped: false,
        groups: {
          新增模板: ['Studio.skp'],
          移除模板: ['Old.skp'],
          新增样式: ['Ink.style'],
          移除样式: ['Old.style'],
        },
        lines: ['将变更 2 项设置', '默认模板将设为 Studio.skp'],
      },
    });
    // The long list scrolls inside a dialog that stays in the window.
    assert.ok(await page.$eval('#preview-plugins [data-kind="added"] .preview-list',
                               (list) => list.scrollHeight > list.clientHeight));
    const box = await page.$eval('#preview-modal .modal-content',
                                 (content) => content.getBoundingClientRect().toJSON());
    assert.ok(box.top >= 0 && box.bottom <= 685, JSON.stringify(box));
    assert.deepEqual({ roaming: fileTree(fixture.roaming('2023')),
                       local: fileTree(fixture.local('2023')) }, untouched);
    await page.click('#preview-modal .close-modal');
  });

  test('a part switched off is named as not restored', async () => {
    const { page } = app;
    await page.click('label:has(#restore-plugins)');
    await page.click('label:has(#restore-env)');
    await page.click('#preview-restore-btn');
    await page.waitForSelector('#preview-modal:not(.hidden) #preview-env');
    const shown = await previewShown(page);
    for (const part of [shown.plugins, shown.env]) {
      assert.deepEqual(part, { skipped: true, groups: {}, lines: ['本次不恢复此项，保持原样'] });
    }
    assert.equal(shown.shortcuts.skipped, false);
    await page.click('#preview-modal .close-modal');
    await page.click('label:has(#restore-plugins)');
    await page.click('label:has(#restore-env)');
    assert.deepEqual(app.pageErrors, []);
  });
});
