// The dialog module on the framework's test application: real GTK dialogs, answered with
// keys typed into them through the X server (xdotool), while the page keeps being served.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Driver, waitFor } from './lib/webdriver.mjs';
import { appWindows } from './lib/x11.mjs';

const APP = process.argv[2];

describe('dialog module', () => {
  let driver, session, scratch;

  // Starts the call in the page and returns at once; the answer lands in window.__dialog.
  const start = (cmd, args) => session.executeSync(`
    window.__dialog = undefined;
    window.__HX__.invoke(arguments[0], arguments[1]).then(
      (v) => { window.__dialog = { ok: v }; }, (e) => { window.__dialog = { rejected: String(e && e.message || e) }; });
    return true;`, [cmd, args]);
  const answer = () => session.waitForScript('window.__dialog !== undefined', 'the dialog answer')
    .then(() => session.executeSync('return window.__dialog;'));
  const dialogWindow = (title) => waitFor(() => appWindows(driver.child.pid).find((w) => w.name === title),
    { what: `the dialog "${title}"` });
  // Keys through XTEST into the dialog, focused first.
  const keys = (win, ...args) => {
    execFileSync('xdotool', ['windowfocus', '--sync', win.id]);
    execFileSync('xdotool', args);
  };

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-dialog-'));
    fs.writeFileSync(path.join(scratch, 'picked.txt'), 'x');
    driver = await Driver.start();
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  it('answers a message dialog with the button pressed, and the loop runs meanwhile', async () => {
    await start('plugin:dialog|message', { message: 'Go on?', title: 'Question', buttons: 'OkCancel' });
    const win = await dialogWindow('Question');
    // The page's other calls are answered while the dialog is open.
    assert.deepEqual(await session.invoke('echo', { n: 1 }), { ok: { args: { n: 1 }, window: 'main', page: 'hxapp://localhost/index.html' } });
    assert.equal(await session.executeSync('return window.__dialog === undefined;'), true);
    keys(win, 'key', 'Return');
    assert.deepEqual(await answer(), { ok: 'Ok' });
    await waitFor(() => !appWindows(driver.child.pid).some((w) => w.name === 'Question'), { what: 'the dialog to close' });
  });

  it('answers a closed message dialog as its cancel button', async () => {
    await start('plugin:dialog|message', { message: 'Delete?', title: 'Confirm', buttons: 'YesNo' });
    keys(await dialogWindow('Confirm'), 'key', 'Escape');
    assert.deepEqual(await answer(), { ok: 'No' });
  });

  it('returns the path typed into an open dialog, and null when it is cancelled', async () => {
    const file = path.join(scratch, 'picked.txt');
    await start('plugin:dialog|open', { title: 'Pick a file', defaultPath: scratch });
    const win = await dialogWindow('Pick a file');
    keys(win, 'key', 'ctrl+l');
    keys(win, 'type', '--delay', '20', file);
    keys(win, 'key', 'Return');
    assert.deepEqual(await answer(), { ok: file });
    await start('plugin:dialog|open', { title: 'Pick again', multiple: true });
    keys(await dialogWindow('Pick again'), 'key', 'Escape');
    assert.deepEqual(await answer(), { ok: null });
  });

  it('returns the path named in a save dialog without creating it', async () => {
    const file = path.join(scratch, 'new-name.txt');
    await start('plugin:dialog|save', { title: 'Save as', defaultPath: path.join(scratch, 'draft.txt') });
    const win = await dialogWindow('Save as');
    keys(win, 'key', 'ctrl+a');
    keys(win, 'type', '--delay', '20', file);
    keys(win, 'key', 'Return');
    assert.deepEqual(await answer(), { ok: file });
    assert.equal(fs.existsSync(file), false);
  });

  it('refuses malformed requests without showing anything', async () => {
    // The dialogs of the tests before may still be listed for a moment after they answered.
    await waitFor(() => appWindows(driver.child.pid).length === 1, { what: 'the earlier dialogs to close' });
    assert.deepEqual(await session.invoke('plugin:dialog|message', { message: 'x', kind: 'fatal' }),
      { rejected: 'invalid args `kind` for command `plugin:dialog|message`' });
    assert.deepEqual(appWindows(driver.child.pid).map((w) => w.name), ['Framework Test Window']);
  });
});
