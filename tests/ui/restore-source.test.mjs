// The restore panel's other source, an installed SketchUp, against `tarn serve`: the offer made
// at start when a new SketchUp appears beside an older one with extensions, the preview of a
// migration, and the panel (either source) within the window with its extensions folded.
// Nothing here deploys: migrations that write live in restore.test.mjs, with the other runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  answerFileDialog, chooseTarget, closeAll, createSketchUpFixture, openPage, skipWithoutChromium,
  tarnBinary, waitForBridgeIdle,
} from './lib/harness.mjs';

// A plugin that registers nothing is known by its stem: an extension all the same.
const WITH_TOOL = { plugins: { 'tool.rb': '# a tool\n' } };
// SketchUp installs this one itself; it makes no version an upgraded one.
const SHIPPED_ONLY = { plugins: { 'su_sandbox.rb': '# SketchUp ships this one\n' } };

const offerText = (to, from) =>
  `检测到新安装的 SketchUp ${to}，是否从 SketchUp ${from} 迁移插件与设置？`;

const offerShown = (page) =>
  page.$eval('#migration-offer-modal', (modal) => !modal.classList.contains('hidden'));

// Waits until the page has asked everything it asks at start, offer included, and answers the
// offer's text, or null when none is shown.
async function offerAfterStart(page) {
  await waitForBridgeIdle(page);
  return (await offerShown(page)) ? page.textContent('#migration-offer-text') : null;
}

// A version put beside the others after the page first started, as an installer would.
function installVersion(fixture, version) {
  mkdirSync(join(fixture.roaming(version), 'Plugins'), { recursive: true });
  writeFileSync(join(fixture.roaming(version), 'SharedPreferences.json'), '{}');
  mkdirSync(fixture.local(version), { recursive: true });
  writeFileSync(join(fixture.local(version), 'PrivatePreferences.json'), '{}');
}

const entries = (page, id) =>
  page.$$eval(`#${id} .menu-item`, (items) => items.map((item) => item.textContent));

describe('the offer of a migration at start', { skip: skipWithoutChromium() }, () => {
  for (const { name, versions, offer } of [
    { name: 'the newest version without extensions, from the newest older one with some',
      versions: { '2025': {}, '2024': WITH_TOOL, '2023': WITH_TOOL }, offer: ['2025', '2024'] },
    { name: 'SketchUp\'s own extensions do not count as the user\'s',
      versions: { '2024': SHIPPED_ONLY, '2023': WITH_TOOL }, offer: ['2024', '2023'] },
    { name: 'a newer version with extensions is passed over for one without',
      versions: { '2025': WITH_TOOL, '2024': {}, '2023': WITH_TOOL }, offer: ['2024', '2023'] },
    { name: 'an older version without extensions is no new installation',
      versions: { '2024': WITH_TOOL, '2023': {} }, offer: null },
    { name: 'nothing to carry over: no version has extensions',
      versions: { '2024': {}, '2023': SHIPPED_ONLY }, offer: null },
  ]) {
    test(name, async (t) => {
      const app = await openPage({ versions });
      t.after(() => app.close());
      const { page } = app;
      if (offer) await page.waitForSelector('#migration-offer-modal:not(.hidden)');
      assert.equal(await offerAfterStart(page), offer && offerText(...offer));
      assert.deepEqual(app.pageErrors, []);
    });
  }

  test('an offer declined is not made again for that pair; a newer version is offered',
       async (t) => {
    const fixture = createSketchUpFixture({ versions: { '2024': {}, '2023': WITH_TOOL } });
    t.after(() => fixture.remove());
    const app = await openPage({ fixture });
    t.after(() => app.close());
    const { page } = app;
    await page.waitForSelector('#migration-offer-modal:not(.hidden)');
    await page.click('#migration-offer-no');
    assert.equal(await offerShown(page), false);
    assert.equal(await page.$eval('#panel-home', (p) => p.classList.contains('active')), true);

    // The next start, with the same browser storage, asks nothing.
    await page.reload();
    assert.equal(await offerAfterStart(page), null);

    // A still newer SketchUp is another pair, from the same source.
    installVersion(fixture, '2025');
    await page.reload();
    await page.waitForSelector('#migration-offer-modal:not(.hidden)');
    assert.equal(await page.textContent('#migration-offer-text'), offerText('2025', '2023'));
    await page.click('#migration-offer-no');
    await page.reload();
    assert.equal(await offerAfterStart(page), null);
    assert.deepEqual(app.pageErrors, []);
  });

  test('accepting opens the restore panel on the migration, both versions chosen',
       async (t) => {
    const app = await openPage({
      versions: { '2024': {}, '2023': { plugins: { 'tool.rb': '# a tool\n', 'notes.txt': 'x' } },
                  '2022': {} },
    });
    t.after(() => app.close());
    const { page } = app;
    await page.waitForSelector('#migration-offer-modal:not(.hidden)');
    await page.click('#migration-offer-yes');
    await waitForBridgeIdle(page);
    assert.equal(await offerShown(page), false);
    assert.equal(await page.$eval('#panel-restore', (p) => p.classList.contains('active')), true);
    assert.deepEqual(await page.$$eval('#restore-source-switch .segment', (buttons) =>
      buttons.map((b) => [b.textContent, b.getAttribute('aria-pressed')])),
    [['从备份文件', 'false'], ['从已安装的版本', 'true']]);
    assert.equal(await page.textContent('#restore-title'), '迁移环境');
    assert.equal(await page.isVisible('#restore-file-display'), false);
    assert.equal(await page.textContent('#restore-su-text'), 'SketchUp 2024');
    assert.equal(await page.textContent('#restore-source-text'), 'SketchUp 2023');
    assert.equal(await page.textContent('#source-plugins-count'), '1 个第三方插件');
    assert.equal(await page.textContent('#source-ext-toggle'), '查看 1 个扩展');
    assert.equal(await page.textContent('#start-restore-btn .btn-text'), '开始迁移环境');
    assert.equal(await page.isDisabled('#start-restore-btn'), false);
    // The source is never the target.
    assert.deepEqual(await entries(page, 'restore-source-dropdown'),
                     ['SketchUp 2023', 'SketchUp 2022']);

    // The source chosen as target leaves the source unchosen, and the run unstartable.
    await page.click('#restore-su-display');
    await page.click('#restore-su-dropdown >> text=SketchUp 2023');
    assert.equal(await page.textContent('#restore-source-text'), '选择源版本...');
    assert.equal(await page.isVisible('#source-info-card'), false);
    assert.equal(await page.isDisabled('#start-restore-btn'), true);
    assert.equal(await page.isDisabled('#preview-restore-btn'), true);
    assert.deepEqual(await entries(page, 'restore-source-dropdown'),
                     ['SketchUp 2024', 'SketchUp 2022']);
    assert.deepEqual(app.pageErrors, []);
  });

  test('the offer waits while another dialog is open', async (t) => {
    const app = await openPage({ versions: { '2024': {}, '2023': WITH_TOOL } });
    t.after(() => app.close());
    const { page } = app;
    // From the next start on, the page's look at the extensions waits for the test.
    await app.browser.context.addInitScript(() => {
      const fetched = window.fetch;
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      window.__releaseListing = release;
      window.fetch = (resource, options) =>
        (String(options?.body).includes('"list_extensions"')
          ? held.then(() => fetched(resource, options))
          : fetched(resource, options));
    });
    await page.reload();
    await page.click('#menu-btn');
    await page.click('#dropdown-menu >> text=⚙️ 设置');
    await page.evaluate(() => window.__releaseListing());
    assert.equal(await offerAfterStart(page), null);
    await page.click('#settings-modal .close-modal');
    await page.waitForSelector('#migration-offer-modal:not(.hidden)');
    assert.equal(await page.textContent('#migration-offer-text'), offerText('2024', '2023'));
  });
});

// A loader that registers an extension with its version.
const loader = (name, stem, version) =>
  `ext = SketchupExtension.new('${name}', '${stem}/main')\next.version = '${version}'\n` +
  'Sketchup.register_extension(ext, true)\n';

const twelveExtensions = Object.fromEntries(Array.from({ length: 12 }, (_, i) => {
  const stem = `tool_${String(i).padStart(2, '0')}`;
  return [`${stem}.rb`, loader(`Tool ${i}`, stem, `${i}.0`)];
}));

async function chooseSource(page, version) {
  await page.click('#restore-source-display');
  await page.click(`#restore-source-dropdown >> text=SketchUp ${version}`);
  await waitForBridgeIdle(page);
}

describe('the restore panel with either source', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let app;
  let work;
  let archive;

  before(async () => {
    fixture = createSketchUpFixture({
      versions: {
        '2024': {
          plugins: twelveExtensions,
          templates: { 'Studio.skp': 'template' },
          sharedPreferences: { 'Windows Only': { Settings: { Num_Shortcuts: 2 } } },
        },
        '2022': {
          plugins: {
            'stair_tools.rb': loader('Stair Tools', 'stair_tools', '1.2'),
            // Removed in Ruby 3.2, the Ruby of SketchUp 2024 and later.
            'stair_tools/main.rb': 'path = "x"\nFile.exists?(path)\n',
          },
        },
        '2023': { plugins: { 'gone_tool.rb': '# only here\n' } },
        '2025': { plugins: { 'newer_tool.rb': '# a newer one\n' } },
      },
    });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-source-'));
    archive = join(work, 'from 2024.tarn');
    execFileSync(tarnBinary(), ['invoke', 'create_backup', JSON.stringify({
      suVersion: '2024', backupPlugins: true, backupShortcuts: true, backupEnv: true,
      desc: '一段说明', outputPath: archive, creatorVersion: '0.5.6', useCompression: false,
      pluginsCount: 0, shortcutsCount: 0, envCount: 0,
    })], { env: { ...process.env, ...fixture.env } });
    app = await openPage({ fixture });
    await app.page.click('#panel-home .menu-item >> text=进行环境恢复');
  });
  after(() => closeAll({ app, fixture, work }));

  // How the panel sits in the window, and the folded list with its toggle.
  const layout = (page, list, toggle) => page.evaluate(([l, t]) => {
    const content = document.querySelector('.app-content');
    return {
      contentScrolls: content.scrollHeight > content.clientHeight,
      buttonBottom: document.getElementById('start-restore-btn').getBoundingClientRect().bottom,
      listShown: document.getElementById(l).getClientRects().length > 0,
      toggle: document.getElementById(t).textContent,
    };
  }, [list, toggle]);

  // Answers whether the list's first entry is what a click at its middle reaches.
  const entryOnTop = (page, list) => page.$eval(`#${list} .menu-item`, (entry) => {
    const box = entry.getBoundingClientRect();
    return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)
      ?.closest('.menu-item') === entry;
  });

  for (const { source, list, toggle, choose } of [
    { source: 'archive', list: 'info-ext-list', toggle: 'info-ext-toggle',
      choose: async (page) => {
        await page.click('#restore-source-switch >> text=从备份文件');
        await page.click('#restore-file-display');
        await answerFileDialog(page, archive);
        await page.waitForFunction(() =>
          document.getElementById('info-verify').dataset.state === 'sound');
      } },
    { source: 'installed', list: 'source-ext-list', toggle: 'source-ext-toggle',
      choose: async (page) => {
        await page.click('#restore-source-switch >> text=从已安装的版本');
        await chooseSource(page, '2024');
      } },
  ]) {
    test(`from the ${source} the panel fits the window, its 12 extensions folded`, async () => {
      const { page } = app;
      await chooseTarget(page, '2023');
      await choose(page);
      const folded = await layout(page, list, toggle);
      assert.equal(folded.contentScrolls, false, JSON.stringify(folded));
      assert.ok(folded.buttonBottom <= 685, JSON.stringify(folded));
      assert.equal(folded.listShown, false);
      assert.equal(folded.toggle, '查看 12 个扩展');

      await page.click(`#${toggle}`);
      const open = await layout(page, list, toggle);
      assert.equal(open.listShown, true);
      assert.equal(open.toggle, '收起');
      assert.equal(await page.$$eval(`#${list} .ext-row`, (rows) => rows.length), 12);
      await page.click(`#${toggle}`);
      assert.equal((await layout(page, list, toggle)).listShown, false);

      // The target's list opens upwards over the source's card, and is on top there.
      await page.click('#restore-su-display');
      assert.equal(await entryOnTop(page, 'restore-su-dropdown'), true);
      await page.click('#restore-su-display');
      assert.equal(await page.isDisabled('#start-restore-btn'), false);
    });
  }

  test('the source version\'s list opens over the cards below it', async () => {
    const { page } = app;
    await page.click('#restore-source-display');
    assert.equal(await entryOnTop(page, 'restore-source-dropdown'), true);
    await page.click('#restore-source-display');
  });

  test('each source keeps its own part switches', async () => {
    const { page } = app;
    // An archive without shortcuts switches that part off; the installed version has it.
    const noShortcuts = join(work, 'no shortcuts.tarn');
    execFileSync(tarnBinary(), ['invoke', 'create_backup', JSON.stringify({
      suVersion: '2024', backupPlugins: true, backupShortcuts: false, backupEnv: true,
      desc: '', outputPath: noShortcuts, creatorVersion: '0.5.6', useCompression: false,
      pluginsCount: 0, shortcutsCount: 0, envCount: 0,
    })], { env: { ...process.env, ...fixture.env } });
    const switches = () => page.$$eval('#restore-plugins, #restore-shortcuts, #restore-env',
                                       (inputs) => inputs.map((i) => [i.checked, i.disabled]));
    await page.click('#restore-source-switch >> text=从备份文件');
    await page.click('#restore-file-display');
    await answerFileDialog(page, noShortcuts);
    await page.waitForFunction(() => document.getElementById('info-verify').dataset.state ===
                                     'sound');
    assert.deepEqual(await switches(), [[true, false], [false, true], [true, false]]);

    await page.click('#restore-source-switch >> text=从已安装的版本');
    assert.deepEqual(await switches(), [[true, false], [true, false], [true, false]]);
    await page.click('label:has(#restore-env)');
    await page.click('#restore-source-switch >> text=从备份文件');
    assert.deepEqual(await switches(), [[true, false], [false, true], [true, false]]);
    assert.equal(await page.textContent('#start-restore-btn .btn-text'), '开始恢复环境');
    await page.click('#restore-source-switch >> text=从已安装的版本');
    assert.deepEqual(await switches(), [[true, false], [true, false], [false, false]]);
    await page.click('label:has(#restore-env)');
  });

  test('the preview of a migration: its versions, extensions and compatibility', async () => {
    const { page } = app;
    await page.click('#restore-source-switch >> text=从已安装的版本');
    await chooseTarget(page, '2025');
    await chooseSource(page, '2022');
    await page.click('label:has(#restore-shortcuts)');
    await page.click('#preview-restore-btn');
    await page.waitForSelector('#preview-modal:not(.hidden) #preview-env');
    const shown = await page.evaluate(() => {
      const texts = (nodes) => [...nodes].map((node) => node.textContent);
      const plugins = document.getElementById('preview-plugins');
      const group = (kind) => texts(plugins.querySelectorAll(
        `:scope > .preview-group[data-kind="${kind}"] li`));
      const check = document.getElementById('preview-compatibility');
      return {
        target: document.getElementById('preview-target').textContent,
        order: [...document.getElementById('preview-body').children].map((part) => part.id),
        added: group('added'),
        removed: group('removed'),
        lines: texts(check.querySelectorAll('.preview-line')),
        flagged: texts(check.querySelectorAll('.compat-item[data-verdict="maybe_incompatible"] ' +
                                              '.compat-name')),
        shortcutsSkipped: document.getElementById('preview-shortcuts')
          .classList.contains('skipped'),
      };
    });
    assert.deepEqual(shown, {
      target: '从 SketchUp 2022 迁移至 SketchUp 2025',
      order: ['preview-plugins', 'preview-compatibility', 'preview-shortcuts', 'preview-env'],
      added: ['Stair Tools 1.2'],
      removed: ['newer_tool'],
      lines: ['从 SketchUp 2022（Ruby 2.7）到 2025（Ruby 3.2）', '1 个扩展可能不兼容',
              '检查结果仅供参考，不会阻止恢复。'],
      flagged: ['Stair Tools'],
      shortcutsSkipped: true,
    });
    await page.click('#preview-modal .close-modal');
    await page.click('label:has(#restore-shortcuts)');
    // Nothing was written.
    assert.deepEqual(execFileSync('ls', [join(fixture.roaming('2025'), 'Plugins')],
                                  { encoding: 'utf8' }), 'newer_tool.rb\n');
    assert.deepEqual(app.pageErrors, []);
  });
});
