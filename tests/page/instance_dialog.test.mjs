// The instance dialog against the real launcher: closing it and opening it
// again at once (as the palette and joining a server do) must leave the new
// opening whole, even though the first closing's event arrives late.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  SCREENSHOTS, ensureDir, launchBrowser, missing, openPage, prepareThemePhotos, settled, shellReady, startLauncher, until, writeInstance,
} from './support.mjs';

const skip = missing();

// The one file a folder holds.
function readdirOne(dir) {
  const names = readdirSync(dir);
  assert.equal(names.length, 1, dir);
  return names[0];
}

describe('instance dialog', { skip: skip ?? false }, () => {
  let launcher;
  let browser;
  let page;
  let errors;

  before(async () => {
    launcher = await startLauncher({
      prepare(data) {
        const game = path.join(data, '.minecraft');
        writeInstance(game, 'fab-1', { name: '樱花生存', loader: 'fabric', created: 1700000000 });
        writeInstance(game, 'van-2', { name: '原版测试', created: 1600000000 });
        // Whichever folder the instance runs in, it has one mod.
        for (const dir of [path.join(game, 'mods'), path.join(game, 'versions', 'fab-1', 'mods')]) {
          mkdirSync(dir, { recursive: true });
          writeFileSync(path.join(dir, 'sodium.jar'), 'not really a jar');
          mkdirSync(path.join(dir, '..', 'saves', '家园'), { recursive: true });
          writeFileSync(path.join(dir, '..', 'saves', '家园', 'level.dat'), 'not really a save');
        }
        // Two games of the last days, for the home page's history.
        const now = Math.floor(Date.now() / 1000);
        writeFileSync(path.join(data, 'history.json'), JSON.stringify({ sessions: [
          { start: now - 86400, played: 3600, ms: 8000 }, { start: now, played: 1200, ms: 6000 }] }));
        writeFileSync(path.join(data, 'config.json'),
          JSON.stringify({ selected: 'fab-1', memoryMB: 3072, jvmArgs: '-Dglobal=1', width: 800, gameMode: true }));
      },
    });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url));
    await shellReady(page);
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
  });

  const modRows = () => page.evaluate(() => document.querySelectorAll('#tabList [data-toggle]').length);

  test('closing and reopening at once leaves the new opening whole', async () => {
    await page.evaluate(async () => {
      await openInst('fab-1');
      document.querySelector('#instTabs button[data-v="mod"]').click();
    });
    await until(async () => (await modRows()) === 1, 'the mods tab');

    // Same instance, another instance, and the palette's way of getting there.
    for (const [id, how] of [['fab-1', 'same'], ['van-2', 'other'], ['fab-1', 'palette']]) {
      await page.evaluate(async ([id, how]) => {
        // The close events of the dialogs closed here, heard after the page's own listeners.
        const closing = (how === 'palette' ? ['dlg-inst', 'dlg-palette'] : ['dlg-inst']).map((d) =>
          new Promise((r) => document.getElementById(d).addEventListener('close', r, { once: true })));
        if (how === 'palette') {
          // Opening the palette closes the dialog; running an item closes the palette.
          togglePalette();
          closeDialog(document.getElementById('dlg-palette'));
        } else {
          closeDialog(document.getElementById('dlg-inst'));
        }
        await openInst(id);
        document.querySelector('#instTabs button[data-v="mod"]').click();
        // Let every queued close event arrive.
        await Promise.all(closing);
      }, [id, how]);
      const state = await page.evaluate(() => ({
        open: document.getElementById('dlg-inst').open,
        inst: curInst && curInst.id,
        focusInside: document.getElementById('dlg-inst').contains(document.activeElement),
      }));
      assert.deepEqual(state, { open: true, inst: id, focusInside: true }, how);
      if (id === 'fab-1') await until(async () => (await modRows()) === 1, `the mods tab (${how})`);
    }

    // A real close still clears the dialog's instance and hands focus back.
    await page.evaluate(() => closeDialog(document.getElementById('dlg-inst')));
    await until(() => page.evaluate(() => curInst === null), 'the instance to be let go');
    assert.deepEqual(errors, []);
  });

  test('the settings tab follows the global settings until told, refuses bad values, and saves by keyboard', async () => {
    const doc = () => JSON.parse(readFileSync(path.join(launcher.data, '.minecraft', 'versions', 'van-2', 'van-2.json'), 'utf8'));
    const status = () => page.evaluate(() => document.getElementById('isStatus').textContent);
    await page.evaluate(() => openInst('van-2'));
    await page.getByRole('group', { name: '实例内容' }).getByRole('button', { name: '设置' }).click();
    const shown = await page.evaluate(() => ({
      follows: [...document.querySelectorAll('#instSettings [data-follow]')].map((c) => c.checked),
      memory: document.getElementById('isMemory').value,
      memoryOff: document.getElementById('isMemory').disabled,
      jvm: document.getElementById('isJvmArgs').value,
      width: document.getElementById('isWidth').value,
      list: document.getElementById('tabList').hidden,
      gameMode: document.getElementById('isGameMode').textContent,
      installed: (S.wrappers || []).includes('gamemoderun'),
    }));
    assert.deepEqual(shown.follows, [true, true, true, true, true, true]);
    assert.deepEqual([shown.memory, shown.memoryOff, shown.jvm, shown.width, shown.list], ['3072', true, '-Dglobal=1', '800', true]);
    // The switch is on: the tab says whether it takes effect on this machine.
    assert.match(shown.gameMode, shown.installed ? /会在最前面加上 gamemoderun/ : /没有安装 gamemode/);

    // Memory above the machine's and an environment key with "=" are refused; the record stays as it was.
    const before = doc().quillaven;
    const follow = (group) => page.locator(`#instSettings .set-row[data-group="${group}"] [data-follow]`);
    await follow('memory').uncheck();
    await page.fill('#isMemory', '99999999');
    await page.getByRole('button', { name: '保存设置' }).click();
    await until(async () => (await status()).includes('超过了本机的'), 'the memory refusal');
    assert.deepEqual(doc().quillaven, before);
    await page.fill('#isMemory', '1024');
    await follow('env').uncheck();
    await page.fill('#isEnv', 'A=B=C\nMESA_GL_VERSION_OVERRIDE=4.5');
    await follow('wrapper').uncheck();
    await page.fill('#isWrapper', 'mangohud\n--dlsym');

    // Saved with the keyboard alone: the button is reached with Tab and pressed with Enter.
    await page.focus('#isWrapper');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'isSave');
    await page.keyboard.press('Enter');
    await until(async () => doc().quillaven.memoryMB === 1024, 'the saved record');
    await until(() => page.evaluate(() => document.querySelector('#toasts')?.textContent.includes('设置已保存')), 'the answer');
    const saved = doc().quillaven;
    assert.deepEqual(saved.env, { A: 'B=C', MESA_GL_VERSION_OVERRIDE: '4.5' });
    assert.deepEqual(saved.wrapper, ['mangohud', '--dlsym']);
    assert.equal(saved.name, '原版测试');
    assert.equal('jvmArgs' in saved, false, 'a group left following is not written');
    assert.equal(await status(), '');
    // Another tab and back shows what was saved.
    const tabs = page.getByRole('group', { name: '实例内容' });
    await tabs.getByRole('button', { name: '模组' }).click();
    await tabs.getByRole('button', { name: '设置' }).click();
    assert.deepEqual(await page.evaluate(() => [document.getElementById('isWrapper').value,
      document.getElementById('isMemory').disabled]), ['mangohud\n--dlsym', false]);

    // Following again removes the instance's own value.
    await follow('memory').check();
    await page.getByRole('button', { name: '保存设置' }).click();
    await until(async () => !('memoryMB' in doc().quillaven), 'the memory to follow again');
    // The answer shows the global value in the control again.
    await until(() => page.evaluate(() => document.getElementById('isMemory').value === '3072'), 'the global memory shown');
    await page.evaluate(() => closeDialog(document.getElementById('dlg-inst')));
    assert.deepEqual(errors, []);
  });

  test('a desktop shortcut is made from the dialog, in the menu and on the desktop', async () => {
    const file = path.join(launcher.data, 'xdg-data', 'applications');
    await page.evaluate(() => openInst('van-2'));
    await page.getByRole('button', { name: '创建桌面快捷方式' }).click();
    await until(() => page.evaluate(() =>
      [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.includes('已创建桌面快捷方式'))),
    'the toast');
    const made = (dir) => existsSync(dir) ? readFileSync(path.join(dir, readdirOne(dir)), 'utf8') : '';
    const entry = made(file);
    assert.match(entry, /^Name=原版测试$/m);
    assert.match(entry, / --launch van-2$/m);
    assert.equal(made(path.join(launcher.data, 'Desktop')), entry);
    await page.evaluate(() => closeDialog(document.getElementById('dlg-inst')));
    assert.deepEqual(errors, []);
  });
  test('world backups, the export choices and the play history: by keyboard, readable, in every theme', async () => {
    await page.evaluate(() => openInst('fab-1'));
    await until(() => page.evaluate(() => !document.getElementById('instBackupOn').disabled), 'the world-backup choice');
    await page.focus('#instBackupOn');
    await page.keyboard.press('Space');
    await until(async () => (await launcher.rpc('worldBackups', { instance: 'fab-1' })).result?.enabled === true, 'the choice stored');
    await page.focus('#instBackupKept');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('0');
    await page.keyboard.press('Tab');
    // Refused with the reason, and the field shows the stored number again.
    await until(() => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent === '保留份数应在 1 到 100 之间')), 'the refusal');
    await until(async () => (await page.inputValue('#instBackupKept')) === '3', 'the stored number');

    await page.focus('#instExport');
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => [...document.querySelectorAll('#exList input')].map((b) => b.value).includes('saves/家园')), 'the saves to choose');
    const choices = await page.$$eval('#exList input', (b) => b.map((x) => [x.value, x.checked]));
    assert.deepEqual(choices.slice(0, 2), [['config', true], ['options.txt', true]]);
    assert.ok(choices.some(([v, c]) => v === 'saves/家园' && !c), JSON.stringify(choices));

    const text = await page.evaluate(() => { closeDialog(document.getElementById('dlg-export')); closeDialog(document.getElementById('dlg-inst')); go('home'); return document.getElementById('historyText').textContent; });
    assert.match(text, /^近 30 天共游玩 80 分钟：/);
    assert.equal(await page.textContent('#tileSpeed'), '7.0 s');

    await prepareThemePhotos(page);
    const dir = path.join(SCREENSHOTS, 'instance');
    ensureDir(dir);
    const shots = [
      ['home', () => page.evaluate(() => go('home')), '#page-home'],
      ['export', () => page.evaluate(async () => { await openInst('fab-1'); document.getElementById('instExport').click(); }), '#dlg-export'],
    ];
    const problems = [];
    for (const theme of ['sakura', 'white', 'black']) {
      await page.evaluate((th) => { window.__theme = th; S.config.theme = th; render(); }, theme);
      for (const [name, show, root] of shots) {
        await page.evaluate(() => hideAll());
        await show();
        await page.evaluate(() => { document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()); document.activeElement?.blur(); });
        await settled(page);
        await page.screenshot({ path: path.join(dir, `${theme}-${name}.png`) });
        const v = await page.evaluate(async (sel) => {
          const r = await axe.run(document.querySelector(sel), { resultTypes: ['violations'] });
          return r.violations.filter((x) => x.impact === 'serious' || x.impact === 'critical')
            .map((x) => x.id + ': ' + x.nodes.map((n) => n.target.join(' ')).join(', '));
        }, root);
        if (v.length) problems.push(`${theme} ${name}: ${v.join(' | ')}`);
      }
    }
    await page.evaluate(() => hideAll());
    assert.deepEqual(problems, []);
    assert.deepEqual(errors, []);
  });
});
