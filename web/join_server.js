// Joining a server straight from the launcher: from a server row or the command palette.
import { closeDialog } from './dialogs.js';
import { $ } from './dom.js';
import { go } from './nav.js';
import { refresh } from './render.js';
import { api } from './rpc.js';
import { launchOver, S, selectedAccount, setLaunchOver } from './state.js';
import { showStrip } from './taskbar.js';
import { toast } from './toast.js';

// Starts an instance straight into a server: from a server row or the command palette.
export async function joinServer(id, addr) {
  closeDialog(document.getElementById('dlg-inst'));
  closeDialog(document.getElementById('dlg-palette'));
  go('home');
  if (S && S.running) {
    toast('游戏已经在运行了', true);
    return;
  }
  if (!selectedAccount()) {
    go('skin');
    toast('先添加一个账户再开始游戏', true);
    $('offName').focus();
    return;
  }
  if (((S && S.config) || {}).selected !== id) {
    try {
      await api('select', { id });
      await refresh();
    } catch (e) {
      toast(e.message, true);
      return;
    }
  }
  setLaunchOver(false);
  try {
    await api('launch', { id, server: addr });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  if (!launchOver) showStrip('检查文件', 0, '');
  toast('启动后将直接进入 ' + addr);
}
