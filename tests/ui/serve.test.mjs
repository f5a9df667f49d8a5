// `tarn serve` from a real browser: the injected bridge carries calls, the in-page dialogs
// answer, requests without the token or for a foreign host name are refused, and no client can
// take the server's memory or threads from the page.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';

import {
  answerAsk, answerFileDialog, dismissMessage, invokeInPage, openPage, skipWithoutChromium,
  startServe, tarnBinary, windowOperations,
} from './lib/harness.mjs';

// One raw request, so that the Host header can be anything.
function rawRequest(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      let text = '';
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

describe('the bridge in the browser', { skip: skipWithoutChromium() }, () => {
  let app;
  before(async () => {
    app = await openPage({
      versions: { '2023': {}, '2024': {} },
      args: ['--restore', '/tmp/my backup.tarn', '2024'],
    });
  });
  after(async () => { await app?.close(); });

  test('a command call round-trips with its answer', async () => {
    assert.deepEqual(await invokeInPage(app.page, 'get_cli_args'),
                     { ok: true, value: [tarnBinary(), '--restore', '/tmp/my backup.tarn',
                                         '2024'] });
    assert.deepEqual(await invokeInPage(app.page, 'detect_su_versions'),
                     { ok: true, value: ['2024', '2023'] });
    assert.deepEqual(await invokeInPage(app.page, 'get_app_version'), { ok: true, value: '0.5.6' });
  });

  test('failures reach the page as the command\'s text, from both threads', async () => {
    assert.deepEqual(await invokeInPage(app.page, 'GET_APP_VERSION'),
                     { ok: false, error: 'Command GET_APP_VERSION not found' });
    // create_backup runs on a worker; its answer comes back through the main loop.
    const answer = await invokeInPage(app.page, 'create_backup', { suVersion: '2024' });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /^invalid args `backupPlugins` for command `create_backup`: /);
  });

  test('the file dialogs are answered inside the page', async () => {
    const saved = app.page.evaluate(() => window.tarn.dialog.save({
      title: '保存备份', filters: [{ name: 'Tallpine Backup', extensions: ['tarn'] }],
      defaultPath: 'SU2024_备份.tarn' }));
    await app.page.waitForSelector('#tarn-dialog[data-mode="save"]');
    assert.equal(await app.page.inputValue('#tarn-dialog-path'), 'SU2024_备份.tarn');
    assert.match(await app.page.textContent('#tarn-dialog-filters'), /Tallpine Backup \(\*\.tarn\)/);
    await answerFileDialog(app.page, '/tmp/out.tarn');
    assert.equal(await saved, '/tmp/out.tarn');

    const opened = app.page.evaluate(() => window.tarn.dialog.open({
      title: '选择备份', filters: [{ name: 'Tallpine Backup', extensions: ['tarn'] }] }));
    await answerFileDialog(app.page, null);
    assert.equal(await opened, null);
    assert.equal(await app.page.locator('#tarn-dialog').count(), 0);

    // A folder is offered where the page was, whatever it holds.
    const folder = app.page.evaluate(() => window.tarn.dialog.folder({
      title: '选择文件夹', defaultPath: '/tmp/历史' }));
    await app.page.waitForSelector('#tarn-dialog[data-mode="folder"]');
    assert.equal(await app.page.inputValue('#tarn-dialog-path'), '/tmp/历史');
    assert.equal(await app.page.textContent('#tarn-dialog-filters'), '');
    await answerFileDialog(app.page, '/tmp/历史/2024');
    assert.equal(await folder, '/tmp/历史/2024');
  });

  test('alert does not wait for its box; confirm answers yes or no', async () => {
    const reachedNextLine = await app.page.evaluate(() => {
      window.alert('出错了');
      return true;
    });
    assert.equal(reachedNextLine, true);
    assert.equal(await dismissMessage(app.page), '出错了');

    const asked = app.page.evaluate(() => window.confirm('继续吗？'));
    assert.equal(await answerAsk(app.page, true), '继续吗？');
    assert.equal(await asked, true);
  });

  test('window operations are recorded; only four schemes may be opened', async () => {
    await app.page.evaluate(() => window.tarn.window.setSize(720, 580));
    const refused = await app.page.evaluate(() => window.tarn.openUrl('file:///etc/passwd')
                                                      .then(() => 'opened', (e) => String(e)));
    assert.notEqual(refused, 'opened');
    await app.page.evaluate(() => window.tarn.openUrl('https://example.com/'));
    const log = await windowOperations(app.page);
    assert.deepEqual(log.slice(-2), [{ op: 'window.setSize', width: 720, height: 580 },
                                     { op: 'openUrl', url: 'https://example.com/' }]);
  });

  test('a press on the drag region asks to move the window, a press on a button does not',
       async () => {
    await app.page.evaluate(() => {
      const bar = document.createElement('div');
      bar.id = 'test-bar';
      bar.setAttribute('data-tarn-drag-region', '');
      bar.style.cssText = 'position:fixed;bottom:0;left:0;width:400px;height:40px;' +
                          'z-index:2147483646;background:#eee';
      bar.innerHTML = '<span id="test-title">标题</span><button id="test-close">✕</button>';
      document.body.appendChild(bar);
    });
    const drags = async () => (await windowOperations(app.page))
                                  .filter((e) => e.op === 'window.startDragging').length;
    const before = await drags();
    await app.page.click('#test-title');
    assert.equal(await drags(), before + 1);
    await app.page.click('#test-close');
    assert.equal(await drags(), before + 1);
  });
});

describe('progress reaches the page', { skip: skipWithoutChromium() }, () => {
  let app;
  before(async () => {
    app = await openPage({ versions: { '2024': {
      plugins: { 'tool.rb': 'x'.repeat(1000), 'tool/main.rb': Buffer.alloc(3 << 20, 7) },
      templates: { 'Plan.skp': 'plan' },
    } } });
  });
  after(async () => { await app?.close(); });

  test('a backup\'s progress arrives through tarn.on, up to every byte', async () => {
    const output = `${app.fixture.root}/progress.tarn`;
    const { answer, events } = await app.page.evaluate(async (outputPath) => {
      const seen = [];
      let sawEnd;
      const ended = new Promise((resolve) => { sawEnd = resolve; });
      const off = window.tarn.on('progress', (event) => {
        seen.push(event);
        if (event.bytesTotal > 0 && event.bytesDone === event.bytesTotal && event.file === '') {
          sawEnd();
        }
      });
      // Events may trail the reply: wait for the last one as well.
      const answer = await window.tarn.invoke('create_backup', {
        suVersion: '2024', backupPlugins: true, backupShortcuts: false, backupEnv: true,
        desc: '', outputPath, creatorVersion: '0.5.6', useCompression: true,
        pluginsCount: 2, shortcutsCount: 0, envCount: 1 });
      await ended;
      off();
      return { answer, events: seen };
    }, output);
    assert.equal(answer, '备份创建成功！');
    const total = 1000 + (3 << 20) + 4;
    assert.ok(events.every((e) => e.command === 'create_backup' && e.bytesTotal === total &&
                                  !('event' in e)), JSON.stringify(events.slice(0, 3)));
    assert.deepEqual([...new Set(events.map((e) => e.part))], ['plugins', 'env']);
    assert.ok(events.every((e, i) => i === 0 || e.bytesDone >= events[i - 1].bytesDone));
    assert.equal(events.at(-1).bytesDone, total);
  });
});

describe('who may talk to tarn serve', () => {
  let server;
  before(async () => { server = await startServe(); });
  after(async () => { await server?.stop(); });

  const invokeBody = JSON.stringify({ op: 'invoke', command: 'get_app_version', args: {} });

  test('the page and the bridge answer with the token and a loopback host name', async () => {
    for (const host of [`127.0.0.1:${server.port}`, `localhost:${server.port}`]) {
      const page = await rawRequest(server.port, { path: `${server.base}/`, headers: { Host: host } });
      assert.equal(page.status, 200);
      assert.match(page.text, /<script>\(\(\) => \{/);
      assert.equal(page.headers['referrer-policy'], 'no-referrer');
    }
    const call = await rawRequest(server.port, {
      method: 'POST', path: `${server.base}/__tarn/bridge`, body: invokeBody,
      headers: { Host: `127.0.0.1:${server.port}`, 'Content-Type': 'application/json' } });
    assert.deepEqual(JSON.parse(call.text), { ok: true, value: '0.5.6' });
  });

  test('requests without the token are refused', async () => {
    const host = `127.0.0.1:${server.port}`;
    const wrong = server.token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    for (const path of ['/', '/index.html', '/__tarn/bridge', `/${wrong}/`,
                        `/${wrong}/__tarn/bridge`, `/${server.token}x/`, '/__tarn/events',
                        `/${wrong}/__tarn/events?after=0`]) {
      for (const method of ['GET', 'POST']) {
        const answer = await rawRequest(server.port, { method, path, headers: { Host: host },
                                                       body: method === 'POST' ? invokeBody : undefined });
        assert.equal(answer.status, 403, `${method} ${path}`);
        assert.doesNotMatch(answer.text, /0\.5\.6|<script/);
      }
    }
  });

  test('a foreign Host header is refused, even with the token', async () => {
    for (const host of ['evil.example', `evil.example:${server.port}`, `127.0.0.1:${server.port + 1}`,
                        '127.0.0.1', `127.0.0.2:${server.port}`]) {
      for (const [method, path] of [['GET', `${server.base}/`],
                                    ['POST', `${server.base}/__tarn/bridge`],
                                    ['GET', `${server.base}/__tarn/events?after=0`]]) {
        const answer = await rawRequest(server.port, { method, path, headers: { Host: host },
                                                       body: method === 'POST' ? invokeBody : undefined });
        assert.equal(answer.status, 403, `${method} with Host ${host}`);
      }
    }
  });

  test('a call from a page of another origin is refused', async () => {
    const answer = await rawRequest(server.port, {
      method: 'POST', path: `${server.base}/__tarn/bridge`, body: invokeBody,
      headers: { Host: `127.0.0.1:${server.port}`, Origin: 'http://evil.example',
                 'Content-Type': 'text/plain' } });
    assert.equal(answer.status, 403);
    const events = await rawRequest(server.port, {
      path: `${server.base}/__tarn/events?after=0`,
      headers: { Host: `127.0.0.1:${server.port}`, Origin: 'http://evil.example' } });
    assert.equal(events.status, 403);
    assert.doesNotMatch(events.text, /events/);
  });

  test('a question for events names the event it has seen', async () => {
    const ask = (query, method = 'GET') => rawRequest(server.port, {
      method, path: `${server.base}/__tarn/events${query}`,
      headers: { Host: `127.0.0.1:${server.port}`, Origin: `http://127.0.0.1:${server.port}` } });
    // Beyond the last event (a page of an earlier run): the answer comes at once, to catch up.
    const ahead = await ask('?after=5');
    assert.equal(ahead.status, 200);
    assert.deepEqual(JSON.parse(ahead.text), { events: [], last: 0 });
    for (const query of ['?after=', '?after=-1', '?after=1x', '?after=99999999999999999999']) {
      assert.equal((await ask(query)).status, 400, query);
    }
    assert.equal((await ask('?after=0', 'POST')).status, 405);
  });

  test('the address is on the loopback interface only', () => {
    assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
  });
});

test('stopping tarn serve answers the question still waiting for events', async () => {
  const server = await startServe();
  try {
    // Connection: close, or node keeps the connection open for its next request and the
    // server's thread for it may wait out its keep-alive time before the program can end.
    const waiting = rawRequest(server.port, {
      path: `${server.base}/__tarn/events?after=0`,
      headers: { Host: `127.0.0.1:${server.port}`, Connection: 'close' } });
    // Long enough for the request to be waiting at the server, far below its 20 s wait.
    await new Promise((resolve) => setTimeout(resolve, 300));
    const stopped = server.stop();
    const answer = await waiting;
    assert.equal(answer.status, 200);
    assert.deepEqual(JSON.parse(answer.text), { events: [], last: 0 });
    const exit = await stopped;
    assert.deepEqual(exit, { code: 0, signal: null }, 'ended on its own, not killed');
  } finally {
    await server.stop();
  }
});

// Bytes written to one connection, and everything the server sends back until it closes it.
// `guardMs` only ends a connection the server never answers, so that such a fault fails the test
// instead of hanging it.
function exchange(port, text, { guardMs = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    const received = [];
    const guard = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no answer in ${guardMs} ms to ${text.split('\r\n')[0]}`));
    }, guardMs);
    socket.on('data', (chunk) => received.push(chunk));
    socket.on('error', (error) => { clearTimeout(guard); reject(error); });
    socket.on('close', () => {
      clearTimeout(guard);
      const answer = Buffer.concat(received).toString('latin1');
      resolve({ status: Number(answer.match(/^HTTP\/1\.1 (\d{3}) /)?.[1] ?? 0), text: answer });
    });
    socket.write(text);
  });
}

const head = (method, path, host, headers = {}) =>
  `${method} ${path} HTTP/1.1\r\nHost: ${host}\r\n` +
  Object.entries(headers).map(([name, value]) => `${name}: ${value}\r\n`).join('') + '\r\n';

describe('what a client can take from tarn serve', () => {
  // The server's limit on a bridge message.
  const maxBody = 1024 * 1024;
  let server;
  let host;
  before(async () => {
    server = await startServe();
    host = `127.0.0.1:${server.port}`;
  });
  after(async () => { await server?.stop(); });

  test('a request refused before its body is answered without reading the body', async () => {
    // Only the headers are sent: an answer at all shows the server did not wait for the body.
    const wrong = server.token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const huge = { 'Content-Type': 'application/json', 'Content-Length': 100 << 20 };
    const chunked = { 'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' };
    const cases = [
      ['POST', '/__tarn/bridge', host, huge, 403],
      ['POST', `/${wrong}/__tarn/bridge`, host, huge, 403],
      ['POST', `/${wrong}/__tarn/bridge`, host, chunked, 403],
      ['POST', `${server.base}/__tarn/bridge`, 'evil.example', huge, 403],
      ['POST', `${server.base}/__tarn/bridge`, host, { ...huge, Origin: 'http://evil.example' }, 403],
      ['PUT', `${server.base}/__tarn/bridge`, host, huge, 405],
      ['POST', `${server.base}/index.html`, host, chunked, 405],
    ];
    // All at once, as many as the server used to have threads.
    const answers = await Promise.all(cases.concat(cases.slice(0, 1)).map(
      ([method, path, hostName, headers]) => exchange(server.port, head(method, path, hostName, headers))));
    answers.forEach((answer, i) => {
      const [method, path, hostName, , status] = cases[i % cases.length];
      assert.equal(answer.status, status, `${method} ${path} for ${hostName}: ${answer.text}`);
    });
  });

  test('a bridge message over the limit is answered 413, one within it is carried', async () => {
    const bridge = `${server.base}/__tarn/bridge`;
    const declared = await exchange(server.port, head('POST', bridge, host, {
      'Content-Type': 'application/json', 'Content-Length': maxBody + 1 }));
    assert.equal(declared.status, 413, declared.text);

    // Undeclared, in chunks: the server stops reading where the limit is passed. The last chunk
    // passes it by one byte and is all that follows, so that little is left unread.
    const piece = 'x'.repeat(64 * 1024);
    const chunks = `${piece.length.toString(16)}\r\n${piece}\r\n`.repeat(maxBody / piece.length) +
                   '1\r\nx\r\n0\r\n\r\n';
    const streamed = await exchange(server.port, head('POST', bridge, host, {
      'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' }) + chunks);
    assert.equal(streamed.status, 413, streamed.text.slice(0, 200));

    const message = JSON.stringify({ op: 'invoke', command: 'get_app_version', args: {} });
    const padded = message.slice(0, -1) + ' '.repeat(maxBody - message.length) + '}';
    const within = await exchange(server.port, head('POST', bridge, host, {
      'Content-Type': 'application/json', 'Content-Length': padded.length }) + padded);
    assert.equal(within.status, 200);
    assert.match(within.text, /\r\n\r\n\{"ok":true,"value":"0\.5\.6"\}$/);
  });

  // Connections opened all at once, each with the text it sends first.
  async function openConnections(texts) {
    const sockets = texts.map((text) => {
      const socket = connect({ host: '127.0.0.1', port: server.port });
      socket.on('error', () => {});
      socket.sent = new Promise((resolve) => socket.write(text, resolve));
      return socket;
    });
    await Promise.all(sockets.map((socket) => socket.sent));
    return sockets;
  }

  test('slow and idle connections leave the page its threads', async () => {
    // Twice as many connections as the server once had threads: the first half send nothing
    // (they hold a thread until the server gives up waiting), the second half a request line a
    // byte a second, never finishing it, until the page has been answered.
    const idle = await openConnections(Array(8).fill(''));
    const slow = await openConnections(Array(8).fill('GET /'));
    let ticks = 0;
    const trickle = setInterval(() => {
      ticks += 1;
      slow.forEach((socket) => socket.write('a'));
      if (ticks === 30) clearInterval(trickle);
    }, 1000);
    try {
      const page = await exchange(server.port, head('GET', `${server.base}/`, host));
      assert.equal(page.status, 200);
      assert.match(page.text, /<script>\(\(\) => \{/);
    } finally {
      clearInterval(trickle);
      idle.concat(slow).forEach((socket) => socket.destroy());
    }
  });

  test('questions for events that nobody waits for leave the page its threads', async () => {
    const events = `${server.base}/__tarn/events`;
    const start = await exchange(server.port, head('GET', events, host));
    const { last } = JSON.parse(start.text.split('\r\n\r\n')[1]);
    // Each asks for the next event, which does not come, and is then given up on.
    const abandoned = await openConnections(
      Array(64).fill(head('GET', `${events}?after=${last}`, host)));
    abandoned.forEach((socket) => socket.destroy());
    // The guard is below the 20 s that each of them would wait for an event.
    const page = await exchange(server.port, head('GET', `${server.base}/`, host),
                                { guardMs: 15000 });
    assert.equal(page.status, 200);
  });
});
