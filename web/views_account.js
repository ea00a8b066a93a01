// The account card of the role page: list, offline accounts, Microsoft sign-in.
'use strict';

// The role page also holds the skin card (skin.js); both render there.
const skinView = VIEWS.skin;
VIEWS.skin = {
  enter() {
    skinView?.enter?.();
  },
  render() {
    skinView?.render?.();
    const cur = S.config ? S.config.account : '';
    const list = Array.isArray(S.accounts) ? S.accounts : [];
    patchList($('acctList'), list.map((a) => ({
      key: a.id,
      html: '<div class="acct-row' + (a.id === cur ? ' on' : '') + '">' +
        '<span class="avatar" aria-hidden="true" data-acct="' + esc(a.id) + '">' + esc(Array.from(a.name || '?')[0].toUpperCase()) + '</span>' +
        '<span class="c-text"><b>' + esc(a.name) + '</b><small>' + (a.type === 'msa' ? '微软账户' : '离线账户') + '</small></span>' +
        (a.id === cur ? '' : '<button type="button" class="btn small" data-use="' + esc(a.id) + '">使用</button>') +
        '<button type="button" class="icon-btn" data-rm="' + esc(a.id) + '" title="移除" aria-label="' + esc('移除 ' + a.name) + '"><svg viewBox="0 0 12 12" aria-hidden="true"><path d="M2.5 2.5l7 7M9.5 2.5l-7 7"/></svg></button></div>',
    })), '<p class="empty dim">还没有账户</p>');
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

function hideMsCode() {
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
