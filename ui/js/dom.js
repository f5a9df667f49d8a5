// Small helpers over the document shared by every panel.
//
// Rule kept throughout: whatever comes from the backend or the file system (paths, versions,
// descriptions, error texts) is put into the page with textContent, never parsed as markup.

export const $ = (id) => document.getElementById(id);
export const root = document.documentElement;

export function showMessage(text) {
  // alert() is redirected to the program's message box and does not block the script.
  window.alert(text);
}

export function activePanelId() {
  const active = document.querySelector('.panel.active');
  return active ? active.id : null;
}

// Long paths are cut at their start (right-to-left box); the text itself sits in an isolated
// left-to-right run so slashes and dots stay where they belong.
export function setPathText(element, text) {
  const run = document.createElement('bdi');
  run.dir = 'ltr';
  run.textContent = text;
  element.replaceChildren(run);
}
