// The injected bridge script (src/app/bridge.js) on its own, in node: calls carry what the
// program checks, every reply settles its own call, failures reject with a plain text. The
// page tests drive the same script in chromium through `tarn serve`; here both transports are
// faked, so the window's one is covered without WebKit.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const scriptPath = fileURLToPath(new URL('../../../src/app/bridge.js', import.meta.url));
const source = readFileSync(scriptPath, 'utf8');

// Values made inside the script's realm compare equal to plain ones only once copied.
const plain = (value) => JSON.parse(JSON.stringify(value));

const rejection = (promise) => promise.then(
  (value) => assert.fail(`resolved with ${JSON.stringify(value)}`), (reason) => reason);

// Runs the script as the program injects it: settings in window.__tarnBridgeConfig, then the
// file, before anything of the page. `fakes` stands in for what the transport offers.
function loadBridge(config, fakes) {
  const window = vm.createContext({
    __tarnBridgeConfig: config,
    ...fakes,
    URL,
    Element: class {},
    location: { href: 'tarn://app/index.html', origin: 'tarn://app' },
    document: { addEventListener() {} },
  });
  vm.runInContext('window = globalThis;', window);
  vm.runInContext(source, window, { filename: scriptPath });
  return window;
}

// Each message the script sends, decoded, with the means to answer it.
function pendingCall(calls, message, extra = {}) {
  return new Promise((resolve, reject) => calls.push({ message, resolve, reject, ...extra }));
}

const transports = [
  {
    name: 'the window (WebKit message handler)',
    config: { transport: 'window', nonce: 'n-4711', probe: false },
    fakes: (calls) => ({
      webkit: { messageHandlers: { tarn: {
        postMessage(text) { return pendingCall(calls, JSON.parse(text)); },
      } } },
    }),
    sent: (message) => ({ ...message, nonce: 'n-4711' }),
    answer: (call, reply) => call.resolve(JSON.stringify(reply)),
    breakDown: (call) => call.reject(new Error('the page is gone')),
    breakDownText: 'the page is gone',
  },
  {
    name: 'tarn serve (HTTP POST)',
    config: { transport: 'http', base: '/0123abcd' },
    fakes: (calls) => ({
      fetch(url, options) { return pendingCall(calls, JSON.parse(options.body), { url, options }); },
    }),
    sent: (message) => message,
    answer: (call, reply) => call.resolve({ ok: true, status: 200, json: async () => reply }),
    breakDown: (call) => call.resolve({ ok: false, status: 500, json: async () => ({}) }),
    breakDownText: 'HTTP 500',
  },
];

test('the script is valid JavaScript (node --check)', () => {
  execFileSync(process.execPath, ['--check', scriptPath], { stdio: 'pipe' });
});

for (const transport of transports) {
  describe(`through ${transport.name}`, () => {
    test('calls carry what the program checks; each reply settles its own call', async () => {
      const calls = [];
      const window = loadBridge(transport.config, transport.fakes(calls));
      assert.equal('__tarnBridgeConfig' in window, false, 'the settings stay hidden from the page');
      const { tarn } = window;
      vm.runInContext('window.tarn = null;', window);
      assert.equal(window.tarn, tarn, 'the page cannot replace window.tarn');

      const scan = tarn.invoke('scan_plugins', { suVersion: '2024' });
      const version = tarn.invoke('get_app_version');
      const broken = tarn.invoke('restore_backup', { path: 'x.tarn' });
      const gone = tarn.invoke(42);
      assert.deepEqual(calls.map((c) => c.message), [
        transport.sent({ op: 'invoke', command: 'scan_plugins', args: { suVersion: '2024' } }),
        transport.sent({ op: 'invoke', command: 'get_app_version', args: {} }),
        transport.sent({ op: 'invoke', command: 'restore_backup', args: { path: 'x.tarn' } }),
        transport.sent({ op: 'invoke', command: '42', args: {} }),
      ]);
      if (transport.config.transport === 'http') {
        for (const call of calls) {
          assert.equal(call.url, '/0123abcd/__tarn/bridge');
          assert.equal(call.options.method, 'POST');
        }
      }

      // Answered out of order, as worker commands are.
      transport.answer(calls[1], { ok: true, value: '0.5.6' });
      transport.answer(calls[2], { ok: false, error: '备份文件已损坏' });
      transport.breakDown(calls[3]);
      transport.answer(calls[0], { ok: true, value: [{ name: 'a.rb' }] });
      assert.equal(await version, '0.5.6');
      assert.equal(await rejection(broken), '备份文件已损坏');
      assert.equal(await rejection(gone), transport.breakDownText);
      assert.deepEqual(plain(await scan), [{ name: 'a.rb' }]);
    });

    test('openUrl refuses other schemes before anything is sent', async () => {
      const calls = [];
      const { tarn } = loadBridge(transport.config, transport.fakes(calls));
      for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'tarn://app/x']) {
        assert.equal(await rejection(tarn.openUrl(url)), '只能打开 http、https、mailto 或 tel 地址');
      }
      assert.deepEqual(calls, []);
    });
  });
}

test('the window is asked to act; in a browser the operations are only recorded', async () => {
  const calls = [];
  const inWindow = loadBridge(transports[0].config, transports[0].fakes(calls));
  const resized = inWindow.tarn.window.setSize('720', 580);
  const opened = inWindow.tarn.openUrl('HTTPS://example.com/a');
  assert.deepEqual(calls.map((c) => c.message), [
    { op: 'window.setSize', width: 720, height: 580, nonce: 'n-4711' },
    { op: 'openUrl', url: 'https://example.com/a', nonce: 'n-4711' },
  ]);
  calls.forEach((call) => transports[0].answer(call, { ok: true, value: null }));
  assert.equal(await resized, null);
  assert.equal(await opened, null);
  assert.equal(inWindow.__tarnServeLog, undefined);

  const sentFromBrowser = [];
  const inBrowser = loadBridge(transports[1].config, transports[1].fakes(sentFromBrowser));
  assert.equal(await inBrowser.tarn.window.setSize('720', 580), null);
  assert.equal(await inBrowser.tarn.openUrl('HTTPS://example.com/a'), null);
  assert.equal(await inBrowser.tarn.window.close(), null);
  assert.deepEqual(sentFromBrowser, []);
  assert.deepEqual(plain(inBrowser.__tarnServeLog), [
    { op: 'window.setSize', width: 720, height: 580 },
    { op: 'openUrl', url: 'https://example.com/a' },
    { op: 'window.close' },
  ]);
});

test('the probe reports what get_cli_args answered, with the page origin', async () => {
  const calls = [];
  loadBridge({ ...transports[0].config, probe: true }, transports[0].fakes(calls));
  assert.deepEqual(calls.map((c) => c.message), [
    { op: 'invoke', command: 'get_cli_args', args: {}, nonce: 'n-4711' },
  ]);
  transports[0].answer(calls[0], { ok: true, value: ['/usr/bin/tarn', 'b c'] });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(calls[1]?.message, {
    op: 'probe', origin: 'tarn://app', nonce: 'n-4711',
    received: { ok: true, value: ['/usr/bin/tarn', 'b c'] },
  });
});

describe('over HTTP, the host answers the operations it names and the page the rest', () => {
  const windowsWindow = {
    transport: 'http', base: '/0123abcd', hostFrame: true,
    hostOperations: ['dialog.save', 'dialog.open', 'dialog.folder', 'dialog.message',
                     'dialog.ask', 'window.close', 'openUrl'],
  };

  test('named operations are posted and settle with the reply; others stay in the page',
       async () => {
    const calls = [];
    const { tarn, __tarnServeLog } = loadBridge(windowsWindow, transports[1].fakes(calls));
    const filters = [{ name: 'Tallpine Backup', extensions: ['tarn'] }];
    const saved = tarn.dialog.save({ title: '保存备份', filters, defaultPath: 'a.tarn' });
    const opened = tarn.dialog.open({ filters });
    const folder = tarn.dialog.folder({ defaultPath: 'D:\\历史' });
    const shown = tarn.dialog.message(5);
    const asked = tarn.dialog.ask('继续吗？');
    const closed = tarn.window.close();
    const browsed = tarn.openUrl('https://example.com/');
    assert.equal(await tarn.window.minimize(), null);
    assert.equal(await tarn.window.setSize(720, 580), null);
    assert.deepEqual(calls.map((c) => c.message), [
      { op: 'dialog.save', options: { title: '保存备份', filters, defaultPath: 'a.tarn' } },
      { op: 'dialog.open', options: { filters } },
      { op: 'dialog.folder', options: { defaultPath: 'D:\\历史' } },
      { op: 'dialog.message', text: '5' },
      { op: 'dialog.ask', text: '继续吗？' },
      { op: 'window.close' },
      { op: 'openUrl', url: 'https://example.com/' },
    ]);
    assert.ok(calls.every((c) => c.url === '/0123abcd/__tarn/bridge'));
    assert.deepEqual(plain(__tarnServeLog), [
      { op: 'window.minimize' },
      { op: 'window.setSize', width: 720, height: 580 },
    ]);

    const answers = ['C:\\备份\\a.tarn', null, 'D:\\历史\\2024', null, false, null];
    answers.forEach((value, i) => transports[1].answer(calls[i], { ok: true, value }));
    transports[1].answer(calls[6], { ok: false, error: '无法打开链接' });
    assert.equal(await saved, 'C:\\备份\\a.tarn');
    assert.equal(await opened, null);
    assert.equal(await folder, 'D:\\历史\\2024');
    assert.equal(await shown, null);
    assert.equal(await asked, false);
    assert.equal(await closed, null);
    assert.equal(await rejection(browsed), '无法打开链接');
  });

  test('with no operations named (tarn serve), dialogs are not sent to the program', async () => {
    const calls = [];
    const { tarn } = loadBridge(transports[1].config, transports[1].fakes(calls));
    // The in-page boxes wait for the document, which this fake never finishes.
    void tarn.dialog.save({});
    void tarn.dialog.ask('继续吗？');
    assert.equal(await tarn.dialog.message('完成'), null);
    assert.deepEqual(calls, []);
  });

  test('the page learns whether the host draws the window frame', () => {
    const cases = [
      [windowsWindow, true],
      [transports[1].config, false],
      [{ ...windowsWindow, hostFrame: 'yes' }, false],
      [transports[0].config, false],
    ];
    for (const [config, expected] of cases) {
      const { tarn } = loadBridge(config, { ...transports[0].fakes([]), ...transports[1].fakes([]) });
      assert.equal(tarn.window.hostFrame, expected, JSON.stringify(config));
    }
  });
});

describe('events: tarn.on', () => {
  const progress = (bytesDone) => ({
    event: 'progress', command: 'create_backup', bytesDone, bytesTotal: 100, part: 'plugins',
    file: 'a/b.rb',
  });
  const settle = () => new Promise((resolve) => setImmediate(resolve));

  test('in the window, the program\'s calls reach the handlers of that name until removed',
       () => {
    const config = { ...transports[0].config, events: '__tarnEvents77' };
    const window = loadBridge(config, { ...transports[0].fakes([]), reportError() {} });
    const { tarn } = window;
    const seen = [];
    const off = tarn.on('progress', (event) => seen.push(['first', plain(event)]));
    tarn.on('progress', () => { throw new Error('a broken handler'); });
    tarn.on('progress', (event) => seen.push(['third', event.bytesDone]));
    tarn.on('other', () => seen.push(['other']));

    vm.runInContext(`window.__tarnEvents77(${JSON.stringify(progress(40))});`, window);
    off();
    off();
    vm.runInContext(`window.__tarnEvents77(${JSON.stringify(progress(90))});`, window);
    // What is no event is dropped.
    vm.runInContext('window.__tarnEvents77(null); window.__tarnEvents77({bytesDone: 1});', window);
    const { event, ...fields } = progress(40);
    assert.deepEqual(seen, [['first', fields], ['third', 40], ['third', 90]]);

    // The page can neither replace the function nor find it among the enumerable names.
    vm.runInContext('window.__tarnEvents77 = () => {};', window);
    vm.runInContext(`window.__tarnEvents77(${JSON.stringify(progress(99))});`, window);
    assert.deepEqual(seen.at(-1), ['third', 99]);
    assert.equal(Object.keys(window).includes('__tarnEvents77'), false);
    assert.throws(() => tarn.on('progress', 'not a function'), { name: 'TypeError' });
  });

  test('over HTTP, one long poll at a time while someone listens, and none after', async () => {
    const calls = [];
    const polls = [];
    const fetch = (url, options) => (String(url).startsWith('/0123abcd/__tarn/events')
      ? pendingCall(polls, null, { url, options })
      : pendingCall(calls, JSON.parse(options.body), { url, options }));
    const timers = [];
    const { tarn } = loadBridge(transports[1].config, {
      fetch, setTimeout: (run, delay) => timers.push({ run, delay }),
    });
    await settle();
    assert.equal(polls.length, 0, 'nobody listens yet');

    const seen = [];
    const off = tarn.on('progress', (event) => seen.push(event.bytesDone));
    tarn.on('progress', () => {})(); // added and removed at once: still one poll
    assert.deepEqual(polls.map((p) => p.url), ['/0123abcd/__tarn/events']);
    assert.equal(polls[0].options.cache, 'no-store');

    const answer = (poll, body) => poll.resolve({ ok: true, status: 200, json: async () => body });
    answer(polls[0], { events: [progress(10), progress(20)], last: 7 });
    await settle();
    assert.deepEqual(seen, [10, 20]);
    assert.deepEqual(polls.map((p) => p.url).slice(1), ['/0123abcd/__tarn/events?after=7']);

    // Failures retry quietly, each after a longer wait, and the next answer resets the wait.
    polls[1].resolve({ ok: false, status: 403, json: async () => ({}) });
    await settle();
    assert.equal(polls.length, 2, 'no request before the wait is over');
    assert.deepEqual(timers.map((t) => t.delay), [500]);
    timers.shift().run();
    polls[2].reject(new Error('connection refused'));
    await settle();
    timers.shift().run();
    answer(polls[3], { events: 'garbage', last: 8 });
    await settle();
    assert.deepEqual(timers.map((t) => t.delay), [2000]);
    assert.ok(polls.slice(1, 4).every((p) => p.url === '/0123abcd/__tarn/events?after=7'));
    timers.shift().run();
    answer(polls[4], { events: [progress(30)], last: 8 });
    await settle();
    assert.deepEqual(seen, [10, 20, 30]);

    // The last handler gone, the poll under way ends the asking; a new handler starts afresh.
    off();
    answer(polls[5], { events: [progress(40)], last: 9 });
    await settle();
    assert.equal(polls.length, 6);
    assert.deepEqual(seen, [10, 20, 30]);
    tarn.on('progress', () => {});
    assert.equal(polls.at(-1).url, '/0123abcd/__tarn/events');
    assert.equal(calls.length, 0, 'events never travel as bridge calls');
  });

  test('over HTTP, a call made just after a new listener waits until it knows where to start',
       async () => {
    const calls = [];
    const polls = [];
    const fetch = (url, options) => (String(url).startsWith('/0123abcd/__tarn/events')
      ? pendingCall(polls, null, { url, options })
      : pendingCall(calls, JSON.parse(options.body), { url, options }));
    const { tarn } = loadBridge(transports[1].config, { fetch, setTimeout() {} });
    tarn.on('progress', () => {});
    tarn.invoke('create_backup', {});
    await settle();
    assert.equal(calls.length, 0, 'the call waits for the starting point');
    polls[0].resolve({ ok: true, status: 200, json: async () => ({ events: [], last: 41 }) });
    await settle();
    assert.equal(calls.length, 1);
    assert.deepEqual(polls.map((p) => p.url).slice(1), ['/0123abcd/__tarn/events?after=41']);
    // Once started, calls go at once.
    tarn.invoke('get_app_version');
    await settle();
    assert.equal(calls.length, 2);
  });
});
