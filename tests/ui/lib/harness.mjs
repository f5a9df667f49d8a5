// Test harness for the page: a made-up SketchUp tree, `tarn serve` started on it, and Debian's
// chromium driven by playwright-core. Nothing here downloads a browser.
//
//   import { test } from 'node:test';
//   import { openPage, skipWithoutChromium } from './lib/harness.mjs';
//
//   test('shows the version', { skip: skipWithoutChromium() }, async (t) => {
//     const app = await openPage({ versions: { '2024': {} } });
//     t.after(() => app.close());
//     await app.page.waitForSelector('text=0.5.6');
//   });
//
// The Windows program under Wine (tests/windows/page.test.sh) uses the same harness, steered by
// the environment; unset, nothing changes:
//   TARN_SERVE_LAUNCHER        a program that starts TARN_BINARY, e.g. `wine`;
//   TARN_FIXTURE_APPDATA,      the folders the fixture's SketchUp trees go into, in place of a
//   TARN_FIXTURE_LOCALAPPDATA  fresh temporary folder: Wine gives its programs the prefix's
//                              APPDATA and LOCALAPPDATA, whatever the environment says.

import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
         writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..', '..');

export const chromiumPath = process.env.TARN_CHROMIUM || '/usr/bin/chromium';

// Flags that keep chromium quiet and local: no first-run work, no network of its own.
export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function chromiumAvailable() {
  return existsSync(chromiumPath);
}

// For node:test's `skip` option: false when chromium is there, else the reason.
export function skipWithoutChromium() {
  return chromiumAvailable() ? false : `chromium not found at ${chromiumPath}`;
}

export function tarnBinary() {
  const binary = process.env.TARN_BINARY || join(repoRoot, 'build', 'tarn');
  if (!existsSync(binary)) {
    throw new Error(`tarn binary not found at ${binary}; build first or set TARN_BINARY`);
  }
  return binary;
}

function writeTree(folder, files) {
  for (const [relative, content] of Object.entries(files || {})) {
    const path = join(folder, relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, typeof content === 'string' || Buffer.isBuffer(content)
                            ? content
                            : JSON.stringify(content, null, 2));
  }
}

// A SketchUp data tree in a fresh temporary folder.
//
// versions: { '2024': { plugins, templates, styles, sharedPreferences, privatePreferences } }
//   plugins/templates/styles: { 'relative/path': content } below Plugins/Templates/Styles;
//   sharedPreferences/privatePreferences: an object (written as JSON) or the exact text.
//   A version gets Plugins/, SharedPreferences.json ({}) and PrivatePreferences.json ({}) even
//   when not given, so it counts as installed; pass `installed: false` for a bare folder.
// roamingFiles/localFiles: further files below APPDATA / LOCALAPPDATA, for odd layouts.
//
// Answers { root, appData, localAppData, roaming(v), local(v), env, read(path), remove() }.
export function createSketchUpFixture({ versions = {}, roamingFiles, localFiles } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tarn-ui-'));
  const given = process.env.TARN_FIXTURE_APPDATA && process.env.TARN_FIXTURE_LOCALAPPDATA;
  const appData = given ? process.env.TARN_FIXTURE_APPDATA : join(root, 'Roaming');
  const localAppData = given ? process.env.TARN_FIXTURE_LOCALAPPDATA : join(root, 'Local');
  mkdirSync(appData, { recursive: true });
  mkdirSync(localAppData, { recursive: true });
  const roaming = (v) => join(appData, 'SketchUp', `SketchUp ${v}`, 'SketchUp');
  const local = (v) => join(localAppData, 'SketchUp', `SketchUp ${v}`, 'SketchUp');

  for (const [version, spec] of Object.entries(versions)) {
    const r = roaming(version);
    const l = local(version);
    mkdirSync(r, { recursive: true });
    mkdirSync(l, { recursive: true });
    if (spec.installed === false) continue;
    mkdirSync(join(r, 'Plugins'), { recursive: true });
    writeTree(join(r, 'Plugins'), spec.plugins);
    writeTree(join(r, 'Templates'), spec.templates);
    writeTree(join(r, 'Styles'), spec.styles);
    writeTree(r, { 'SharedPreferences.json': spec.sharedPreferences ?? {} });
    writeTree(l, { 'PrivatePreferences.json': spec.privatePreferences ?? {} });
  }
  writeTree(appData, roamingFiles);
  writeTree(localAppData, localFiles);

  return {
    root,
    appData,
    localAppData,
    roaming,
    local,
    env: given ? {} : { APPDATA: appData, LOCALAPPDATA: localAppData },
    remove() {
      rmSync(root, { recursive: true, force: true });
      if (given) {
        rmSync(join(appData, 'SketchUp'), { recursive: true, force: true });
        rmSync(join(localAppData, 'SketchUp'), { recursive: true, force: true });
      }
    },
  };
}

// A private place below `root` for everything a scheduled backup touches, as environment for
// tarn: the systemd units (XDG_CONFIG_HOME), the schedule log (XDG_STATE_HOME), a runtime
// folder, and systemctl played by a script (TARN_SYSTEMCTL) that adds each call's arguments to
// SYSTEMCTL_LOG and answers that there is a user session unless NO_SESSION is set. The real
// user manager is never asked.
export function scheduleHome(root) {
  const env = {
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    TARN_SYSTEMCTL: join(root, 'systemctl'),
    SYSTEMCTL_LOG: join(root, 'systemctl.log'),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true });
  writeFileSync(env.TARN_SYSTEMCTL, '#!/bin/sh\necho "$*" >>"$SYSTEMCTL_LOG"\n' +
                '[ "$1 $2" != "--user show-environment" ] || [ -z "${NO_SESSION:-}" ]\n');
  chmodSync(env.TARN_SYSTEMCTL, 0o755);
  writeFileSync(env.SYSTEMCTL_LOG, '');
  return env;
}

// Starts `tarn serve --port 0 -- <args>` with APPDATA/LOCALAPPDATA from the fixture (and any
// further environment). Answers { url, origin, base, token, port, process, output(), stop() }:
// url ends with "/", e.g. http://127.0.0.1:41234/<token>/.
export async function startServe({ fixture, args = [], env = {}, timeoutMs = 10000 } = {}) {
  const childEnv = { ...process.env, ...(fixture ? fixture.env : {}), ...env };
  const launcher = process.env.TARN_SERVE_LAUNCHER;
  const command = [tarnBinary(), 'serve', '--port', '0', '--', ...args];
  const child = spawn(launcher || command[0], launcher ? command : command.slice(1), {
    env: childEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`tarn serve printed no address in ${timeoutMs} ms: ${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = stdout.match(/^(http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/)$/m);
      if (match) {
        clearTimeout(timer);
        resolveUrl(match[1]);
      }
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`tarn serve ended (${code ?? signal}): ${stderr}`));
    });
  });
  const parsed = new URL(url);
  const exited = new Promise((resolveExit) => child.on('exit', (code, signal) =>
                                                          resolveExit({ code, signal })));
  return {
    url,
    origin: parsed.origin,
    base: parsed.pathname.replace(/\/$/, ''),
    token: parsed.pathname.split('/')[1],
    port: Number(parsed.port),
    process: child,
    output: () => ({ stdout, stderr }),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
        const result = await exited;
        clearTimeout(timer);
        return result;
      }
      return exited;
    },
  };
}

// Counts the bridge calls of `tarn serve` still open, from the request until the page has
// taken in the answer (the count drops a task after the reply is read, so the page's own
// steps on it have run). Installed before any of the page's scripts.
const BRIDGE_TRACKER = `(() => {
  const original = window.fetch.bind(window);
  window.__bridgeCallsOpen = 0;
  const done = () => setTimeout(() => { window.__bridgeCallsOpen -= 1; });
  window.fetch = (resource, options) => {
    if (!String(resource).endsWith('/__tarn/bridge')) return original(resource, options);
    window.__bridgeCallsOpen += 1;
    return original(resource, options).then((response) => {
      if (!response.ok) {
        done();
        return response;
      }
      const readJson = response.json.bind(response);
      response.json = () => {
        const read = readJson();
        read.then(done, done);
        return read;
      };
      return response;
    }, (error) => {
      done();
      throw error;
    });
  };
})();`;

// Debian's chromium in a fresh profile. Answers { context, userDataDir, close() }.
export async function launchBrowser({ viewport = { width: 860, height: 685 } } = {}) {
  const { chromium } = await import('playwright-core');
  const userDataDir = mkdtempSync(join(tmpdir(), 'tarn-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumArgs,
      viewport,
      locale: 'zh-CN',
    });
    await context.addInitScript(BRIDGE_TRACKER);
  } catch (error) {
    if (context) await context.close().catch(() => {});
    rmSync(userDataDir, { recursive: true, force: true });
    throw error;
  }
  return {
    context,
    userDataDir,
    async close() {
      await context.close().catch(() => {});
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Everything at once: a fixture (unless given), `tarn serve` on it, chromium at its address.
//
// options: { versions, roamingFiles, localFiles } for the fixture, or { fixture };
//          args: what the page gets from get_cli_args after the program path;
//          timeoutMs: Playwright's default wait (10 s);
//          env: more environment for tarn; viewport; waitUntil (default 'load').
// Answers { page, server, browser, fixture, consoleMessages, pageErrors, close() }.
// The page's console output and uncaught errors are collected for assertions.
export async function openPage(options = {}) {
  const ownFixture = !options.fixture;
  const fixture = options.fixture || createSketchUpFixture(options);
  let server;
  let browser;
  try {
    server = await startServe({ fixture, args: options.args || [], env: options.env || {} });
    browser = await launchBrowser({ viewport: options.viewport });
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    page.setDefaultTimeout(options.timeoutMs || 10000);
    const consoleMessages = [];
    const pageErrors = [];
    page.on('console', (message) => consoleMessages.push({ type: message.type(),
                                                           text: message.text() }));
    page.on('pageerror', (error) => pageErrors.push(error));
    await page.goto(server.url, { waitUntil: options.waitUntil || 'load' });
    return {
      page,
      server,
      browser,
      fixture,
      consoleMessages,
      pageErrors,
      async close() {
        await browser.close();
        await server.stop();
        if (ownFixture) fixture.remove();
      },
    };
  } catch (error) {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (ownFixture) fixture.remove();
    throw error;
  }
}

// Ends what a group of tests opened for all of them, whichever of it was made before a failure:
// the page with its server, the SketchUp tree and the work folder.
export async function closeAll({ app, fixture, work }) {
  await app?.close();
  fixture?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
}

// Answers the in-page file dialog of `tarn serve` (#tarn-dialog): types the path and presses
// OK, or cancels when path is null. Waits for the dialog to appear first.
export async function answerFileDialog(page, path) {
  await page.waitForSelector('#tarn-dialog');
  if (path === null) {
    await page.click('#tarn-dialog-cancel');
  } else {
    await page.fill('#tarn-dialog-path', path);
    await page.click('#tarn-dialog-ok');
  }
}

// Reads and dismisses the in-page message box (#tarn-message); answers its text.
// The restore panel's choices, as a user makes them: an archive through the file dialog (waiting
// until its check is over), and the version to restore onto.
export async function chooseArchive(page, path) {
  await page.click('#restore-file-display');
  await answerFileDialog(page, path);
  await page.waitForFunction(() => document.getElementById('info-verify').dataset.state !==
                                   'verifying');
}

export async function chooseTarget(page, version) {
  await page.click('#restore-su-display');
  await page.click(`#restore-su-dropdown >> text=SketchUp ${version}`);
}

export async function dismissMessage(page) {
  await page.waitForSelector('#tarn-message');
  const text = await page.textContent('#tarn-message-text');
  await page.click('#tarn-message-ok');
  return text;
}

// Answers the in-page yes/no box (#tarn-ask); answers its text.
export async function answerAsk(page, yes) {
  await page.waitForSelector('#tarn-ask');
  const text = await page.textContent('#tarn-ask-text');
  await page.click(yes ? '#tarn-ask-yes' : '#tarn-ask-no');
  return text;
}

// Window operations the page asked for (close, minimize, startDragging, setSize, openUrl),
// which `tarn serve` records instead of doing.
// Resolves once every bridge call the page has made is answered and taken in: what the page
// does next without a user is done.
export async function waitForBridgeIdle(page) {
  await page.waitForFunction(() => window.__bridgeCallsOpen === 0);
}

// Resolves once no animation or transition runs in the page, or below `selector`.
export async function waitForAnimations(page, selector = null) {
  await page.waitForFunction((sel) => {
    const animations = sel ? document.querySelector(sel).getAnimations({ subtree: true })
                           : document.getAnimations();
    return animations.every((a) => a.playState === 'finished' || a.playState === 'idle');
  }, selector);
}

export function windowOperations(page) {
  return page.evaluate(() => window.__tarnServeLog.map((entry) => ({ ...entry })));
}

// Calls a command from inside the page through the injected bridge, as the page would.
// Answers { ok: true, value } or { ok: false, error }.
export function invokeInPage(page, command, args = {}) {
  return page.evaluate(([c, a]) => window.tarn.invoke(c, a).then(
                                        (value) => ({ ok: true, value }),
                                        (error) => ({ ok: false, error })),
                       [command, args]);
}

// Entry names of a ZIP file, each with its method (Stored or Defl:N), as unzip lists them.
export function archiveEntries(path) {
  const listing = execFileSync('unzip', ['-v', path], { encoding: 'utf8' });
  const entries = new Map();
  for (const line of listing.split('\n')) {
    const match = line.match(/^\s*\d+\s+(Stored|Defl:\w)\s+.*\s{2}(\S.*)$/);
    if (match) entries.set(match[2], match[1]);
  }
  return entries;
}

// Makes an archive's manifest claim other counts than those of what it holds, as archives
// written by earlier versions could (their counts were measured before the backup). Every
// entry keeps its bytes and its place; the manifest stays first.
export function claimManifestCounts(path, counts) {
  execFileSync('python3', ['-c', `
import json, os, sys, zipfile
path, counts = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(path) as source:
    entries = [(info, source.read(info.filename)) for info in source.infolist()]
partial = path + '.counts'
with zipfile.ZipFile(partial, 'w') as target:
    for info, data in entries:
        if info.filename == 'manifest.json':
            manifest = json.loads(data)
            manifest['payload'].update(counts)
            data = json.dumps(manifest, ensure_ascii=False).encode()
        target.writestr(info, data)
os.replace(partial, path)
`, path, JSON.stringify(counts)]);
  return path;
}

// Every folder and file below `folder`, by its "/"-joined path relative to it: 'folder' for a
// folder, the SHA-256 of the bytes for a file. Two trees are alike exactly when these are equal.
export function fileTree(folder) {
  const tree = {};
  const walk = (current) => {
    for (const entry of readdirSync(current, { withFileTypes: true })) {
      const path = join(current, entry.name);
      const key = relative(folder, path).split('\\').join('/');
      if (entry.isDirectory()) {
        tree[key] = 'folder';
        walk(path);
      } else {
        tree[key] = createHash('sha256').update(readFileSync(path)).digest('hex');
      }
    }
  };
  if (existsSync(folder)) walk(folder);
  return tree;
}
