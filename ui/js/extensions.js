// The extensions of a Plugins folder as users know them (the name its loader registers, with
// its version and creator when the loader states them), listed on the backup panel for the
// chosen version and on the restore panel for the chosen archive.

import { isMissing } from './format.js';

export const NO_EXTENSIONS_TEXT = '未发现第三方扩展';

// An unknown version or creator is left blank: the backend says null, the user reads nothing.
const known = (value) => (isMissing(value) ? '' : String(value));

function cell(className, text) {
  const node = document.createElement('span');
  node.className = className;
  node.textContent = text;
  return node;
}

// Name, version and creator in columns of their own, so that rows line up; the row's title
// holds all three, since a long name or creator is cut.
function row(name, version, creator, className = 'ext-row') {
  const item = document.createElement('li');
  item.className = className;
  item.append(cell('ext-name', name), cell('ext-version', version), cell('ext-creator', creator));
  item.title = [name, version, creator].filter((text) => text !== '').join(' · ');
  return item;
}

function note(text) {
  const item = document.createElement('li');
  item.className = 'ext-note';
  item.textContent = text;
  return item;
}

// A quiet line in place of the list: while it is read, or when it could not be.
export function showExtensionsNote(list, text) {
  list.replaceChildren(note(text));
}

// records: the answer's extensions; others: {names, files, bytes} of the files no extension
// claims, shown as one line when there are any.
export function showExtensions(list, records, others) {
  const extensions = Array.isArray(records) ? records : [];
  const rows = extensions.map((record) =>
    row(known(record?.name), known(record?.version), known(record?.creator)));
  if (rows.length === 0) rows.push(note(NO_EXTENSIONS_TEXT));
  const files = Number(others?.files) || 0;
  if (files > 0) {
    const loose = row('其他文件', '', `${files} 个文件`, 'ext-row ext-others');
    if (Array.isArray(others.names)) loose.title = others.names.map(String).join('、');
    rows.push(loose);
  }
  list.replaceChildren(...rows);
}

// The restore panel shows a list folded behind a small toggle in its "包含插件" cell: open, it
// would push the start button out of the window. Each new list comes folded; the toggle names
// how many extensions it holds, and is left out when there is nothing to unfold.
export function foldExtensions(list, toggle, records, others) {
  const count = Array.isArray(records) ? records.length : 0;
  toggle.dataset.count = String(count);
  setFolded(list, toggle, true);
  toggle.classList.toggle('hidden', count === 0 && !(Number(others?.files) > 0));
}

function setFolded(list, toggle, folded) {
  list.classList.toggle('folded', folded);
  toggle.setAttribute('aria-expanded', String(!folded));
  const count = Number(toggle.dataset.count) || 0;
  if (!folded) toggle.textContent = '收起';
  else toggle.textContent = count > 0 ? `查看 ${count} 个扩展` : '查看文件';
}

export function wireFoldToggle(list, toggle) {
  toggle.addEventListener('click', () => {
    setFolded(list, toggle, !list.classList.contains('folded'));
    if (!list.classList.contains('folded')) list.scrollIntoView({ block: 'nearest' });
  });
}
