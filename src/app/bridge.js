// The page's `window.tarn` interface, injected by the program before any script of the page.
// The window and `tarn serve` inject this same file; what differs between them (how a call
// travels, whether dialogs are native) comes from the settings the program places in
// window.__tarnBridgeConfig:
//   {transport: 'window', nonce, probe, events}
//                                        WebKit's message handler, each message with the nonce;
//                                        the program calls window[events] with each event
//   {transport: 'http', base, hostOperations, hostFrame}
//                                        a POST to base + '/__tarn/bridge'; the host answers the
//                                        operations named, the page the rest; hostFrame: the
//                                        host draws the window's frame and title bar; events
//                                        are asked for at base + '/__tarn/events' (long polls)
// Everything the page needs is reached through window.tarn; nothing else is exported.
(() => {
  'use strict';
  // The program puts its settings for this page here just before the script; they are taken
  // out again at once, so the page never sees the per-run secret.
  const config = window.__tarnBridgeConfig;
  delete window.__tarnBridgeConfig;
  if (window.tarn) return;
  // In the window the program answers everything; over HTTP, commands and the operations its
  // host names (none for a plain browser, the dialogs and the window for the Windows window).
  const inWindow = config.transport === 'window';
  const hostOperations = Array.isArray(config.hostOperations) ? config.hostOperations.map(String)
                                                              : [];
  const answeredByHost = (op) => inWindow || hostOperations.includes(op);

  const openableSchemes = ['http:', 'https:', 'mailto:', 'tel:'];
  const isOpenable = (url) => {
    try {
      return openableSchemes.includes(new URL(String(url), location.href).protocol);
    } catch (e) {
      return false;
    }
  };
  const errorText = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message)
                                                                         : String(e);

  // One message to the program; resolves with its reply object {ok, value | error}.
  let send;
  // Over HTTP, while a new listener asks where the events stand: settles either way.
  let eventsStart = null;
  if (inWindow) {
    const handler = window.webkit.messageHandlers.tarn;
    const post = handler.postMessage.bind(handler);
    send = (message) => post(JSON.stringify(Object.assign({}, message, {nonce: config.nonce})))
                            .then((text) => JSON.parse(text));
  } else {
    const bridgeUrl = config.base + '/__tarn/bridge';
    const request = window.fetch.bind(window);
    const post = (message) => request(bridgeUrl, {
                                method: 'POST',
                                headers: {'Content-Type': 'application/json'},
                                body: JSON.stringify(message),
                                cache: 'no-store',
                              }).then((response) => {
                                if (!response.ok) throw new Error('HTTP ' + response.status);
                                return response.json();
                              });
    // A call made just after a new listener waits until the listener knows where it starts, or
    // the events of the command it starts could come before and be missed.
    send = (message) => (eventsStart ? eventsStart.then(() => post(message)) : post(message));
  }
  // Events from the program, e.g. how far a command has come. Each handler receives the event
  // without its name; one that throws keeps no other from its turn.
  const listeners = new Map();
  const listening = () => Array.from(listeners.values()).some((handlers) => handlers.size > 0);
  const deliver = (event) => {
    if (!event || typeof event !== 'object' || typeof event.event !== 'string') return;
    const handlers = listeners.get(event.event);
    if (!handlers) return;
    const fields = Object.assign({}, event);
    delete fields.event;
    for (const handler of Array.from(handlers)) {
      try {
        handler(Object.assign({}, fields));
      } catch (e) {
        if (typeof window.reportError === 'function') window.reportError(e);
      }
    }
  };
  // Called when the first handler is added; over HTTP it starts asking for events.
  let startListening = () => {};
  if (inWindow) {
    // The program calls this function, under a name of this run's, with each event; the page
    // can neither replace it nor list it among window's own properties by accident.
    if (typeof config.events === 'string' && config.events !== '') {
      Object.defineProperty(window, config.events, {value: deliver});
    }
  } else {
    // One request at a time waits at the server for the next events; the answer carries the
    // number to ask after next. Failures wait longer each time and try again, quietly: a
    // progress display can do without events for a while. Asking stops with the last handler
    // and starts again from that moment with the next one.
    const eventsUrl = config.base + '/__tarn/events';
    const fetchEvents = window.fetch.bind(window);
    const firstRetryDelay = 500;
    const longestRetryDelay = 10000;
    let asking = false;
    let last = null;
    let retryDelay = firstRetryDelay;
    const ask = () => {
      if (!listening()) {
        asking = false;
        last = null;
        return;
      }
      const answered =
          fetchEvents(last === null ? eventsUrl : eventsUrl + '?after=' + last, {cache: 'no-store'})
              .then((response) => {
                if (!response.ok) throw new Error('HTTP ' + response.status);
                return response.json();
              });
      if (last === null) {
        const started = answered.then(() => {}, () => {});
        eventsStart = started;
        started.then(() => {
          if (eventsStart === started) eventsStart = null;
        });
      }
      answered
          .then((answer) => {
            if (!answer || !Array.isArray(answer.events) || !Number.isSafeInteger(answer.last)) {
              throw new Error('malformed events');
            }
            last = answer.last;
            retryDelay = firstRetryDelay;
            answer.events.forEach(deliver);
            ask();
          })
          .catch(() => {
            window.setTimeout(ask, retryDelay);
            retryDelay = Math.min(retryDelay * 2, longestRetryDelay);
          });
    };
    startListening = () => {
      if (asking) return;
      asking = true;
      ask();
    };
  }
  const on = (name, handler) => {
    if (typeof handler !== 'function') throw new TypeError('tarn.on needs a function');
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Set());
    // A handler of its own for each call, so that the same function added twice is removed
    // once per unsubscribe.
    const entry = (event) => handler(event);
    listeners.get(key).add(entry);
    startListening();
    return () => {
      listeners.get(key).delete(entry);
    };
  };

  const call = (message) => send(message).then(
      (reply) => (reply && reply.ok) ? reply.value : Promise.reject(String(reply && reply.error)),
      (e) => Promise.reject(errorText(e)));

  // Where the host has no native dialog (a browser), these are answered inside the page.
  // One box shows at a time; later ones wait their turn.
  const boxes = [];
  let boxOpen = false;
  const showNextBox = () => {
    if (boxOpen || boxes.length === 0) return;
    if (!document.body) {
      document.addEventListener('DOMContentLoaded', showNextBox, {once: true});
      return;
    }
    boxOpen = true;
    const {build, resolve} = boxes.shift();
    const overlay = document.createElement('div');
    overlay.className = 'tarn-overlay';
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    overlay.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:flex;' +
        'align-items:center;justify-content:center;background:rgba(0,0,0,0.35);' +
        'font:14px sans-serif;color:#222';
    const box = document.createElement('div');
    box.className = 'tarn-overlay-box';
    box.style.cssText = 'background:#fff;border-radius:8px;padding:16px;min-width:320px;' +
        'max-width:80%;box-shadow:0 4px 24px rgba(0,0,0,0.3);display:flex;' +
        'flex-direction:column;gap:10px';
    overlay.appendChild(box);
    const finish = (answer) => {
      overlay.remove();
      boxOpen = false;
      resolve(answer);
      showNextBox();
    };
    build(overlay, box, finish);
    document.body.appendChild(overlay);
    const focus = overlay.querySelector('input, button');
    if (focus) focus.focus();
  };
  const inPageBox = (build) => new Promise((resolve) => {
    boxes.push({build, resolve});
    showNextBox();
  });
  const element = (tag, id, text) => {
    const node = document.createElement(tag);
    if (id) node.id = id;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const buttonRow = (...buttons) => {
    const row = element('div');
    row.style.cssText = 'display:flex;gap:8px;justify-content:flex-end';
    buttons.forEach((b) => row.appendChild(b));
    return row;
  };
  const filterText = (filters) => (Array.isArray(filters) ? filters : [])
      .map((f) => String(f.name) + ' (' +
                  (Array.isArray(f.extensions) ? f.extensions : []).map((e) => '*.' + e)
                      .join(', ') + ')')
      .join('; ');
  const defaultTitles = {save: '保存文件', open: '打开文件', folder: '选择文件夹'};
  const pathBox = (mode, options) => inPageBox((overlay, box, finish) => {
    overlay.id = 'tarn-dialog';
    overlay.dataset.mode = mode;
    box.appendChild(element('div', 'tarn-dialog-title',
                            options.title ? String(options.title) : defaultTitles[mode]));
    // A folder is chosen whatever it holds.
    box.appendChild(element('div', 'tarn-dialog-filters',
                            mode === 'folder' ? '' : filterText(options.filters)));
    const input = element('input', 'tarn-dialog-path');
    input.type = 'text';
    input.value = (mode !== 'open' && options.defaultPath) ? String(options.defaultPath) : '';
    input.style.cssText = 'width:100%;box-sizing:border-box';
    box.appendChild(input);
    const ok = element('button', 'tarn-dialog-ok', '确定');
    const cancel = element('button', 'tarn-dialog-cancel', '取消');
    box.appendChild(buttonRow(ok, cancel));
    const accept = () => finish(input.value === '' ? null : input.value);
    ok.addEventListener('click', accept);
    cancel.addEventListener('click', () => finish(null));
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') accept();
      if (event.key === 'Escape') finish(null);
    });
  });
  const messageBox = (text) => {
    inPageBox((overlay, box, finish) => {
      overlay.id = 'tarn-message';
      box.appendChild(element('div', 'tarn-message-text', text));
      const ok = element('button', 'tarn-message-ok', '确定');
      box.appendChild(buttonRow(ok));
      ok.addEventListener('click', () => finish(undefined));
    });
    return Promise.resolve(null);
  };
  const askBox = (text) => inPageBox((overlay, box, finish) => {
    overlay.id = 'tarn-ask';
    box.appendChild(element('div', 'tarn-ask-text', text));
    const yes = element('button', 'tarn-ask-yes', '是');
    const no = element('button', 'tarn-ask-no', '否');
    box.appendChild(buttonRow(yes, no));
    yes.addEventListener('click', () => finish(true));
    no.addEventListener('click', () => finish(false));
  });

  // Operations on the window; those the host does not answer are only recorded, for tests to
  // read.
  const serveLog = [];
  const windowOp = (op, fields) => {
    if (answeredByHost(op)) return call(Object.assign({op}, fields));
    serveLog.push(Object.assign({op}, fields));
    return Promise.resolve(null);
  };

  const tarn = {
    invoke: (command, args = {}) => call({op: 'invoke', command: String(command), args}),
    // tarn.on('progress', ({command, bytesDone, bytesTotal, part, file}) => …) answers the
    // function that removes the handler. An event may come after its command's reply.
    on,
    dialog: {
      save: (options = {}) => answeredByHost('dialog.save')
          ? call({op: 'dialog.save', options})
          : pathBox('save', options || {}),
      open: (options = {}) => answeredByHost('dialog.open')
          ? call({op: 'dialog.open', options})
          : pathBox('open', options || {}),
      folder: (options = {}) => answeredByHost('dialog.folder')
          ? call({op: 'dialog.folder', options})
          : pathBox('folder', options || {}),
      message: (text) => answeredByHost('dialog.message')
          ? call({op: 'dialog.message', text: String(text)})
          : messageBox(String(text)),
      ask: (text) => answeredByHost('dialog.ask')
          ? call({op: 'dialog.ask', text: String(text)})
          : askBox(String(text)),
    },
    window: {
      // True when the host draws the window's frame and title bar: the page leaves out its own.
      hostFrame: config.hostFrame === true,
      close: () => windowOp('window.close', {}),
      minimize: () => windowOp('window.minimize', {}),
      startDragging: () => windowOp('window.startDragging', {}),
      setSize: (width, height) => windowOp('window.setSize',
                                           {width: Number(width), height: Number(height)}),
    },
    openUrl: (url) => {
      if (!isOpenable(url)) return Promise.reject('只能打开 http、https、mailto 或 tel 地址');
      return windowOp('openUrl', {url: new URL(String(url), location.href).href});
    },
  };
  Object.defineProperty(window, 'tarn', {value: tarn, enumerable: true});
  if (!inWindow) {
    Object.defineProperty(window, '__tarnServeLog', {value: serveLog});
  }

  window.alert = (text) => {
    tarn.dialog.message(text === undefined ? '' : String(text)).catch(() => {});
  };
  window.confirm = (text) => tarn.dialog.ask(text === undefined ? '' : String(text));

  // The drag-region marker: a press on a marked element moves the window, unless it lands on
  // something clickable inside it that is not marked itself.
  const clickableTags = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'OPTION',
                         'SUMMARY', 'VIDEO', 'AUDIO'];
  const clickableRoles = ['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem',
                          'option', 'combobox', 'slider', 'textbox'];
  const isClickable = (node) => clickableTags.includes(node.tagName) ||
      clickableRoles.includes(node.getAttribute('role')) || node.hasAttribute('onclick') ||
      node.isContentEditable;
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('[data-tarn-drag-region]');
    if (!region) return;
    for (let node = event.target; node && node !== region; node = node.parentElement) {
      if (isClickable(node)) return;
    }
    if (event.detail > 1) return; // a double click: the window cannot be maximised
    tarn.window.startDragging().catch(() => {});
  }, true);

  // The link rule: links meant for a new window go to the default browser instead.
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || !(event.target instanceof Element)) return;
    const link = event.target.closest('a[href], area[href]');
    if (!link) return;
    const target = (link.getAttribute('target') || '').toLowerCase();
    const newWindow = (target !== '' && !['_self', '_parent', '_top'].includes(target)) ||
                      event.ctrlKey || event.shiftKey;
    if (!newWindow || !isOpenable(link.href)) return;
    event.preventDefault();
    tarn.openUrl(link.href).catch(() => {});
  }, true);

  if (config.probe) {
    const report = (received) => send({op: 'probe', received, origin: location.origin})
                                     .catch(() => {});
    tarn.invoke('get_cli_args').then((value) => report({ok: true, value}),
                                      (error) => report({ok: false, error}));
  }
})();
