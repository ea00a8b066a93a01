// The account card of the role page: list, offline accounts, Microsoft sign-in.
import { $, button, CROSS_ICON, el, iconButton, setText } from './dom.js';
import { patchList } from './list.js';
import { refreshQuietly } from './render.js';
import { call } from './rpc.js';
import { enterSkinPage, renderSkinCard } from './skin.js';
import { S, VIEWS } from './state.js';

function accountRow(a, selected) {
  const row = el('div', selected ? 'acct-row on' : 'acct-row');
  // The name's first letter until the skin's head is drawn over it.
  const avatar = el('span', 'avatar', Array.from(a.name || '?')[0].toUpperCase());
  avatar.setAttribute('aria-hidden', 'true');
  avatar.dataset.acct = a.id;
  const text = el('span', 'c-text');
  text.append(el('b', '', a.name), el('small', '', a.type === 'msa' ? '微软账户' : '离线账户'));
  row.append(avatar, text);
  if (!selected) {
    const use = button('btn small', '使用');
    use.dataset.use = a.id;
    row.append(use);
  }
  const rm = iconButton('icon-btn', '移除', '移除 ' + a.name, CROSS_ICON);
  rm.dataset.rm = a.id;
  row.append(rm);
  return row;
}

// The role page holds the skin card (skin.js) and the account card; both render there.
VIEWS.skin = {
  enter() {
    enterSkinPage();
  },
  render() {
    const cur = S.config ? S.config.account : '';
    const list = Array.isArray(S.accounts) ? S.accounts : [];
    patchList($('acctList'), list.map((a) => ({
      key: a.id, data: [a.name, a.type, a.id === cur], build: () => accountRow(a, a.id === cur),
    })), () => el('p', 'empty dim', '还没有账户'));
    renderSkinCard();
  },
};

async function addOffline() {
  const input = $('offName');
  const name = input.value.trim();
  try {
    await call('addOffline', { name }, '已添加 ' + name);
    input.value = '';
    refreshQuietly();
  } catch {
    // the toast said why
  }
}

export function hideMsCode() {
  $('msBox').hidden = true;
}

function setupAccounts() {
  $('offAdd').addEventListener('click', addOffline);
  $('offName').addEventListener('keydown', (e) => { if (e.key === 'Enter') addOffline(); });
  $('acctList').addEventListener('click', async (e) => {
    const use = e.target.closest('[data-use]');
    const rm = e.target.closest('[data-rm]');
    try {
      if (use) await call('selectAccount', { id: use.dataset.use });
      else if (rm) await call('removeAccount', { id: rm.dataset.rm });
      else return;
    } catch {
      return;
    }
    refreshQuietly();
  });
  $('msLogin').addEventListener('click', async () => {
    let r;
    try {
      r = await call('msLogin');
    } catch {
      return;
    }
    setText($('msText'), '浏览器已打开 ' + (r && r.url) + '，输入下面的代码完成登录');
    setText($('msCode'), r && r.code);
    $('msBox').hidden = false;
  });
  $('msCancel').addEventListener('click', () => {
    hideMsCode();
    call('msCancel').catch(() => {});
  });
}
setupAccounts();
