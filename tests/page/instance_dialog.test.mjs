// The instance dialog against the real launcher: closing it and opening it
// again at once (as the palette and joining a server do) must leave the new
// opening whole, even though the first closing's event arrives late.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, missing, openPage, shellReady, startLauncher, until, writeInstance } from './support.mjs';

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
        }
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
});
