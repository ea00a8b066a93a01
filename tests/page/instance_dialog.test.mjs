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
        writeFileSync(path.join(data, 'config.json'), JSON.stringify({ selected: 'fab-1' }));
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
