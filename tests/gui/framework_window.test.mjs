// The window and web-view modules on the framework's test application: every getter compared
// with what the X server says of the same window, screen and pointer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { Driver, waitFor } from './lib/webdriver.mjs';
import { appWindows, xGeometry } from './lib/x11.mjs';

const APP = process.argv[2];
const TITLE = 'Framework Test Window';

const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

describe('window and web-view modules', () => {
  let driver, session, win;
  const call = (cmd, args = {}) => session.invoke(`plugin:${cmd}`, args);

  before(async () => {
    driver = await Driver.start();
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
    [win] = await waitFor(() => {
      const found = appWindows(driver.child.pid).filter((w) => w.name === TITLE);
      return found.length ? found : null;
    }, { what: 'the X window' });
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  it('reads the calling window as the X server has it', async () => {
    const geometry = xGeometry(['-id', win.id]);
    assert.deepEqual(await call('window|inner_size'), { ok: { width: 900, height: 650 } });
    assert.deepEqual(await call('window|inner_position'), { ok: { x: geometry.x, y: geometry.y } });
    const outer = (await call('window|outer_size')).ok;
    assert.ok(outer.width >= 900 && outer.height >= 650, JSON.stringify(outer));
    const outerPos = (await call('window|outer_position')).ok;
    assert.ok(outerPos.x <= geometry.x && outerPos.y <= geometry.y, JSON.stringify(outerPos));
    const facts = {};
    for (const name of ['scale_factor', 'title', 'is_visible', 'is_resizable', 'is_maximizable',
      'is_minimizable', 'is_closable', 'is_decorated', 'is_enabled', 'is_fullscreen', 'is_minimized',
      'is_maximized', 'is_always_on_top', 'theme']) {
      facts[name] = (await call(`window|${name}`)).ok;
    }
    assert.deepEqual(facts, {
      scale_factor: 1, title: TITLE, is_visible: true, is_resizable: true, is_maximizable: true,
      is_minimizable: true, is_closable: true, is_decorated: true, is_enabled: true,
      is_fullscreen: false, is_minimized: false, is_maximized: false, is_always_on_top: false,
      theme: 'light',
    });
    assert.equal(typeof (await call('window|is_focused')).ok, 'boolean');
  });

  it('follows a size change made from outside', async () => {
    await session.setWindowRect({ width: 1000, height: 700 });
    await waitFor(async () => (await call('window|inner_size')).ok.width === 1000, { what: 'the new size' });
    assert.deepEqual(await call('window|inner_size'), { ok: { width: 1000, height: 700 } });
    assert.deepEqual(await call('webview|webview_size'), { ok: { width: 1000, height: 700 } });
    await session.setWindowRect({ width: 900, height: 650 });
    await waitFor(async () => (await call('window|inner_size')).ok.width === 900, { what: 'the old size' });
  });

  it('describes the screen as its monitor, and the pointer where xdotool put it', async () => {
    const { width, height } = xGeometry(['-root']);
    const screen = { width, height };
    const monitors = (await call('window|available_monitors')).ok;
    assert.equal(monitors.length, 1, JSON.stringify(monitors));
    const [monitor] = monitors;
    assert.deepEqual(monitor.size, screen);
    assert.deepEqual(monitor.position, { x: 0, y: 0 });
    assert.equal(monitor.scaleFactor, 1);
    assert.deepEqual(await call('window|primary_monitor'), { ok: monitor });
    assert.deepEqual(await call('window|current_monitor'), { ok: monitor });
    assert.deepEqual(await call('window|monitor_from_point', { x: 10, y: 10 }), { ok: monitor });
    assert.deepEqual(await call('window|monitor_from_point', { x: -5, y: 10 }), { ok: null });
    assert.deepEqual(await call('window|monitor_from_point', { x: screen.width, y: 0 }), { ok: null });
    assert.deepEqual(await call('window|monitor_from_point', { x: 'a', y: 0 }),
      { rejected: 'invalid args `x` for command `plugin:window|monitor_from_point`' });
    x('xdotool', ['mousemove', '123', '234']);
    assert.deepEqual(await call('window|cursor_position'), { ok: { x: 123, y: 234 } });
  });

  it('lists the windows and answers for another one by its label', async () => {
    assert.deepEqual(await call('window|get_all_windows'), { ok: ['main'] });
    assert.deepEqual(await session.invoke('open_window', { label: 'second' }), { ok: null });
    await waitFor(async () => (await call('window|get_all_windows')).ok.length === 2, { what: 'the second window' });
    assert.deepEqual(await call('window|get_all_windows'), { ok: ['main', 'second'] });
    assert.deepEqual(await call('webview|get_all_webviews'), {
      ok: [{ label: 'main', windowLabel: 'main' }, { label: 'second', windowLabel: 'second' }],
    });
    await waitFor(async () => (await call('window|inner_size', { label: 'second' })).ok.width === 500,
      { what: 'the second window laid out' });
    assert.deepEqual(await call('window|inner_size', { label: 'second' }), { ok: { width: 500, height: 400 } });
    assert.deepEqual(await call('window|title', { label: 'second' }), { ok: 'second' });
    assert.deepEqual(await call('webview|webview_size', { label: 'second' }), { ok: { width: 500, height: 400 } });
    assert.deepEqual(await call('window|title', { label: 'nope' }), { rejected: 'window not found: nope' });
    assert.deepEqual(await call('window|title', { label: 7 }),
      { rejected: 'invalid args `label` for command `plugin:window|title`' });
    assert.deepEqual(await session.invoke('close_window', { label: 'second' }), { ok: null });
    await waitFor(async () => (await call('window|get_all_windows')).ok.length === 1, { what: 'the second window to close' });
  });

  it('places the web view in its window', async () => {
    assert.deepEqual(await call('webview|webview_position'), { ok: { x: 0, y: 0 } });
    assert.deepEqual(await call('webview|webview_size'), { ok: { width: 900, height: 650 } });
  });

  it('keeps the inspector closed in a release build', async () => {
    assert.deepEqual(await call('webview|internal_toggle_devtools'), { ok: null });
    // An inspector docks inside the window (the page's view shrinks), seconds later on a busy
    // machine: the view's own state says at once whether the build allows it and whether it opened.
    const state = (await session.invoke('plugin:hx-automation|window_state', {})).ok;
    assert.deepEqual([state.inspectorAllowed, state.inspectorOpen], [false, false]);
    assert.deepEqual(await session.executeSync('return [innerWidth, innerHeight];'), [900, 650]);
    assert.deepEqual(appWindows(driver.child.pid).map((w) => w.name), [TITLE]);
  });

  it('answers the maximize toggle, and commands of other systems as unsupported', async () => {
    assert.deepEqual(await call('window|internal_toggle_maximize'), { ok: null });
    assert.deepEqual(await call('window|activity_name'), { rejected: 'not supported on Linux: activity_name' });
    assert.deepEqual(await call('window|scene_identifier'), { rejected: 'not supported on Linux: scene_identifier' });
  });
});
