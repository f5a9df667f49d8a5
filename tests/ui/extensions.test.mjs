// Extensions as users know them, on the page against `tarn serve`: the chosen version's list
// on the backup panel, the chosen archive's on the restore panel, and the preview's changed
// extensions with the compatibility of those an archive from another version brings.
// Nothing here deploys.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  chooseArchive, chooseTarget, closeAll, createSketchUpFixture, openPage, skipWithoutChromium,
  tarnBinary, waitForBridgeIdle,
} from './lib/harness.mjs';

// A loader that registers an extension; version and creator only when given.
const loader = (name, folder, { version, creator } = {}) => [
  `ext = SketchupExtension.new('${name}', '${folder}/main')`,
  ...(version ? [`ext.version = '${version}'`] : []),
  ...(creator ? [`ext.creator = '${creator}'`] : []),
  'Sketchup.register_extension(ext, true)',
  '',
].join('\n');

const MARKUP_NAME = '<img src=x onerror="window.__injected=1">Bold & Co';

const SKETCHUP_2023 = {
  plugins: {
    'stair_tools.rb': loader('Stair Tools', 'stair_tools', { version: '1.2', creator: 'Tallpine' }),
    // Removed in Ruby 3.2, the Ruby of SketchUp 2024.
    'stair_tools/main.rb': 'path = "x"\nFile.exists?(path)\n',
    'bold.rb': loader(MARKUP_NAME, 'bold'),
    'plain_tool.rb': '# registers nothing: known by its stem\n',
    'readme.txt': 'belongs to no extension',
    'su_sandbox.rb': '# SketchUp ships this one\n',
  },
};

const SKETCHUP_2024 = {
  plugins: {
    'stair_tools.rb': loader('Stair Tools', 'stair_tools', { version: '1.0', creator: 'Tallpine' }),
    'stair_tools/main.rb': '# the older one\n',
    'gone_tool.rb': '# only here\n',
  },
};

// Enough extensions that their list has to scroll.
const MANY = Object.fromEntries(Array.from({ length: 30 }, (_, i) => {
  const stem = `tool_${String(i).padStart(2, '0')}`;
  return [`${stem}.rb`, loader(`Tool ${i}`, stem, { version: `${i}.0`, creator: 'Many Hands' })];
}));

const VERSIONS = {
  '2024': SKETCHUP_2024,
  '2023': SKETCHUP_2023,
  '2022': { plugins: MANY },
  '2021': { plugins: { 'su_sandbox.rb': '# SketchUp ships this one\n' } },
};

// The 2023 rows, in the backend's order, as the user reads them.
const ROWS_2023 = [
  [MARKUP_NAME, '', ''],
  ['plain_tool', '', ''],
  ['Stair Tools', '1.2', 'Tallpine'],
];

function makeArchive(fixture, path, version, { plugins = true } = {}) {
  execFileSync(tarnBinary(), ['invoke', 'create_backup', JSON.stringify({
    suVersion: version, backupPlugins: plugins, backupShortcuts: true, backupEnv: true,
    desc: '', outputPath: path, creatorVersion: '0.5.6', useCompression: false,
    pluginsCount: 0, shortcutsCount: 0, envCount: 0,
  })], { env: { ...process.env, ...fixture.env } });
  return path;
}

// A list's rows as [name, version, creator], or its quiet line alone as [text].
const listRows = (page, id) => page.$eval(`#${id}`, (list) => [...list.children].map((item) =>
  (item.classList.contains('ext-note')
    ? [item.textContent]
    : [...item.children].map((cell) => cell.textContent))));

const isHidden = (page, id) =>
  page.$eval(`#${id}`, (element) => element.classList.contains('hidden'));

async function chooseBackupVersion(page, version) {
  await page.click('#su-version-display');
  await page.click(`#su-version-dropdown >> text=SketchUp ${version}`);
}

describe('extensions on the backup and restore panels', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let app;
  let work;
  const archives = {};

  before(async () => {
    fixture = createSketchUpFixture({ versions: VERSIONS });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-ext-'));
    archives.from2023 = makeArchive(fixture, join(work, 'from 2023.tarn'), '2023');
    archives.noPlugins = makeArchive(fixture, join(work, 'no plugins.tarn'), '2023',
                                     { plugins: false });
    app = await openPage({ fixture });
    await app.page.click('#panel-home .menu-item >> text=创建环境备份');
  });
  after(() => closeAll({ app, fixture, work }));

  for (const { version, rows } of [
    // Unknown versions and creators are blank, never "null"; files no extension claims are one
    // line; SketchUp's own extensions are left out.
    { version: '2023', rows: [...ROWS_2023, ['其他文件', '', '1 个文件']] },
    { version: '2021', rows: [['未发现第三方扩展']] },
  ]) {
    test(`the backup panel lists SketchUp ${version}'s extensions`, async () => {
      const { page } = app;
      await chooseBackupVersion(page, version);
      await waitForBridgeIdle(page);
      assert.equal(await isHidden(page, 'backup-ext-list'), false);
      assert.deepEqual(await listRows(page, 'backup-ext-list'), rows);
      assert.equal(await page.$$eval('#backup-ext-list .ext-name *', (nodes) => nodes.length), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
    });
  }

  test('a long list scrolls in its own box and the panel still fits the window', async () => {
    const { page } = app;
    await chooseBackupVersion(page, '2022');
    await waitForBridgeIdle(page);
    const rows = await listRows(page, 'backup-ext-list');
    assert.equal(rows.length, 30);
    assert.deepEqual(rows[0], ['Tool 0', '0.0', 'Many Hands']);
    const layout = await page.evaluate(() => {
      const list = document.getElementById('backup-ext-list');
      const content = document.querySelector('.app-content');
      return {
        listScrolls: list.scrollHeight > list.clientHeight,
        contentScrolls: content.scrollHeight > content.clientHeight,
        buttonBottom: document.getElementById('start-backup-btn').getBoundingClientRect().bottom,
      };
    });
    assert.equal(layout.listScrolls, true);
    assert.equal(layout.contentScrolls, false, JSON.stringify(layout));
    assert.ok(layout.buttonBottom <= 685, JSON.stringify(layout));
  });

  test('late answers for the version left behind do not replace the chosen one\'s',
       async () => {
    const { page } = app;
    // 2022's list and counts are held back until 2023 has been chosen and shown.
    await page.evaluate(() => {
      const invoke = window.tarn.invoke;
      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      window.__releaseList = release;
      window.tarn.invoke = (command, args) => {
        const answer = invoke(command, args);
        if (args?.suVersion !== '2022') return answer;
        return gate.then(() => answer);
      };
    });
    await chooseBackupVersion(page, '2022');
    assert.deepEqual(await listRows(page, 'backup-ext-list'), [['读取中...']]);
    await chooseBackupVersion(page, '2023');
    await page.waitForFunction(() =>
      document.getElementById('backup-ext-list').textContent.includes('Stair Tools') &&
      document.getElementById('val-size').textContent.startsWith('约'));
    const plugins2023 = await page.textContent('#val-plugins');
    await page.evaluate(() => window.__releaseList());
    await waitForBridgeIdle(page);
    assert.deepEqual((await listRows(page, 'backup-ext-list')).slice(0, 3), ROWS_2023);
    assert.equal(await page.textContent('#val-plugins'), plugins2023);
    assert.notEqual(plugins2023, '30 个第三方插件');
    await page.reload();
    await page.click('#panel-home .menu-item >> text=创建环境备份');
  });

  test('the list goes with the plugins switch', async () => {
    const { page } = app;
    await chooseBackupVersion(page, '2023');
    await waitForBridgeIdle(page);
    await page.click('label:has(#backup-plugins)');
    assert.equal(await isHidden(page, 'backup-ext-list'), true);
    await page.click('label:has(#backup-plugins)');
    assert.equal(await isHidden(page, 'backup-ext-list'), false);
    assert.equal((await listRows(page, 'backup-ext-list')).length, 4);
  });

  test('the restore panel lists the chosen archive\'s extensions, only when it holds plugins',
       async () => {
    const { page } = app;
    await page.click('#panel-backup .nav-back');
    await page.click('#panel-home .menu-item >> text=进行环境恢复');
    await chooseArchive(page, archives.from2023);
    assert.equal(await isHidden(page, 'info-ext-list'), false);
    assert.deepEqual(await listRows(page, 'info-ext-list'), ROWS_2023);
    assert.equal(await page.evaluate(() => window.__injected), undefined);

    await chooseArchive(page, archives.noPlugins);
    assert.equal(await isHidden(page, 'info-ext-list'), true);
    await chooseArchive(page, archives.from2023);
    assert.equal(await isHidden(page, 'info-ext-list'), false);
    assert.deepEqual(app.pageErrors, []);
  });
});

// The preview's extensions part and compatibility part, as the page shows them.
const previewExtensions = (page) => page.evaluate(() => {
  const texts = (nodes) => [...nodes].map((node) => node.textContent);
  const groups = (parent) => Object.fromEntries([...parent.querySelectorAll(':scope > .preview-group')]
    .map((group) => [group.querySelector('.preview-group-title').firstChild.textContent,
                     texts(group.querySelectorAll('li'))]));
  const plugins = document.getElementById('preview-plugins');
  const files = plugins.querySelector('.preview-files');
  const check = document.getElementById('preview-compatibility');
  return {
    extensions: groups(plugins),
    files: files && { open: files.open, groups: groups(files) },
    compatibility: check && {
      warn: check.classList.contains('warn'),
      lines: texts(check.querySelectorAll('.preview-line')),
      items: [...check.querySelectorAll('.compat-item')].map((item) => ({
        verdict: item.dataset.verdict,
        head: texts(item.querySelectorAll('.compat-head > span')),
        reasons: texts(item.querySelectorAll('.compat-reasons li')),
      })),
    },
    order: [...document.getElementById('preview-body').children].map((section) => section.id),
  };
});

describe('the preview names extensions and their compatibility', { skip: skipWithoutChromium() },
         () => {
  let fixture;
  let app;
  let work;
  let archive;

  before(async () => {
    fixture = createSketchUpFixture({ versions: VERSIONS });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-ext-preview-'));
    archive = makeArchive(fixture, join(work, 'from 2023.tarn'), '2023');
    app = await openPage({ fixture });
    await app.page.click('#panel-home .menu-item >> text=进行环境恢复');
    await chooseArchive(app.page, archive);
  });
  after(() => closeAll({ app, fixture, work }));

  async function preview(page, version) {
    await chooseTarget(page, version);
    await page.click('#preview-restore-btn');
    await page.waitForSelector('#preview-modal:not(.hidden) #preview-env');
    return previewExtensions(page);
  }

  test('onto another version: changed extensions lead, the check follows with its verdicts',
       async () => {
    const { page } = app;
    const shown = await preview(page, '2024');
    assert.deepEqual(shown.extensions, {
      新增: [MARKUP_NAME, 'plain_tool'],
      替换: ['Stair Tools 1.0 → 1.2'],
      移除: ['gone_tool'],
    });
    // The files stay within reach, folded.
    assert.deepEqual(shown.files, {
      open: false,
      groups: {
        新增: ['bold.rb', 'plain_tool.rb', 'readme.txt'],
        替换: ['stair_tools', 'stair_tools.rb'],
        移除: ['gone_tool.rb'],
      },
    });
    assert.deepEqual(shown.order, ['preview-plugins', 'preview-compatibility', 'preview-shortcuts',
                                   'preview-env']);
    assert.deepEqual(shown.compatibility, {
      warn: true,
      lines: ['从 SketchUp 2023（Ruby 2.7）到 2024（Ruby 3.2）', '1 个扩展可能不兼容',
              '检查结果仅供参考，不会阻止恢复。'],
      items: [
        // What may not work comes first, whatever the backend's order.
        { verdict: 'maybe_incompatible', head: ['Stair Tools', '1.2', '可能不兼容'],
          reasons: ['stair_tools/main.rb 第 2 行使用了 Ruby 3.2 已移除的 File.exists?'] },
        { verdict: 'compatible', head: [MARKUP_NAME, '兼容'], reasons: [] },
        { verdict: 'compatible', head: ['plain_tool', '兼容'], reasons: [] },
      ],
    });
    // The maybe-incompatible one stands out from the compatible ones.
    const colours = await page.$$eval('#preview-compatibility .compat-name',
                                      (names) => names.map((name) => getComputedStyle(name).color));
    assert.equal(colours[0], 'rgb(255, 77, 79)');
    assert.notEqual(colours[1], colours[0]);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await page.click('#preview-modal .close-modal');
    // Advice only: the restore can still be started.
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
  });

  test('onto its own version there is no check', async () => {
    const { page } = app;
    const shown = await preview(page, '2023');
    assert.equal(shown.compatibility, null);
    assert.deepEqual(shown.extensions,
                     { 新增: [], 替换: [MARKUP_NAME, 'plain_tool', 'Stair Tools 1.2'], 移除: [] });
    await page.click('#preview-modal .close-modal');
    assert.deepEqual(app.pageErrors, []);
  });
});
