// The modules as the real page reaches them: files written into and read back from a
// Downloads folder of the test's own (and every way out refused with nothing changed on disk),
// images read through the same scope, links handed to a stub URL handler only when the opener
// scope admits them, notifications arriving at a mock notification daemon on the test's bus.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { scratchHome } from './lib/scratch_home.mjs';
import { mockNotificationDaemon, startSessionBus } from './lib/session_bus.mjs';
import { urlHandlerDirs } from './lib/url_handler.mjs';
import { snapshot } from './lib/tree_snapshot.mjs';
import { Driver, waitFor } from './lib/webdriver.mjs';

const APP = process.argv[2];
const FORBIDDEN = (p) => ({ rejected: `forbidden path: ${p}` });

describe('page modules of the real app', () => {
  let driver, session, scratch, bus, notifier, handler;
  let top, downloads, outside;
  const inDl = (rest) => path.join(downloads, rest);

  before(async () => {
    scratch = scratchHome('hx-modules-gui-');
    handler = urlHandlerDirs(scratch.root, { schemes: ['http', 'https', 'mailto', 'tel', 'hxtest'] });
    top = path.join(scratch.root, 'files');
    downloads = path.join(top, 'Downloads');
    outside = path.join(top, 'outside');
    for (const dir of [downloads, outside, path.join(top, 'Downloads2')]) fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(outside, 'keep.txt'), 'keep');
    fs.symlinkSync('../outside', path.join(downloads, 'dir_out'));
    fs.symlinkSync(path.join(outside, 'keep.txt'), path.join(downloads, 'file_out'));
    fs.writeFileSync(path.join(scratch.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    bus = await startSessionBus(scratch.root);
    notifier = await mockNotificationDaemon(bus);
    driver = await Driver.start({
      env: { ...scratch.env, ...handler.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, ownBus: false,
    });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete' && !!window.__HX__");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await notifier?.stop();
    await bus?.stop();
    if (scratch) fs.rmSync(scratch.root, { recursive: true, force: true });
  });

  it('writes files into Downloads from the page and reads them back', async () => {
    const text = 'first line\nzweite Zeile é\n';
    const bytes = [0, 1, 127, 128, 255];
    const steps = [
      ['plugin:fs|write_text_file', { path: inDl('notes.txt'), data: text }, null],
      ['plugin:fs|read_text_file', { path: inDl('notes.txt') }, text],
      ['plugin:fs|write_text_file', { path: inDl('notes.txt'), data: 'more', options: { append: true } }, null],
      ['plugin:fs|mkdir', { path: inDl('sub/deeper'), options: { recursive: true } }, null],
      ['plugin:fs|write_file', { path: inDl('sub/deeper/data.bin'), data: bytes }, null],
      ['plugin:fs|read_file', { path: inDl('sub/deeper/data.bin') }, bytes],
      ['plugin:fs|exists', { path: inDl('sub/deeper/data.bin') }, true],
      ['plugin:fs|exists', { path: inDl('sub/none.bin') }, false],
      ['plugin:fs|copy_file', { fromPath: inDl('notes.txt'), toPath: inDl('sub/copy.txt') }, null],
      ['plugin:fs|rename', { oldPath: inDl('sub/copy.txt'), newPath: inDl('renamed.txt') }, null],
      ['plugin:fs|read_text_file', { path: inDl('sub/../renamed.txt') }, `${text}more`],
    ];
    for (const [cmd, args, answer] of steps) {
      assert.deepEqual(await session.invoke(cmd, args), { ok: answer }, `${cmd} ${JSON.stringify(args)}`);
    }
    assert.equal(fs.readFileSync(inDl('notes.txt'), 'utf8'), `${text}more`);
    assert.deepEqual([...fs.readFileSync(inDl('sub/deeper/data.bin'))], bytes);
    assert.equal(fs.existsSync(inDl('sub/copy.txt')), false);
    const stat = await session.invoke('plugin:fs|stat', { path: inDl('sub/deeper/data.bin') });
    assert.equal(stat.ok.size, bytes.length);
    assert.equal(stat.ok.isFile, true);
    const listed = await session.invoke('plugin:fs|read_dir', { path: downloads });
    assert.deepEqual(listed.ok.map((e) => e.name).sort(),
      ['dir_out', 'file_out', 'notes.txt', 'renamed.txt', 'sub']);
  });

  it('works on open files and line readers by resource id until they are closed', async () => {
    const file = inDl('handles.bin');
    const lines = inDl('lines.txt');
    fs.writeFileSync(lines, 'one\r\ntwo\n\nlast');
    try {
      const made = await session.invoke('plugin:fs|create', { path: file });
      const rid = made.ok;
      assert.equal(typeof rid, 'number', JSON.stringify(made));
      const steps = [
        ['plugin:fs|write', { rid, data: [104, 101, 108, 108, 111, 0, 255] }, 7],
        ['plugin:fs|seek', { rid, offset: 1, whence: 0 }, 1],
        ['plugin:fs|read', { rid, len: 3 }, [101, 108, 108]],
        ['plugin:fs|seek', { rid, offset: -2, whence: 2 }, 5],
        ['plugin:fs|read', { rid, len: 100 }, [0, 255]],
        ['plugin:fs|read', { rid, len: 100 }, []],
        ['plugin:fs|ftruncate', { rid, len: 2 }, null],
      ];
      for (const [cmd, args, answer] of steps) {
        assert.deepEqual(await session.invoke(cmd, args), { ok: answer }, `${cmd} ${JSON.stringify(args)}`);
      }
      assert.equal((await session.invoke('plugin:fs|fstat', { rid })).ok.size, 2);
      assert.deepEqual([...fs.readFileSync(file)], [104, 101]);

      const reader = (await session.invoke('plugin:fs|read_text_file_lines', { path: lines })).ok;
      const read = [];
      for (let i = 0; i < 5; i++) read.push((await session.invoke('plugin:fs|read_text_file_lines_next', { rid: reader })).ok);
      assert.deepEqual(read, ['one', 'two', '', 'last', null]);
      // An id of another kind of object is not an open file, and the other way round.
      assert.deepEqual(await session.invoke('plugin:fs|read', { rid: reader, len: 1 }),
        { rejected: `no open resource ${reader}` });
      assert.deepEqual(await session.invoke('plugin:fs|read_text_file_lines_next', { rid }),
        { rejected: `no open resource ${rid}` });

      for (const id of [rid, reader]) {
        assert.deepEqual(await session.invoke('plugin:resources|close', { rid: id }), { ok: null });
      }
      assert.deepEqual(await session.invoke('plugin:fs|write', { rid, data: [1] }),
        { rejected: `no open resource ${rid}` });
      assert.deepEqual(await session.invoke('plugin:fs|read_text_file_lines_next', { rid: reader }),
        { rejected: `no open resource ${reader}` });
      assert.deepEqual(await session.invoke('plugin:resources|close', { rid }),
        { rejected: `no open resource ${rid}` });
      assert.deepEqual([...fs.readFileSync(file)], [104, 101]);
    } finally {
      fs.rmSync(file, { force: true });
      fs.rmSync(lines, { force: true });
    }
  });

  it('answers file text and names that are not UTF-8 with replacement characters', async () => {
    const odd = inDl('odd');
    fs.mkdirSync(odd);
    try {
      fs.writeFileSync(Buffer.concat([Buffer.from(`${odd}/name-`), Buffer.from([0xe9]), Buffer.from('.txt')]), 'x');
      const latin1 = [0x63, 0x61, 0x66, 0xe9, 0x0a];
      const cases = [
        ['plugin:fs|write_file', { path: `${odd}/latin1.txt`, data: latin1 }, null],
        ['plugin:fs|read_text_file', { path: `${odd}/latin1.txt` }, 'caf\ufffd\n'],
        ['plugin:fs|read_file', { path: `${odd}/latin1.txt` }, latin1],
      ];
      for (const [cmd, args, answer] of cases) {
        assert.deepEqual(await session.invoke(cmd, args), { ok: answer }, `${cmd} ${JSON.stringify(args)}`);
      }
      const listed = await session.invoke('plugin:fs|read_dir', { path: odd });
      assert.deepEqual(listed.ok?.map((e) => e.name).sort(), ['latin1.txt', 'name-\ufffd.txt'], JSON.stringify(listed));
    } finally {
      fs.rmSync(odd, { recursive: true });
    }
  });

  it('refuses every path that leaves Downloads and changes nothing on disk', async () => {
    const before = snapshot(top);
    const cases = [
      ['plugin:fs|write_text_file', { path: path.join(top, 'Downloads2', 'x.txt'), data: 'x' }, path.join(top, 'Downloads2', 'x.txt')],
      ['plugin:fs|write_text_file', { path: inDl('../escaped.txt'), data: 'x' }, inDl('../escaped.txt')],
      ['plugin:fs|write_text_file', { path: inDl('dir_out/new.txt'), data: 'x' }, inDl('dir_out/new.txt')],
      ['plugin:fs|write_text_file', { path: inDl('file_out'), data: 'changed' }, inDl('file_out')],
      ['plugin:fs|read_text_file', { path: inDl('file_out') }, inDl('file_out')],
      ['plugin:fs|read_text_file', { path: path.join(outside, 'keep.txt') }, path.join(outside, 'keep.txt')],
      ['plugin:fs|mkdir', { path: path.join(top, 'made') }, path.join(top, 'made')],
      // A NUL after ".." ("..\0x" is not "..", yet the system reads ".."); the refusal reaches
      // the page with the NUL written as U+FFFD.
      ['plugin:fs|write_text_file', { path: inDl('..\u0000x/escaped.txt'), data: 'x' }, inDl('..\ufffdx/escaped.txt')],
      ['plugin:fs|read_text_file', { path: inDl('..\u0000x/outside/keep.txt') }, inDl('..\ufffdx/outside/keep.txt')],
      ['plugin:fs|remove', { path: inDl('dir_out/keep.txt') }, inDl('dir_out/keep.txt')],
      ['plugin:fs|truncate', { path: inDl('file_out'), len: 0 }, inDl('file_out')],
      ['plugin:fs|rename', { oldPath: inDl('notes.txt'), newPath: path.join(outside, 'moved.txt') }, path.join(outside, 'moved.txt')],
      ['plugin:fs|copy_file', { fromPath: path.join(outside, 'keep.txt'), toPath: inDl('stolen.txt') }, path.join(outside, 'keep.txt')],
      ['plugin:fs|open', { path: inDl('file_out'), options: { write: true } }, inDl('file_out')],
      ['plugin:image|from_path', { path: inDl('dir_out/keep.txt') }, inDl('dir_out/keep.txt')],
      ['plugin:opener|open_path', { path: inDl('notes.txt') }, inDl('notes.txt')],
      ['plugin:opener|reveal_item_in_dir', { path: inDl('notes.txt') }, inDl('notes.txt')],
    ];
    for (const [cmd, args, named] of cases) {
      assert.deepEqual(await session.invoke(cmd, args), FORBIDDEN(named), `${cmd} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(snapshot(top), before);
  });

  it('reports changes inside Downloads to a watching page, and stops when unwatched', async () => {
    const started = await session.evalAsync(`
      window.__watchEvents = [];
      await window.__HX__.listen('hx://fs-watch', (e) => window.__watchEvents.push(e.payload));
      const folder = await window.__HX__.invoke('plugin:fs|watch', { paths: [args[0]] });
      const file = await window.__HX__.invoke('plugin:fs|watch', { paths: args[1] });
      return { folder, file };`, [downloads, inDl('sub/deeper/data.bin')]);
    assert.ok(started.ok, JSON.stringify(started));
    const { folder, file } = started.ok;
    const seen = (rid, kind, paths) => session.waitForScript(`window.__watchEvents.some((e) => e.rid === ${rid}
      && e.kind === ${JSON.stringify(kind)} && JSON.stringify(e.paths) === ${JSON.stringify(JSON.stringify(paths))})`,
    `${kind} ${paths.join(' -> ')} at watch ${rid}`);
    const steps = [
      [() => fs.writeFileSync(inDl('watched.txt'), 'new'), folder, 'create', [inDl('watched.txt')]],
      [() => fs.renameSync(inDl('watched.txt'), inDl('moved.txt')), folder, 'rename', [inDl('watched.txt'), inDl('moved.txt')]],
      [() => fs.rmSync(inDl('moved.txt')), folder, 'remove', [inDl('moved.txt')]],
      [() => fs.writeFileSync(inDl('sub/deeper/other.bin'), 'x'), null],
      [() => fs.appendFileSync(inDl('sub/deeper/data.bin'), 'y'), file, 'modify', [inDl('sub/deeper/data.bin')]],
    ];
    for (const [act, rid, kind, paths] of steps) {
      act();
      if (rid !== null) await seen(rid, kind, paths);
    }
    // other.bin's change came before data.bin's in the same folder: a file watch names its own file only.
    const fileEvents = await session.executeSync(`return window.__watchEvents.filter((e) => e.rid === ${file});`);
    assert.ok(fileEvents.every((e) => e.paths.every((p) => p === inDl('sub/deeper/data.bin'))), JSON.stringify(fileEvents));
    assert.deepEqual(await session.invoke('plugin:fs|unwatch', { rid: folder }), { ok: null });
    await session.executeSync('window.__watchEvents.length = 0;');
    fs.writeFileSync(inDl('after.txt'), 'unwatched');
    // The file watch's change comes after the unwatched one: by then that would have arrived.
    fs.appendFileSync(inDl('sub/deeper/data.bin'), 'z');
    await seen(file, 'modify', [inDl('sub/deeper/data.bin')]);
    const events = await session.executeSync('return window.__watchEvents;');
    assert.ok(events.every((e) => e.rid === file && e.paths.every((p) => p === inDl('sub/deeper/data.bin'))), JSON.stringify(events));
    assert.deepEqual(await session.invoke('plugin:fs|unwatch', { rid: file }), { ok: null });
    assert.deepEqual(await session.invoke('plugin:fs|unwatch', { rid: file }), { rejected: `no open resource ${file}` });
    const refused = [
      [{ paths: [outside] }, FORBIDDEN(outside)],
      [{ paths: [downloads, inDl('dir_out')] }, FORBIDDEN(inDl('dir_out'))],
      [{ paths: inDl('../outside/keep.txt') }, FORBIDDEN(inDl('../outside/keep.txt'))],
      [{ paths: [downloads], options: { recursive: true } }, { rejected: 'not supported on Linux: plugin:fs|watch with recursive' }],
      [{ paths: [] }, { rejected: 'invalid args `paths` for command `plugin:fs|watch`' }],
    ];
    for (const [args, answer] of refused) {
      assert.deepEqual(await session.invoke('plugin:fs|watch', args), answer, JSON.stringify(args));
    }
  });

  it('decodes an image the page wrote into Downloads and refuses the same image outside', async () => {
    // A 3x2 PNG drawn by the page, written through fs and read back through image|from_path.
    const made = await session.evalAsync(`
      const canvas = document.createElement('canvas');
      canvas.width = 3; canvas.height = 2;
      const g = canvas.getContext('2d');
      g.fillStyle = 'rgb(10, 200, 30)'; g.fillRect(0, 0, 3, 2);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      const png = Array.from(new Uint8Array(await blob.arrayBuffer()));
      await window.__HX__.invoke('plugin:fs|write_file', { path: args[0], data: png });
      const rid = await window.__HX__.invoke('plugin:image|from_path', { path: args[0] });
      const size = await window.__HX__.invoke('plugin:image|size', { rid });
      const rgba = await window.__HX__.invoke('plugin:image|rgba', { rid });
      await window.__HX__.invoke('plugin:resources|close', { rid });
      const after = await window.__HX__.invoke('plugin:image|size', { rid }).catch((e) => e);
      return { png, size, first: rgba.slice(0, 4), after, rid };`, [inDl('pic.png')]);
    assert.ok(made.ok, JSON.stringify(made));
    assert.deepEqual(made.ok.size, { width: 3, height: 2 });
    assert.deepEqual(made.ok.first, [10, 200, 30, 255]);
    assert.equal(made.ok.after, `no image with resource id ${made.ok.rid}`);
    fs.writeFileSync(path.join(outside, 'pic.png'), Buffer.from(made.ok.png));
    for (const p of [path.join(outside, 'pic.png'), inDl('dir_out/pic.png'), inDl('../outside/pic.png')]) {
      assert.deepEqual(await session.invoke('plugin:image|from_path', { path: p }), FORBIDDEN(p));
    }
  });

  it('hands only mail, telephone and web links to the system opener', async () => {
    const cases = [
      ['plugin:opener|open_url', 'javascript:alert(1)', false],
      ['plugin:opener|open_url', `file://${inDl('notes.txt')}`, false],
      ['plugin:opener|open_url', 'data:text/html,<p>hi</p>', false],
      ['plugin:opener|open_url', 'hxtest://run/this', false],
      ['plugin:shell|open', 'hxtest:run', false],
      ['plugin:shell|open', inDl('notes.txt'), false],
      ['plugin:opener|open_url', 'mailto:someone@example.test', true],
      ['plugin:opener|open_url', 'tel:+15550100', true],
      ['plugin:shell|open', 'http://example.test/page', true],
      ['plugin:opener|open_url', 'https://example.test/a?b=c', true],
    ];
    for (const [cmd, url, admitted] of cases) {
      const args = cmd === 'plugin:shell|open' ? { path: url } : { url };
      const answer = await session.invoke(cmd, args);
      assert.deepEqual(answer, admitted ? { ok: null } : { rejected: `forbidden url: ${url}` }, `${cmd} ${url}`);
    }
    const admitted = cases.filter(([, , ok]) => ok).map(([, url]) => url);
    for (const url of admitted) await handler.waitForUrl(url);
    assert.deepEqual(handler.received().sort(), [...admitted].sort());
  });

  it('shows notifications through the session\'s notification service', async () => {
    const sent = [
      [{ title: 'Build finished', body: 'three files written' }, 'Build finished', 'three files written'],
      [{ options: { title: 'Second', body: 'line one\nline "two"' } }, 'Second', 'line one\nline "two"'],
      [{ title: 'Title only' }, 'Title only', ''],
    ];
    for (const [args] of sent) {
      assert.deepEqual(await session.invoke('plugin:notification|notify', args), { ok: null }, JSON.stringify(args));
    }
    const seen = await waitFor(() => {
      const got = notifier.notifications();
      return got.length >= sent.length ? got : null;
    }, { what: 'the notifications at the mock daemon' });
    assert.deepEqual(seen.map(({ summary, body }) => [summary, body]), sent.map(([, s, b]) => [s, b]));
    assert.ok(seen.every(({ app }) => app === 'Halvanth'), JSON.stringify(seen));
    assert.deepEqual(await session.invoke('plugin:notification|permission_state'), { ok: 'granted' });
    assert.deepEqual(await session.invoke('plugin:notification|notify', { body: 'no title' }),
      { rejected: 'invalid args `title` for command `plugin:notification|notify`' });
    // With no service on the bus the call is refused, not swallowed.
    await notifier.stop();
    const lost = await session.invoke('plugin:notification|notify', { title: 'nobody listens' });
    assert.match(lost.rejected ?? '', /org\.freedesktop\.Notifications/, JSON.stringify(lost));
  });
});
