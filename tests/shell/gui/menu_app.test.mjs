// The application menu of the real executable: the bar as shown on the main window, its
// items' actions, the menu events on the main and update pages, the help links through a
// stub opener registered as the desktop's handler, and keys reaching the page first.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';
import { urlHandlerDirs } from '../../gui/lib/url_handler.mjs';
import { appWindows } from '../../gui/lib/x11.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];

describe('halvanth-desktop menu', () => {
  let driver, session, root, env, handler;

  const automation = (cmd, args) => session.automation(cmd, args);
  const choose = (submenu, item, label = 'main') => automation('activate_menu', { submenu, item, label });

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-menu-gui-'));
    handler = urlHandlerDirs(root, { schemes: ['https', 'mailto'] });
    env = { ...process.env, ...handler.env, HOME: path.join(root, 'home'), XDG_CACHE_HOME: path.join(root, 'cache') };
    for (const dir of [env.HOME, env.XDG_CACHE_HOME]) fs.mkdirSync(dir, { recursive: true });
    driver = await Driver.start({ env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('shows the six submenus with their items and accelerators on the main window', async () => {
    const menu = await automation('menu');
    const shown = menu.map((submenu) => [submenu.label, submenu.entries.map((e) =>
      (e.separator ? '---' : [e.id ?? '', e.label, e.accelerator ?? ''].join(' | ')))]);
    assert.deepEqual(shown, [
      ['Halvanth', [' | About Halvanth | ', '---', 'settings | Settings\u2026 | Ctrl+,', '---', ' | Quit | Ctrl+Q']],
      ['File', ['new_chat | New Chat | Ctrl+N', 'new_document | New Document\u2026 | Shift+Ctrl+N', '---',
        ' | Close Window | Ctrl+W']],
      ['Edit', [' | Undo | Ctrl+Z', ' | Redo | Shift+Ctrl+Z', '---', ' | Cut | Ctrl+X', ' | Copy | Ctrl+C',
        ' | Paste | Ctrl+V', ' | Select All | Ctrl+A']],
      ['View', ['reload | Reload | Ctrl+R', 'force_reload | Force Reload | Shift+Ctrl+R', '---',
        ' | Toggle Full Screen | F11']],
      ['Window', [' | Minimize | Ctrl+M', ' | Maximize | ', '---', ' | Close Window | Ctrl+W']],
      ['Help', ['open_docs | Halvanth Docs | ', 'open_support | Contact Support | ']],
    ]);
  });

  it('keeps the web view at 1280x800 with the bar above it, at least 800x600', async () => {
    const state = await automation('window_state');
    assert.equal(state.menuBar, true);
    assert.deepEqual([state.viewWidth, state.viewHeight], [1280, 800]);
    assert.deepEqual(await session.executeSync('return [innerWidth, innerHeight];'), [1280, 800]);
    const [win] = await waitFor(() => {
      const found = appWindows(driver.child.pid).filter((w) => w.name === 'Halvanth');
      return found.length ? found : null;
    }, { what: 'the main X window' });
    const bar = win.height - 800;
    assert.ok(bar > 10 && bar < 80, `menu bar height ${bar}`);
    assert.equal(win.width, 1280);
    assert.deepEqual([win.minWidth, win.minHeight], [800, 600 + bar]);
    // The class the desktop entry names, so the desktop matches the window to it.
    assert.match(execFileSync('xprop', ['-id', win.id, 'WM_CLASS'], { encoding: 'utf8' }),
      new RegExp(`"${APP_ID.replace(/\./g, '\\.')}"\n$`));
  });

  it('reloads the main page, and force-reloads it without the fragment', async () => {
    const base = await session.url();
    await session.executeSync("location.hash = 'frag'; window.__mark = 1;");
    await choose('View', 'Reload');
    await session.waitForScript("window.__mark === undefined && document.readyState === 'complete'", 'the reload');
    assert.equal(await session.url(), `${base}#frag`);
    await session.executeSync('window.__mark = 2;');
    await choose('View', 'Force Reload');
    await session.waitForScript("window.__mark === undefined && document.readyState === 'complete'", 'the force reload');
    assert.equal(await session.url(), base);
  });

  it('sends the three menu events with payload null to the main and the update page', async () => {
    const listen = () => session.evalAsync(`
      window.__seen = [];
      for (const name of ['settings', 'new_chat', 'new_document']) {
        await window.__HX__.listen('halvanth://menu/' + name, (e) => window.__seen.push([e.event, e.payload]));
      }`);
    const mainHandle = await session.windowHandle();
    await automation('open_window', { label: 'updater', url: 'index.html' });
    const updaterHandle = await waitFor(async () => (await session.windowHandles()).find((h) => h !== mainHandle),
      { what: 'the update window' });
    await session.switchTo(updaterHandle);
    await session.waitForScript("document.readyState === 'complete' && !!window.__HX__");
    assert.equal(await session.executeSync('return window.__HX__.label;'), 'updater');
    assert.deepEqual(await listen(), { ok: null });
    await session.switchTo(mainHandle);
    assert.deepEqual(await listen(), { ok: null });
    await session.executeSync('window.__mark = 3;');

    // An identifier that differs only in case does nothing; the events after it arrive.
    await automation('menu_event', { id: 'Reload' });
    await choose('Halvanth', 'Settings\u2026');
    await choose('File', 'New Chat');
    await choose('File', 'New Document\u2026');
    const expected = [['halvanth://menu/settings', null], ['halvanth://menu/new_chat', null],
      ['halvanth://menu/new_document', null]];
    await session.waitForScript('window.__seen.length === 3', 'the main page\'s events');
    assert.deepEqual(await session.executeSync('return window.__seen;'), expected);
    assert.equal(await session.executeSync('return window.__mark;'), 3);
    await session.switchTo(updaterHandle);
    await session.waitForScript('window.__seen.length === 3', 'the update page\'s events');
    assert.deepEqual(await session.executeSync('return window.__seen;'), expected);
    // The update window carries the application menu as well.
    assert.equal((await automation('window_state', { label: 'updater' })).menuBar, true);
    await session.switchTo(mainHandle);
    await automation('hide', { label: 'updater' });
  });

  it('hands the help and support links to the desktop\'s opener', async () => {
    await choose('Help', 'Halvanth Docs');
    await handler.waitForUrl('https://halvanth.example/help');
    await choose('Help', 'Contact Support');
    await handler.waitForUrl('mailto:support@halvanth.example');
    assert.deepEqual(handler.received(), ['https://halvanth.example/help', 'mailto:support@halvanth.example']);
  });

  it('lets the page handle a key before the menu\'s accelerator', async () => {
    await session.executeSync(`
      document.body.insertAdjacentHTML('beforeend', '<input id="hx-keys" value="hello world">');
      const input = document.getElementById('hx-keys');
      input.focus();
      input.setSelectionRange(0, 0);
      window.__keys = [];
      addEventListener('keydown', (e) => {
        if (e.ctrlKey && e.key === 'a') { e.preventDefault(); window.__keys.push('a'); }
        if (e.ctrlKey && e.key === 'r') window.__keys.push('r');
      });
      window.__mark = 4;`);
    // Real X key events to the window, as a keyboard gives them: WebDriver's keys go to the
    // web process directly and never meet the window's accelerators.
    const { xid } = await automation('window_state');
    const press = (keys) => execFileSync('xdotool', ['windowfocus', '--sync', String(xid), 'key', keys]);
    press('ctrl+a');
    await session.waitForScript("window.__keys.includes('a')", 'the page to see Control+A');
    // Select All did not run: the caret stays where it was.
    assert.deepEqual(await session.executeSync(
      "const i = document.getElementById('hx-keys'); return [i.selectionStart, i.selectionEnd];"), [0, 0]);
    press('ctrl+r');
    await session.waitForScript("window.__mark === undefined && document.readyState === 'complete'",
      'Control+R to reload the page');
  });
});
