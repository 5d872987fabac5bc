// The menu, tray and image modules on the framework's test application: menus built through
// resource ids, shown as a popup (chosen with keys through the X server) and as a window menu,
// a tray icon built and changed, images made from pixels.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { scratchHome } from './lib/scratch_home.mjs';
import { Driver, waitFor } from './lib/webdriver.mjs';

const APP = process.argv[2];
const NS = (cmd) => `not supported on Linux: ${cmd}`;

describe('menu, tray and image modules', () => {
  let driver, session;
  const home = scratchHome('hx-menu-');
  const call = async (cmd, args = {}) => session.invoke(`plugin:${cmd}`, args);
  const ok = async (cmd, args) => {
    const got = await call(cmd, args);
    assert.ok('ok' in got, `${cmd}: ${JSON.stringify(got)}`);
    return got.ok;
  };
  const item = (kind, options) => ok('menu|new', { kind, options });

  before(async () => {
    driver = await Driver.start({ env: home.env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    fs.rmSync(home.root, { recursive: true, force: true });
  });

  it('builds a menu from items and reads it back', async () => {
    const one = await item('MenuItem', { id: 'one', text: 'One', accelerator: 'CmdOrCtrl+Shift+O' });
    assert.equal(one.id, 'one');
    const check = await item('Check', { id: 'wrap', text: 'Wrap', checked: true });
    const sub = await item('Submenu', { id: 'more', text: 'More', items: [check.rid] });
    const menu = await item('Menu', { items: [one.rid, sub.rid] });
    assert.match(menu.id, /^menu-item-\d+$/);
    const ref = (x, kind) => ({ rid: x.rid, kind, id: x.id });
    assert.deepEqual(await ok('menu|items', { rid: menu.rid }), [ref(one, 'MenuItem'), ref(sub, 'Submenu')]);
    assert.deepEqual(await ok('menu|get', { rid: menu.rid, id: 'wrap' }), ref(check, 'Check'));
    assert.equal(await ok('menu|get', { rid: menu.rid, id: 'nope' }), null);

    assert.equal(await ok('menu|text', { rid: one.rid }), 'One');
    await ok('menu|set_text', { rid: one.rid, text: 'First' });
    assert.equal(await ok('menu|text', { rid: one.rid }), 'First');
    assert.equal(await ok('menu|is_enabled', { rid: one.rid }), true);
    await ok('menu|set_enabled', { rid: one.rid, enabled: false });
    assert.equal(await ok('menu|is_enabled', { rid: one.rid }), false);
    await ok('menu|set_enabled', { rid: one.rid, enabled: true });
    assert.equal(await ok('menu|is_checked', { rid: check.rid }), true);
    await ok('menu|set_checked', { rid: check.rid, checked: false });
    assert.equal(await ok('menu|is_checked', { rid: check.rid }), false);
    assert.deepEqual(await call('menu|is_checked', { rid: one.rid }), { rejected: `menu item ${one.rid} is not a check item` });
    await ok('menu|set_accelerator', { rid: one.rid, accelerator: null });

    const sep = await item('Predefined', { item: 'Separator' });
    const two = await item('MenuItem', { id: 'two', text: 'Two' });
    await ok('menu|insert', { rid: menu.rid, items: [sep.rid], position: 1 });
    await ok('menu|prepend', { rid: menu.rid, items: two.rid });
    const ids = async () => (await ok('menu|items', { rid: menu.rid })).map((x) => x.id);
    assert.deepEqual(await ids(), ['two', 'one', sep.id, 'more']);
    assert.deepEqual(await ok('menu|remove_at', { rid: menu.rid, position: 0 }), ref(two, 'MenuItem'));
    assert.deepEqual(await ok('menu|remove', { rid: menu.rid, item: sep.rid }), ref(sep, 'Predefined'));
    assert.equal(await ok('menu|remove', { rid: menu.rid, item: sep.rid }), null);
    assert.deepEqual(await ids(), ['one', 'more']);

    const refused = [
      ['menu|insert', { rid: menu.rid, items: [two.rid], position: 9 }, 'position 9 is past the end of the menu (2 items)'],
      ['menu|append', { rid: sub.rid, items: [menu.rid] }, 'a menu cannot stand inside another menu'],
      ['menu|append', { rid: sub.rid, items: [sub.rid] }, 'a submenu cannot contain itself'],
      ['menu|append', { rid: one.rid, items: [two.rid] }, `menu item ${one.rid} holds no items`],
      ['menu|text', { rid: 999999 }, 'no menu item with resource id 999999'],
      ['menu|new', { kind: 'Predefined', options: { item: 'Services' } }, 'unknown predefined menu item: Services'],
      ['menu|new', { kind: 'Widget' }, 'invalid args `kind` for command `plugin:menu|new`'],
      ['menu|set_as_windows_menu_for_nsapp', { rid: sub.rid }, NS('set_as_windows_menu_for_nsapp')],
      ['menu|set_as_help_menu_for_nsapp', { rid: sub.rid }, NS('set_as_help_menu_for_nsapp')],
    ];
    for (const [cmd, args, text] of refused) assert.deepEqual(await call(cmd, args), { rejected: text }, cmd);
    session.menu = menu;
  });

  it('shows a popup at the pointer whose chosen item reaches the page as a menu event', async () => {
    const pick = await item('MenuItem', { id: 'picked', text: 'Pick me' });
    const popup = await item('Menu', { items: [pick.rid] });
    await session.executeAsync(`const done = arguments[0];
      window.__menuEvents = [];
      window.__HX__.listen('hx://menu-event', (e) => window.__menuEvents.push(e.payload)).then(() => done(true));`);
    execFileSync('xdotool', ['mousemove', '300', '300']);
    assert.deepEqual(await call('menu|popup', { rid: popup.rid }), { ok: null });
    await waitFor(async () => {
      execFileSync('xdotool', ['key', 'Down', 'Return']);
      return (await session.executeSync('return window.__menuEvents.length;')) > 0;
    }, { what: 'the chosen item\'s event' });
    assert.deepEqual(await session.executeSync('return window.__menuEvents;'), ['picked']);
  });

  it('puts a menu bar above the web view and keeps the view\'s size', async () => {
    const before = await ok('webview|webview_size');
    await ok('menu|set_as_window_menu', { rid: session.menu.rid });
    await waitFor(async () => (await ok('webview|webview_position')).y > 0, { what: 'the menu bar' });
    assert.deepEqual(await ok('window|inner_size'), before);
    await ok('menu|set_text', { rid: (await ok('menu|items', { rid: session.menu.rid }))[0].rid, text: 'Renamed' });
    const menu = await ok('menu|create_default');
    assert.deepEqual((await ok('menu|items', { rid: menu.rid })).map((x) => x.kind), ['Submenu', 'Submenu', 'Submenu', 'Submenu']);
    await ok('menu|set_as_app_menu', { rid: menu.rid });
    assert.ok((await ok('webview|webview_position')).y > 0);
  });

  it('makes images from pixels and reads them back', async () => {
    const rgba = [255, 0, 0, 255, 0, 255, 0, 128];
    const rid = await ok('image|new', { rgba, width: 2, height: 1 });
    assert.deepEqual(await ok('image|size', { rid }), { width: 2, height: 1 });
    assert.deepEqual(await ok('image|rgba', { rid }), rgba);
    assert.deepEqual(await call('image|new', { rgba, width: 3, height: 1 }),
      { rejected: 'image data of 8 bytes does not match 3x1 RGBA pixels' });
    assert.deepEqual(await call('image|from_bytes', { bytes: [71, 73, 70, 56, 57, 97] }),
      { rejected: 'unsupported image format: only PNG and JPEG are read' });
    session.icon = rid;
  });

  it('names tray icon files itself: an id is a label only', async () => {
    const data = path.join(home.env.XDG_DATA_HOME, 'org.halvanth.frameworktest');
    const trayDir = path.join(data, 'tray');
    const outside = path.join(home.root, 'outside');
    fs.mkdirSync(outside, { recursive: true });
    // Each id, and the files an icon named after it would land on, placed beforehand.
    const rows = [
      { id: path.join(outside, 'abs'), targets: [path.join(outside, 'abs-1.png'), path.join(outside, 'abs-2.png')] },
      { id: '../x', targets: [path.join(data, 'x-1.png'), path.join(data, 'x-2.png')] },
      { id: 'a/b', targets: [] },
      { id: 'x\u0000', targets: [path.join(trayDir, 'x')] },
      { id: '../../placed\u0000', targets: [path.join(home.env.XDG_DATA_HOME, 'placed')] },
    ];
    fs.mkdirSync(trayDir, { recursive: true });
    for (const row of rows) {
      for (const target of row.targets) fs.writeFileSync(target, `kept ${target}`);
    }
    const answers = [];
    for (const row of rows) {
      const made = await call('tray|new', { id: row.id, icon: session.icon });
      const changed = made.ok ? await call('tray|set_icon', { rid: made.ok.rid, icon: session.icon }) : null;
      answers.push([made, changed]);
    }
    // The files outside first: what an id could reach is checked whatever the calls answered.
    for (const row of rows) {
      for (const target of row.targets) {
        assert.ok(fs.existsSync(target), `${JSON.stringify(row.id)}: ${target} removed`);
        assert.equal(fs.readFileSync(target, 'utf8'), `kept ${target}`, JSON.stringify(row.id));
      }
    }
    assert.ok(!fs.existsSync(path.join(trayDir, 'a')), 'no folder made for "a/b"');
    rows.forEach((row, n) => {
      assert.equal(answers[n][0].ok?.id, row.id, JSON.stringify(answers[n]));
      assert.deepEqual(answers[n][1], { ok: null }, JSON.stringify(row.id));
    });
    // One file per live icon, each named by the app, and the placed file in the folder kept.
    const names = fs.readdirSync(trayDir).filter((n) => n !== 'x').sort();
    assert.equal(names.length, rows.length, names.join(' '));
    for (const name of names) assert.match(name, /^icon-\d+-\d+\.png$/);
    for (const row of rows) assert.equal(await ok('tray|remove_by_id', { id: row.id }), true);
  });

  it('builds a tray icon, changes it and removes it', async () => {
    const menu = await item('Menu', { items: [(await item('MenuItem', { id: 'tray-open', text: 'Open' })).rid] });
    const tray = await ok('tray|new', { id: 'status', icon: session.icon, menu: menu.rid, title: 'Status' });
    assert.equal(tray.id, 'status');
    assert.equal(await ok('tray|get_by_id', { id: 'status' }), tray.rid);
    assert.deepEqual(await call('tray|new', { id: 'status' }), { rejected: 'a tray icon with id status exists' });
    for (const [cmd, args] of [['set_title', { title: 'Busy' }], ['set_visible', { visible: false }],
      ['set_visible', { visible: true }], ['set_icon', { icon: session.icon }], ['set_icon', { icon: null }],
      ['set_icon_with_as_template', { icon: session.icon, asTemplate: true }], ['set_menu', { menu: null }],
      ['set_menu', { menu: menu.rid }]]) {
      assert.deepEqual(await call(`tray|${cmd}`, { rid: tray.rid, ...args }), { ok: null }, cmd);
    }
    for (const cmd of ['set_icon_as_template', 'set_show_menu_on_left_click', 'set_tooltip']) {
      assert.deepEqual(await call(`tray|${cmd}`, { rid: tray.rid }), { rejected: NS(cmd) }, cmd);
    }
    assert.deepEqual(await call('tray|set_temp_dir_path', { path: '/etc' }), { rejected: 'forbidden path: /etc' });
    assert.deepEqual(await call('tray|set_menu', { rid: tray.rid, menu: session.icon }),
      { rejected: `no resource ${session.icon} of the right kind for \`menu\`` });
    assert.equal(await ok('tray|remove_by_id', { id: 'status' }), true);
    assert.equal(await ok('tray|get_by_id', { id: 'status' }), null);
    assert.equal(await ok('tray|remove_by_id', { id: 'status' }), false);
    assert.deepEqual(await call('tray|set_title', { rid: tray.rid, title: 'x' }),
      { rejected: `no tray icon with resource id ${tray.rid}` });
  });
});
