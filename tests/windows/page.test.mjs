// The page of the Windows program: `tarn.exe serve` under Wine, Debian's chromium driven through
// the page tests' harness. Run by page.test.sh, which makes the Wine prefix and points the
// harness at it (TARN_SERVE_LAUNCHER, TARN_FIXTURE_APPDATA, TARN_FIXTURE_LOCALAPPDATA).
//
// A backup from the page end to end: the version's inventory, parts chosen, the save dialog
// answered in the page with a Windows path, and the archive written where it said.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  answerFileDialog,
  archiveEntries,
  createSketchUpFixture,
  launchBrowser,
  skipWithoutChromium,
  startServe,
} from '../ui/lib/harness.mjs';

const driveC = join(process.env.WINEPREFIX, 'drive_c');
// A path below the prefix's drive C, as the Windows program spells it.
const windowsPath = (path) => `C:${path.slice(driveC.length).replaceAll('/', '\\')}`;

describe('the page of tarn.exe under Wine', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let server;
  let browser;
  let page;
  const outDir = join(driveC, 'backups');
  before(async () => {
    fixture = createSketchUpFixture({
      versions: {
        '2024': {
          plugins: {
            'my_tool.rb': 'puts "my tool"\r\n',
            '工具/main.rb': '# 主文件\n',
            'su_sandbox.rb': '# SketchUp ships this one\n',
          },
          templates: { '办公室.skp': 'template' },
          sharedPreferences: { 'Windows Only': { Settings: { Num_Shortcuts: 3 } } },
        },
      },
    });
    mkdirSync(outDir, { recursive: true });
    // Wine's first start of a program in the prefix is slow on a busy machine.
    server = await startServe({ fixture, timeoutMs: 120000 });
    browser = await launchBrowser();
    page = browser.context.pages()[0] || (await browser.context.newPage());
    page.setDefaultTimeout(60000);
    await page.goto(server.url);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    fixture?.remove();
  });

  test('a backup with the chosen parts is written where the dialog said', async () => {
    await page.click('#panel-home .menu-item >> text=创建环境备份');
    await page.click('#su-version-display');
    await page.click('#su-version-dropdown >> text=SketchUp 2024');
    await page.waitForFunction(() => document.getElementById('val-size').textContent !== '计算中...');
    assert.equal(await page.textContent('#val-plugins'), '1 个第三方插件');
    assert.equal(await page.textContent('#val-shortcuts'), '3 个系统快捷键');

    // Plugins and shortcuts, not the templates.
    await page.click('label:has(#backup-env)');
    await page.click('#start-backup-btn');
    await page.waitForSelector('#tarn-dialog[data-mode="save"]');
    const target = join(outDir, '页面备份.tarn');
    await answerFileDialog(page, windowsPath(target));
    await page.waitForFunction(() =>
      document.getElementById('start-backup-btn').classList.contains('success'));
    assert.equal(await page.textContent('#backup-result-msg .highlight'), windowsPath(target));

    assert.deepEqual(readdirSync(outDir), ['页面备份.tarn']);
    execFileSync('unzip', ['-tq', target]);
    const names = [...archiveEntries(target).keys()].sort();
    assert.deepEqual(names, ['Plugins/my_tool.rb', 'Plugins/工具/main.rb', 'manifest.json',
                             'tarn_private_prefs.json', 'tarn_shared_prefs.json']);
    assert.equal(execFileSync('unzip', ['-p', target, 'Plugins/my_tool.rb'], { encoding: 'utf8' }),
                 'puts "my tool"\r\n');
    const manifest = JSON.parse(execFileSync('unzip', ['-p', target, 'manifest.json'],
                                             { encoding: 'utf8' }));
    assert.equal(manifest.su_version, '2024');
    assert.deepEqual([manifest.payload.has_plugins, manifest.payload.has_shortcuts,
                      manifest.payload.has_env], [true, true, false]);
  });
});
