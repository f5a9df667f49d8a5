// Screenshots of the page for docs/screenshots/: the home, backup, restore and quick-restore
// panels in the light and dark themes, solid and glass, the preview of a restore with its
// compatibility check, a large backup half way, a migration to a newly installed SketchUp
// from its offer to its end, and scheduled backups: the notice of a failed run, the settings'
// section and a restore from the kept history. Off by default; refresh them with
//
//   TARN_SCREENSHOTS=1 TARN_BINARY=build/tarn node --test tests/ui/screenshots.test.mjs
//
// (or TARN_SCREENSHOTS=<folder> to write elsewhere).
import { execFileSync, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  answerFileDialog, chooseTarget, claimManifestCounts, createSketchUpFixture, openPage, repoRoot,
  scheduleHome, skipWithoutChromium, tarnBinary, waitForAnimations, waitForBridgeIdle,
} from './lib/harness.mjs';

const wanted = process.env.TARN_SCREENSHOTS;
const outDir = wanted === '1' ? join(repoRoot, 'docs', 'screenshots') : wanted;

// In the real window a glass page shows the desktop behind it; a browser has none, so a
// wallpaper-like backdrop stands in for it.
const DESKTOP_BACKDROP = 'html { background: radial-gradient(circle at 20% 20%, #4f8fd8 0, ' +
  'transparent 55%), radial-gradient(circle at 85% 30%, #d17aa6 0, transparent 50%), ' +
  'radial-gradient(circle at 60% 95%, #f1b25f 0, transparent 55%), #2d3e63; }';

const LOOKS = [
  { name: 'light', theme: 'light', style: 'solid' },
  { name: 'dark', theme: 'dark', style: 'solid' },
  { name: 'glass-light', theme: 'light', style: 'glass' },
  { name: 'glass-dark', theme: 'dark', style: 'glass' },
];

// A loader as extensions write them: the name users know, its version and its creator.
const loader = (name, stem, version, creator) =>
  `ext = SketchupExtension.new('${name}', '${stem}/main')\n` +
  `ext.version = '${version}'\next.creator = '${creator}'\n` +
  'Sketchup.register_extension(ext, true)\n';

const extensions = (list) => Object.fromEntries(list.flatMap(([stem, name, version, creator]) => [
  [`${stem}.rb`, loader(name, stem, version, creator)],
  [`${stem}/main.rb`, `# ${name}\n`],
]));

const plugins = extensions([
  ['tallpine_tools', 'Tallpine Tools', '2.1', 'Tallpine Studio'],
  ['round_corner', 'Round Corner', '3.4', 'Fredo6'],
  ['joint_push_pull', 'Joint Push Pull', '4.8', 'Fredo6'],
  ['curviloft', 'Curviloft', '2.0', 'Fredo6'],
  ['fredo_scale', 'FredoScale', '3.6', 'Fredo6'],
  ['profile_builder', 'Profile Builder', '3.0', 'Mind Sight Studios'],
  ['solid_inspector', 'Solid Inspector²', '2.4', 'Thomas Thomassen'],
  ['quad_face', 'QuadFace Tools', '0.16', 'Thomas Thomassen'],
  ['clean_up', 'CleanUp³', '3.4', 'Thomas Thomassen'],
  ['material_replacer', 'Material Replacer', '1.1', 'Tallpine Studio'],
  ['bezier_spline', 'Bezier Spline', '2.2', 'Fredo6'],
  ['vertex_tools', 'Vertex Tools', '2.0', 'ThomThom'],
]);

const SAMPLE = {
  plugins: { ...plugins, 'su_sandbox.rb': '# shipped with SketchUp\n' },
  templates: { 'Architectural Design.skp': 'skp', 'Interior Studio.skp': 'skp' },
  styles: { 'Pencil Sketch.style': 'style', 'Blueprint.style': 'style', 'Clean Lines.style': 's' },
  sharedPreferences: { 'Windows Only': { Settings: { Num_Shortcuts: 48 } } },
};

// The user's SketchUp 2023, with newer versions of some extensions, one 2024 does not have, and
// one whose code uses what Ruby 3.2 (SketchUp 2024's) removed: the preview's picture.
const EARLIER = {
  plugins: {
    ...extensions([
      ['tallpine_tools', 'Tallpine Tools', '2.3', 'Tallpine Studio'],
      ['round_corner', 'Round Corner', '3.4', 'Fredo6'],
      ['profile_builder', 'Profile Builder', '3.1', 'Mind Sight Studios'],
      ['stair_tools', 'Stair Tools', '1.2', 'Tallpine Studio'],
    ]),
    'stair_tools/main.rb': 'def load_steps(path)\n  return [] unless File.exists?(path)\nend\n',
  },
};

// Once the answers are shown and the entrance animation and fades are over.
async function settle(page) {
  await waitForBridgeIdle(page);
  await waitForAnimations(page);
}

const SKIP = !wanted ? 'set TARN_SCREENSHOTS to refresh docs/screenshots' : skipWithoutChromium();

// The user's three versions and a work folder, both gone after the test.
function sampleSetUp(t) {
  mkdirSync(outDir, { recursive: true });
  const fixture = createSketchUpFixture({
    versions: { '2024': SAMPLE, '2023': EARLIER, '2022': {} },
  });
  const work = mkdtempSync(join(tmpdir(), 'tarn-screens-'));
  t.after(() => {
    fixture.remove();
    rmSync(work, { recursive: true, force: true });
  });
  return { fixture, work };
}

test('screenshots of every panel in every look', { skip: SKIP, timeout: 300000 }, async (t) => {
  const { fixture, work } = sampleSetUp(t);
  const archiveFolder = join(work, 'SketchUp 备份');
  mkdirSync(archiveFolder);
  const archive = join(archiveFolder, 'MyBackup_SU2024_250305.tarn');
  execFileSync(tarnBinary(), ['invoke', 'create_backup', JSON.stringify({
    suVersion: '2024', backupPlugins: true, backupShortcuts: true, backupEnv: true,
    desc: '安装了最新的松禾集，配置了常用的快捷键和两套施工图模板', outputPath: archive,
    creatorVersion: '0.5.6', useCompression: false, pluginsCount: 0, shortcutsCount: 0,
    envCount: 0,
  })], { env: { ...process.env, ...fixture.env } });
  // The counts a well-stocked environment would have, for the pictures.
  claimManifestCounts(archive, { plugins_count: 12, shortcuts_count: 48, env_count: 5 });
  const earlierArchive = join(archiveFolder, 'MyBackup_SU2023_250301.tarn');
  execFileSync(tarnBinary(), ['invoke', 'create_backup', JSON.stringify({
    suVersion: '2023', backupPlugins: true, backupShortcuts: true, backupEnv: true, desc: '',
    outputPath: earlierArchive, creatorVersion: '0.5.6', useCompression: false, pluginsCount: 0,
    shortcutsCount: 0, envCount: 0,
  })], { env: { ...process.env, ...fixture.env } });

  const app = await openPage({ fixture });
  t.after(() => app.close());
  const { page } = app;

  for (const look of LOOKS) {
    await page.evaluate(({ theme, style }) => {
      localStorage.setItem('tarn-theme', theme);
      localStorage.setItem('tarn-style', style);
    }, look);
    await page.reload();
    if (look.style === 'glass') await page.addStyleTag({ content: DESKTOP_BACKDROP });
    await settle(page);
    await page.screenshot({ path: join(outDir, `home-${look.name}.png`) });

    await page.click('#panel-home .menu-item >> text=创建环境备份');
    await page.click('#su-version-display');
    await page.click('#su-version-dropdown >> text=SketchUp 2024');
    await page.waitForFunction(() =>
      document.getElementById('val-size').textContent.startsWith('约'));
    await page.fill('#backup-desc', '升级到 2024 前的完整备份');
    await page.$eval('#backup-desc', (area) => area.blur());
    await settle(page);
    await page.screenshot({ path: join(outDir, `backup-${look.name}.png`) });

    await page.click('#panel-backup .nav-back');
    await page.click('#panel-home .menu-item >> text=进行环境恢复');
    await page.click('#restore-file-display');
    await answerFileDialog(page, archive);
    await page.waitForFunction(() => document.getElementById('info-os').textContent !== '读取中...');
    await page.click('#restore-su-display');
    await page.click('#restore-su-dropdown >> text=SketchUp 2023');
    await settle(page);
    await page.screenshot({ path: join(outDir, `restore-${look.name}.png`) });

    if (look.style === 'solid') {
      // The 2023 backup onto 2024: extensions added, updated and removed, and one that may not
      // work with 2024's Ruby.
      await page.click('#restore-file-display');
      await answerFileDialog(page, earlierArchive);
      await page.waitForFunction(() =>
        document.getElementById('info-version').textContent === 'SketchUp 2023');
      await page.click('#restore-su-display');
      await page.click('#restore-su-dropdown >> text=SketchUp 2024');
      await settle(page);
      await page.click('#preview-restore-btn');
      await page.waitForSelector('#preview-modal:not(.hidden) #preview-env');
      await settle(page);
      await page.screenshot({ path: join(outDir, `preview-${look.name}.png`) });
      await page.$eval('#preview-compatibility', (part) => part.scrollIntoView());
      await page.screenshot({ path: join(outDir, `preview-check-${look.name}.png`) });
      await page.click('#preview-modal .close-modal');
    }
  }

  // A SketchUp 2025 just installed beside the user's 2024: the offer, the restore panel set for
  // the migration, and the migration done with its safety backup offered back.
  const upgraded = createSketchUpFixture({ versions: { '2025': {}, '2024': SAMPLE } });
  t.after(() => upgraded.remove());
  const migrating = await openPage({ fixture: upgraded });
  t.after(() => migrating.close());
  const mp = migrating.page;
  await mp.waitForSelector('#migration-offer-modal:not(.hidden)');
  await waitForAnimations(mp);
  await mp.screenshot({ path: join(outDir, 'migration-offer-light.png') });
  await mp.click('#migration-offer-yes');
  await waitForBridgeIdle(mp);
  await mp.click('label:has(#restore-auto-backup)');
  await waitForAnimations(mp);
  await mp.screenshot({ path: join(outDir, 'restore-installed-light.png') });
  await mp.click('#start-restore-btn');
  await answerFileDialog(mp, join(work, 'AutoBackup_BeforeMigration_SU2025.tarn'));
  await mp.waitForSelector('#start-restore-btn.success', { timeout: 60000 });
  await settle(mp);
  await mp.screenshot({ path: join(outDir, 'migration-done-light.png') });

  const quick = await openPage({ fixture, args: ['--restore', archive, '2023'],
                                 viewport: { width: 720, height: 580 } });
  t.after(() => quick.close());
  await quick.page.evaluate(() => localStorage.setItem('tarn-theme', 'dark'));
  await quick.page.reload();
  await quick.page.waitForSelector('#panel-quick-restore.active');
  await settle(quick.page);
  await quick.page.screenshot({ path: join(outDir, 'quick-restore-dark.png') });

  // A backup large enough to be caught half way: 160 MB that does not compress, compressed.
  const large = {};
  for (let i = 0; i < 160; i += 1) {
    large[`scene_library/block_${String(i).padStart(3, '0')}.skp`] = randomBytes(1 << 20);
  }
  const largeFixture = createSketchUpFixture({
    versions: { '2024': { ...SAMPLE, plugins: { ...SAMPLE.plugins, ...large } } },
  });
  t.after(() => largeFixture.remove());
  const running = await openPage({ fixture: largeFixture, timeoutMs: 60000 });
  t.after(() => running.close());
  const rp = running.page;
  await rp.evaluate(() => localStorage.setItem('tarn-compression', 'true'));
  await rp.reload();
  await rp.click('#panel-home .menu-item >> text=创建环境备份');
  await rp.click('#su-version-display');
  await rp.click('#su-version-dropdown >> text=SketchUp 2024');
  await rp.waitForFunction(() => document.getElementById('val-size').textContent.startsWith('约'));
  await rp.fill('#backup-desc', '包含整套场景组件库的完整备份');
  await rp.$eval('#backup-desc', (area) => area.blur());
  await waitForAnimations(rp);
  await rp.click('#start-backup-btn');
  await answerFileDialog(rp, join(work, 'Large_SU2024.tarn'));
  await rp.waitForFunction(() => {
    const fill = Number.parseFloat(document.getElementById('start-backup-btn').style
                                     .getPropertyValue('--progress'));
    return fill >= 25 && fill <= 75 &&
           document.getElementById('backup-progress-detail').textContent.includes('·');
  }, null, { polling: 20 });
  await rp.screenshot({ path: join(outDir, 'backup-progress-light.png') });
  await rp.waitForSelector('#start-backup-btn.success', { timeout: 120000 });
});

test('screenshots of scheduled backups and a restore from the kept history', {
  skip: SKIP, timeout: 120000,
}, async (t) => {
  const { fixture, work } = sampleSetUp(t);
  const env = scheduleHome(work);
  // The runs say why they failed in the user's language.
  const tarn = (...args) => spawnSync(tarnBinary(), args, {
    env: { ...process.env, ...fixture.env, ...env, LANG: 'zh_CN.UTF-8' } });
  const kept = join(work, 'SketchUp 备份', '2024');
  mkdirSync(kept, { recursive: true });
  tarn('schedule', 'add', '--version', '2024', '--daily', '--at', '12:30', '--to-folder', kept,
       '--keep', '7');
  const drive = join(work, '移动硬盘', '2023');
  mkdirSync(drive, { recursive: true });
  tarn('schedule', 'add', '--version', '2023', '--weekly', '--at', '09:00', '--to-folder', drive,
       '--keep', '4');
  // Two backups the user made into the folder, then the schedule's own run after a change.
  const plugins = join(fixture.roaming('2024'), 'Plugins');
  for (const [i, desc] of ['升级到 2024 前的完整备份', '装了 Profile Builder 3，整理了快捷键'].entries()) {
    writeFileSync(join(plugins, 'profile_builder', 'main.rb'), `# Profile Builder ${i}\n`);
    execFileSync(tarnBinary(), ['invoke', 'create_kept_backup', JSON.stringify({
      suVersion: '2024', backupPlugins: true, backupShortcuts: true, backupEnv: true, desc,
      outputPath: join(kept, `MyBackup_SU2024_${i}.tarn`), creatorVersion: '0.5.6',
      useCompression: false, keep: 0,
    })], { env: { ...process.env, ...fixture.env } });
  }
  writeFileSync(join(plugins, 'profile_builder', 'main.rb'), '# Profile Builder 3.1\n');
  tarn('backup', '--version', '2024', '--to-folder', kept, '--keep', '7', '--yes', '--log');
  // The drive the 2023 schedule writes to is not plugged in.
  rmSync(join(work, '移动硬盘'), { recursive: true });
  tarn('backup', '--version', '2023', '--to-folder', drive, '--keep', '4', '--yes', '--log');

  const app = await openPage({ fixture, env });
  t.after(() => app.close());
  const { page } = app;
  for (const theme of ['light', 'dark']) {
    await page.evaluate((name) => localStorage.setItem('tarn-theme', name), theme);
    await page.reload();
    await page.waitForSelector('#schedule-failure-modal:not(.hidden)');
    await settle(page);
    if (theme === 'light') await page.screenshot({ path: join(outDir, 'schedule-failure-light.png') });
    await page.click('#schedule-failure-settings');
    await page.mouse.move(0, 0);
    await page.waitForSelector('#schedule-list .schedule-card');
    await settle(page);
    await page.screenshot({ path: join(outDir, `settings-schedule-${theme}.png`) });
    await page.click('#settings-modal .close-modal');

    await page.click('#panel-home .menu-item >> text=进行环境恢复');
    await chooseTarget(page, '2024');
    await page.click('#history-btn');
    await page.mouse.move(0, 0);
    await page.waitForSelector('#history-list .history-entry');
    await settle(page);
    await page.screenshot({ path: join(outDir, `restore-history-${theme}.png`) });
  }
});
