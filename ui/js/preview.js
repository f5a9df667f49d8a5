// "预览变更": what a restore from the restore panel would change, asked of the backend (which
// changes nothing to answer) and shown part by part in a dialog.

import { bridge, restoreArgs } from './bridge-calls.js';
import { $ } from './dom.js';
import { openModal } from './dialogs.js';
import { errorText } from './format.js';
import { chosenArchivePath } from './restore-run.js';

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const asList = (value) => (Array.isArray(value) ? value.map(String) : []);

// A titled list of names with their count. kind is drawn by the stylesheet (removals stand
// out).
function nameGroup(title, names, kind) {
  const group = element('div', 'preview-group');
  group.dataset.kind = kind;
  const heading = element('div', 'preview-group-title', title);
  heading.append(element('span', 'preview-count', String(names.length)));
  group.append(heading);
  // An empty group is its title and its 0 alone.
  if (names.length === 0) {
    group.classList.add('empty');
  } else {
    const list = element('ul', 'preview-list');
    for (const name of names) list.append(element('li', '', name));
    group.append(list);
  }
  return group;
}

const line = (text, kind = 'plain') => {
  const node = element('p', 'preview-line', text);
  node.dataset.kind = kind;
  return node;
};

// Each part of the answer, in the order the page names them; a null part is not restored.
const PARTS = [
  {
    key: 'plugins',
    title: '插件',
    render: (part) => [
      nameGroup('新增', asList(part.added), 'added'),
      nameGroup('替换', asList(part.replaced), 'replaced'),
      nameGroup('移除', asList(part.removed), 'removed'),
    ],
  },
  {
    key: 'shortcuts',
    title: '快捷键',
    render: (part) => {
      const changed = Number(part.changed) || 0;
      return [changed > 0 ? line(`将变更 ${changed} 个快捷键`) : line('快捷键没有变化', 'same')];
    },
  },
  {
    key: 'env',
    title: '偏好与模板',
    render: (part) => {
      const changed = Number(part.settings_changed) || 0;
      const template = part.default_template;
      return [
        nameGroup('新增模板', asList(part.templates_added), 'added'),
        nameGroup('移除模板', asList(part.templates_removed), 'removed'),
        nameGroup('新增样式', asList(part.styles_added), 'added'),
        nameGroup('移除样式', asList(part.styles_removed), 'removed'),
        changed > 0 ? line(`将变更 ${changed} 项设置`) : line('设置没有变化', 'same'),
        template === null || template === undefined || template === ''
          ? line('默认模板不变', 'same')
          : line(`默认模板将设为 ${String(template)}`),
      ];
    },
  },
];

function showAnswer(answer) {
  const sections = PARTS.map(({ key, title, render }) => {
    const section = element('section', 'preview-part');
    section.id = `preview-${key}`;
    section.append(element('h4', 'preview-part-title', title));
    const part = answer?.[key];
    if (part === null || part === undefined || typeof part !== 'object') {
      section.classList.add('skipped');
      section.append(line('本次不恢复此项，保持原样', 'same'));
    } else {
      section.append(...render(part));
    }
    return section;
  });
  $('preview-body').replaceChildren(...sections);
}

function showStatus(text, kind) {
  const status = line(text, kind);
  status.id = 'preview-status';
  $('preview-body').replaceChildren(status);
}

// Each opening has its number; an answer for an older one is dropped.
let previewNumber = 0;

async function previewRestore() {
  const archive = chosenArchivePath();
  const version = $('restore-su-version').value;
  if (archive === null || version === '') return;
  const asked = ++previewNumber;
  $('preview-target').textContent = `恢复至 SketchUp ${version}`;
  showStatus('正在分析本次恢复的变更...', 'same');
  openModal('preview-modal');
  let answer;
  try {
    answer = await bridge.invoke('preview_restore', restoreArgs(
      archive, version, $('restore-plugins').checked, $('restore-shortcuts').checked,
      $('restore-env').checked));
  } catch (error) {
    if (asked !== previewNumber) return;
    console.error('预览恢复变更失败:', error);
    showStatus('❌ 无法预览变更: ' + errorText(error), 'error');
    return;
  }
  if (asked !== previewNumber) return;
  showAnswer(answer);
}

export function wirePreview() {
  $('preview-restore-btn').addEventListener('click', previewRestore);
}
