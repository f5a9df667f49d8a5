// Scheduled backups on the page against `tarn serve`: the settings' "自动备份" section with each
// version's schedule and its last run, saving and switching off through the program (systemctl
// played by a script that records its arguments, the units and the schedule log in private
// folders), the section without a user session, the notice of a failed run until the user has
// seen it, and the restore panel's history opening in the folder of the version's schedule.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import {
  answerFileDialog, chooseTarget, createSketchUpFixture, dismissMessage, openPage, scheduleHome,
  skipWithoutChromium, tarnBinary, waitForBridgeIdle,
} from './lib/harness.mjs';

const card = (version) => `#schedule-list .schedule-card[data-version="${version}"]`;

// What a card shows: its switch, its summary, its last run and whether its form is open.
const cardState = (page, version) => page.$eval(card(version), (node) => ({
  on: node.querySelector('.schedule-on').checked,
  disabled: node.querySelector('.schedule-on').disabled,
  summary: node.querySelector('.schedule-summary').textContent,
  last: node.querySelector('.schedule-last')?.textContent ?? null,
  outcome: node.querySelector('.schedule-last')?.dataset.outcome ?? null,
  form: node.querySelector('.schedule-form') !== null,
}));

async function openSettings(page) {
  await page.click('#menu-btn');
  await page.click('#dropdown-menu >> text=⚙️ 设置');
  await page.waitForSelector('#schedule-list .schedule-card');
  await waitForBridgeIdle(page);
}

const failureShown = (page) =>
  page.$eval('#schedule-failure-modal', (modal) => !modal.classList.contains('hidden'));

describe('the settings\' scheduled backups', { skip: skipWithoutChromium() }, () => {
  let fixture;
  let work;
  let env;
  let folder;
  let app;
  const tarn = (...args) => spawnSync(tarnBinary(), args, {
    env: { ...process.env, ...fixture.env, ...env }, encoding: 'utf8' });
  const scheduled = () => JSON.parse(tarn('schedule', 'list', '--json').stdout).schedules;
  // A run as the schedule starts it.
  const scheduledRun = (version, to) =>
    tarn('backup', '--version', version, '--to-folder', to, '--keep', '3', '--yes', '--log');

  before(() => {
    fixture = createSketchUpFixture({
      versions: { '2024': { plugins: { 'tool.rb': '# a tool\n' } }, '2023': {} },
    });
    work = mkdtempSync(join(tmpdir(), 'tarn-ui-schedule-'));
    env = scheduleHome(work);
    folder = join(work, '自动 备份');
    mkdirSync(folder);
  });
  after(() => {
    fixture?.remove();
    if (work) rmSync(work, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await app?.close();
    app = null;
  });
  const open = async () => {
    app = await openPage({ fixture, env });
    return app.page;
  };
  after(async () => app?.close());

  test('each version has its card: the schedule and how its last run went', async () => {
    const added = tarn('schedule', 'add', '--version', '2024', '--daily', '--at', '08:30',
                       '--to-folder', folder, '--keep', '3');
    assert.equal(added.status, 0, added.stderr);
    assert.equal(scheduledRun('2024', folder).status, 0);
    const page = await open();
    await openSettings(page);
    const written = await cardState(page, '2024');
    assert.match(written.last, /^上次：\d+月\d+日 \d{2}:\d{2} 已备份 \d+ KB$/);
    assert.deepEqual({ ...written, last: null }, {
      on: true, disabled: false, summary: '每天 08:30 · 保留 3 个', last: null,
      outcome: 'written', form: true,
    });
    assert.equal(await page.inputValue(`${card('2024')} .schedule-at`), '08:30');
    assert.equal(await page.inputValue(`${card('2024')} .schedule-keep`), '3');
    assert.equal(await page.textContent(`${card('2024')} .schedule-folder .path-text`), folder);
    assert.equal(await page.textContent(`${card('2024')} .schedule-save`), '已保存');
    assert.deepEqual(await cardState(page, '2023'), {
      on: false, disabled: false, summary: '未开启', last: null, outcome: null, form: false,
    });

    // Nothing changed since: the next run writes nothing, and the card says so when opened.
    assert.equal(scheduledRun('2024', folder).status, 0);
    await page.click('#settings-modal .close-modal');
    await openSettings(page);
    const skipped = await cardState(page, '2024');
    assert.match(skipped.last, /^上次：\d+月\d+日 \d{2}:\d{2} 无变化，已跳过$/);
    assert.equal(skipped.outcome, 'skipped');
    assert.equal(await failureShown(page), false);
    assert.deepEqual(app.pageErrors, []);
  });

  test('switching a version on and saving schedules it; switching it off removes it',
       async () => {
    const page = await open();
    await openSettings(page);
    await page.click(`${card('2023')} .toggle-switch`);
    assert.equal((await cardState(page, '2023')).summary, '未保存');

    // Without a folder nothing is asked of the program.
    await page.click(`${card('2023')} .schedule-save`);
    assert.equal(await dismissMessage(page), '请先选择存放备份的文件夹');

    await page.click(`${card('2023')} .segment[data-frequency="weekly"]`);
    await page.fill(`${card('2023')} .schedule-at`, '07:05');
    await page.fill(`${card('2023')} .schedule-keep`, '5');
    await page.click(`${card('2023')} .schedule-folder`);
    await page.waitForSelector('#tarn-dialog[data-mode="folder"]');
    await answerFileDialog(page, folder);
    await page.click(`${card('2023')} .schedule-save`);
    await page.waitForFunction((selector) =>
      document.querySelector(selector)?.textContent === '已保存', `${card('2023')} .schedule-save`);
    const saved = scheduled().find((schedule) => schedule.suVersion === '2023');
    assert.deepEqual([saved.frequency, saved.at, saved.keep, saved.folder],
                     ['weekly', '07:05', 5, folder]);
    assert.match(readFileSync(env.SYSTEMCTL_LOG, 'utf8'),
                 /^--user enable --now tarn-backup-2023\.timer$/m);
    assert.deepEqual(await cardState(page, '2023'), {
      on: true, disabled: false, summary: '每周一 07:05 · 保留 5 个', last: '上次：尚未运行',
      outcome: 'none', form: true,
    });

    // A change the program refuses is said, and the saved schedule stays.
    await page.fill(`${card('2023')} .schedule-keep`, '0');
    await page.click(`${card('2023')} .schedule-save`);
    assert.match(await dismissMessage(page), /^保存自动备份失败：/);
    assert.equal(scheduled().find((schedule) => schedule.suVersion === '2023').keep, 5);

    await page.click(`${card('2023')} .toggle-switch`);
    await page.waitForFunction((selector) =>
      document.querySelector(selector)?.textContent === '未开启',
    `${card('2023')} .schedule-summary`);
    assert.equal(scheduled().some((schedule) => schedule.suVersion === '2023'), false);
    assert.match(readFileSync(env.SYSTEMCTL_LOG, 'utf8'),
                 /^--user disable --now tarn-backup-2023\.timer$/m);
    assert.equal((await cardState(page, '2023')).form, false);
    assert.deepEqual(app.pageErrors, []);
  });

  test('a failed run is told at start until the user has seen it', async () => {
    const failed = scheduledRun('2024', join(work, 'missing'));
    assert.notEqual(failed.status, 0);
    const page = await open();
    await page.waitForSelector('#schedule-failure-modal:not(.hidden)');
    assert.match(await page.textContent('#schedule-failure-text'),
                 /^SketchUp 2024，\d+月\d+日 \d{2}:\d{2} — \S/);

    // Looking at the settings is not saying it was seen: it is told again at the next start.
    await page.click('#schedule-failure-settings');
    assert.equal(await failureShown(page), false);
    await page.waitForSelector('#settings-modal:not(.hidden) #schedule-section');
    await page.waitForSelector(`${card('2024')} .schedule-last[data-outcome="failed"]`);
    assert.match(await page.textContent(`${card('2024')} .schedule-last`), /^上次：.* 失败：\S/);
    await page.reload();
    await page.waitForSelector('#schedule-failure-modal:not(.hidden)');
    await page.click('#schedule-failure-ok');
    await waitForBridgeIdle(page);
    await page.reload();
    await waitForBridgeIdle(page);
    assert.equal(await failureShown(page), false);
    assert.deepEqual(app.pageErrors, []);
  });

  test('the restore panel\'s history opens in the folder of the version\'s schedule',
       async () => {
    const page = await open();
    await page.click('#panel-home .menu-item >> text=进行环境恢复');
    await chooseTarget(page, '2024');
    await page.click('#history-btn');
    await page.waitForSelector('#history-list .history-entry');
    assert.equal(await page.locator('#tarn-dialog').count(), 0);
    assert.equal(await page.textContent('#history-folder'), folder);
    const listed = await page.$$eval('#history-list .history-entry', (items) =>
      items.map((item) => item.title));
    const archives = execFileSync('ls', [folder], { encoding: 'utf8' }).trim().split('\n')
      .map((name) => join(folder, name));
    assert.deepEqual(listed, archives);
  });

  test('without a user session the reason is shown and nothing can be switched', async () => {
    const noSession = { ...env, NO_SESSION: '1' };
    app = await openPage({ fixture, env: noSession });
    const { page } = app;
    await openSettings(page);
    // Why and what to do, then the crontab line of the schedule there is, in a box of its own
    // to be copied whole.
    const { scheduler } = JSON.parse(spawnSync(tarnBinary(), ['schedule', 'list', '--json'], {
      env: { ...process.env, ...fixture.env, ...noSession }, encoding: 'utf8' }).stdout);
    assert.equal(await page.isVisible('#schedule-unavailable'), true);
    assert.equal(await page.textContent('#schedule-unavailable-text'), scheduler.reason);
    assert.equal(await page.isVisible('#schedule-cron-instead'), true);
    const crontab = await page.textContent('#schedule-crontab');
    assert.deepEqual(scheduler.crontabLines, [crontab]);
    assert.match(crontab, /^30 8 \* \* \* .*backup/);
    assert.ok(crontab.includes(folder), crontab);
    assert.equal(await page.$eval('#schedule-crontab', (box) => getComputedStyle(box).userSelect),
                 'all');
    for (const version of ['2024', '2023']) {
      const state = await cardState(page, version);
      assert.equal(state.disabled, true, version);
      assert.equal(state.form, false, version);
    }
    assert.deepEqual(app.pageErrors, []);
  });
});
