// "预览变更": what a restore or a migration from the restore panel would change, asked of the
// backend (which changes nothing to answer) and shown part by part in a dialog.

import { bridge } from './bridge-calls.js';
import { $ } from './dom.js';
import { openModal } from './dialogs.js';
import { errorText, isMissing } from './format.js';
import { restorePanelPreview } from './restore-run.js';

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const asList = (value) => (Array.isArray(value) ? value.map(String) : []);
const asObject = (value) => (typeof value === 'object' && value !== null ? value : null);

// The backend words each extension ("Stair Tools 1.0 → 1.2"); its text is shown as it is.
const asTexts = (value) =>
  (Array.isArray(value) ? value.map((item) => String(item?.text ?? '')) : []);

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

const CHANGE_GROUPS = [['added', '新增'], ['replaced', '替换'], ['removed', '移除']];

// Users know their plugins as extensions, so those lead; the files and folders of Plugins stay
// within reach, folded, for what belongs to no extension. An answer that names no extensions
// shows the files alone, as the dialog did before the program knew extensions.
function pluginChanges(files, extensions) {
  const fileGroups = CHANGE_GROUPS.map(([key, title]) =>
    nameGroup(title, asList(files[key]), key));
  if (extensions === null) return fileGroups;
  const groups = CHANGE_GROUPS.map(([key, title]) =>
    nameGroup(title, asTexts(extensions[key]), key));
  const count = CHANGE_GROUPS.reduce((sum, [key]) => sum + asList(files[key]).length, 0);
  if (count === 0) return groups;
  const byFile = element('details', 'preview-files');
  byFile.append(element('summary', 'preview-files-title', `按文件查看（${count} 项）`),
                ...fileGroups);
  return [...groups, byFile];
}

const VERDICT_ORDER = { maybe_incompatible: 0, cannot_check: 1, compatible: 2 };

// "2023（Ruby 2.7）": a Ruby that is not known is left out.
function withRuby(version, ruby) {
  const named = String(version ?? '');
  return typeof ruby === 'string' && ruby !== '' ? `${named}（Ruby ${ruby}）` : named;
}

// "从 SketchUp 2023（Ruby 2.7）到 2024（Ruby 3.2）"; an archive may not say its version.
function journeyText(check) {
  const to = withRuby(check.target_su_version, check.target_ruby);
  if (isMissing(check.archive_su_version)) return `从未知版本到 SketchUp ${to}`;
  const from = `SketchUp ${withRuby(check.archive_su_version, check.archive_ruby)}`;
  // A full-width bracket already parts the words; a bare version needs a space.
  return `从 ${from}${from.endsWith('）') ? '' : ' '}到 ${to}`;
}

function verdictItem(verdict) {
  const kind = String(verdict?.verdict ?? '');
  const text = String(verdict?.text ?? '');
  const reasons = Array.isArray(verdict?.reasons) ? verdict.reasons : [];
  const item = element('li', 'compat-item');
  item.dataset.verdict = kind;
  const head = element('div', 'compat-head');
  head.append(element('span', 'compat-name', String(verdict?.name ?? '')));
  if (typeof verdict?.version === 'string' && verdict.version !== '') {
    head.append(element('span', 'compat-version', verdict.version));
  }
  // The label leaves out the reasons the text names; they are listed one by one below.
  const shown = element('span', 'compat-verdict', String(verdict?.label ?? text));
  shown.title = text;
  head.append(shown);
  item.append(head);
  if (reasons.length > 0) {
    const list = element('ul', 'compat-reasons');
    for (const reason of reasons) list.append(element('li', '', String(reason?.text ?? '')));
    item.append(list);
  }
  return item;
}

// Whether the extensions the archive brings are likely to work in the target's SketchUp, for
// an archive from another version. It is advice: the restore goes ahead whatever it says.
function compatibilitySection(check) {
  const section = element('section', 'preview-part preview-compat');
  section.id = 'preview-compatibility';
  const incompatible = Number(check.incompatible) || 0;
  section.classList.toggle('warn', incompatible > 0);
  section.append(element('h4', 'preview-part-title', '兼容性检查'), line(journeyText(check)));
  section.append(incompatible > 0
    ? line(`${incompatible} 个扩展可能不兼容`, 'warning')
    : line('未发现不兼容的扩展', 'same'));
  const verdicts = Array.isArray(check.extensions) ? [...check.extensions] : [];
  verdicts.sort((a, b) => (VERDICT_ORDER[a?.verdict] ?? 3) - (VERDICT_ORDER[b?.verdict] ?? 3));
  if (verdicts.length > 0) {
    const list = element('ul', 'compat-list');
    list.append(...verdicts.map(verdictItem));
    section.append(list);
  }
  section.append(line('检查结果仅供参考，不会阻止恢复。', 'note'));
  return section;
}

// Each part of the answer, in the order the page names them; a null part is not restored.
const PARTS = [
  {
    key: 'plugins',
    title: '插件',
    render: (part, answer) => pluginChanges(part, asObject(answer?.extensions)),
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
      section.append(...render(part, answer));
    }
    return section;
  });
  // Right after the extensions it speaks of.
  const check = asObject(answer?.compatibility);
  if (check !== null) sections.splice(1, 0, compatibilitySection(check));
  $('preview-body').replaceChildren(...sections);
}

function showStatus(text, kind) {
  const status = line(text, kind);
  status.id = 'preview-status';
  $('preview-body').replaceChildren(status);
}

// Each opening has its number; an answer for an older one is dropped.
let previewNumber = 0;

// The restore panel's run as it is set, a restore or a migration: both are previewed alike.
async function previewRestore() {
  const request = restorePanelPreview();
  if (request === null) return;
  const asked = ++previewNumber;
  $('preview-target').textContent = request.title;
  showStatus('正在分析本次变更...', 'same');
  openModal('preview-modal');
  let answer;
  try {
    answer = await bridge.invoke(request.command, request.args);
  } catch (error) {
    if (asked !== previewNumber) return;
    console.error('预览变更失败:', error);
    showStatus('❌ 无法预览变更: ' + errorText(error), 'error');
    return;
  }
  if (asked !== previewNumber) return;
  showAnswer(answer);
}

export function wirePreview() {
  $('preview-restore-btn').addEventListener('click', previewRestore);
}
