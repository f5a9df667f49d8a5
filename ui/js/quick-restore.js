// Quick restore: started with `--restore <archive> <version>`, the page opens on a panel locked
// to that archive and version. With `--restore <archive>` alone (how opening a .tarn file starts
// the program) it opens on the restore panel with that archive chosen, the user picking the
// version; so does the archive's path given alone.

import { describeArchive } from './archive-info.js';
import { bridge } from './bridge-calls.js';
import { $, setPathText } from './dom.js';
import { switchPanel } from './panels.js';
import { showArchiveToRestore } from './restore.js';
import { setQuickRestoreTarget } from './restore-run.js';

export async function startQuickRestoreIfAsked() {
  let args;
  try {
    args = await bridge.invoke('get_cli_args');
  } catch (error) {
    console.warn('命令行解析跳过', error);
    return;
  }
  if (!Array.isArray(args)) return;
  // A file opened with the program (the file manager, `tarn backup.tarn`) is its one argument.
  if (args.length === 2 && !String(args[1]).startsWith('-')) {
    switchPanel('panel-restore');
    await showArchiveToRestore(String(args[1]));
    return;
  }
  const at = args.indexOf('--restore');
  if (at < 0 || args.length - at - 1 < 1) return;
  if (args.length - at - 1 === 1) {
    switchPanel('panel-restore');
    await showArchiveToRestore(String(args[at + 1]));
    return;
  }
  const archive = String(args[at + 1]);
  const version = String(args[at + 2]);

  setQuickRestoreTarget(archive, version);
  setPathText($('qr-file'), archive);
  $('qr-file').title = archive;
  $('qr-version').textContent = 'SU ' + version;

  try {
    await bridge.window.setSize(720, 580);
  } catch (error) {
    console.error('调整窗口大小失败', error);
  }

  try {
    const info = await bridge.invoke('read_backup_info', { filePath: archive });
    describeArchive(info, 'quick');
  } catch (error) {
    console.error('读取备份信息失败:', error);
    $('qr-info-os').textContent = '解析失败';
  }
  switchPanel('panel-quick-restore');
}
