// A D-Bus session bus of one test's own, with no activatable services (so nothing of the
// machine answers in place of a mock), and a mock notification daemon on it: python3-dbusmock's
// notification_daemon template, asked afterwards which notifications it was sent. Start the
// driver with Driver.start({ env: { ...env, DBUS_SESSION_BUS_ADDRESS: bus.address }, ownBus: false }).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { waitFor } from './webdriver.mjs';

// Debian's interpreter: python3-dbusmock is a Debian package, another python3 on PATH lacks it.
const PYTHON = '/usr/bin/python3';

// A child in a process group of its own: its output kept, stop() ends the group.
function started(child, what) {
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stop = async () => {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
    if (child.exitCode === null && child.signalCode === null) await exited;
  };
  const check = () => {
    if (child.exitCode !== null) throw new Error(`${what} exited: ${log}`);
  };
  return { log: () => log, stop, check };
}

export async function startSessionBus(root) {
  const config = path.join(root, 'session-bus.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${root}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const child = spawn('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1'], {
    detached: true, stdio: ['ignore', 'pipe', 'pipe'],
  });
  const proc = started(child, 'dbus-daemon');
  try {
    const address = await waitFor(() => {
      proc.check();
      return proc.log().split('\n').find((line) => line.startsWith('unix:'));
    }, { what: 'the session bus address' });
    return { address, stop: proc.stop };
  } catch (error) {
    await proc.stop();
    throw error;
  }
}

// The mock daemon on `bus`; `notifications()` lists what it was sent as {app, summary, body}.
export async function mockNotificationDaemon(bus) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const child = spawn(PYTHON, ['-m', 'dbusmock', '--session', '--template', 'notification_daemon'], {
    env, detached: true, stdio: ['ignore', 'pipe', 'pipe'],
  });
  const proc = started(child, 'the mock notification daemon');
  const query = `
import dbus, json, sys
bus = dbus.bus.BusConnection(sys.argv[1])
mock = bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
calls = mock.GetMethodCalls('Notify', dbus_interface='org.freedesktop.DBus.Mock')
print(json.dumps([{'app': str(a[0]), 'summary': str(a[3]), 'body': str(a[4])} for _, a in calls]))
`;
  const notifications = () => JSON.parse(execFileSync(PYTHON, ['-c', query, bus.address], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
  }));
  try {
    await waitFor(() => { proc.check(); return notifications(); }, { what: 'the mock notification daemon' });
  } catch (error) {
    await proc.stop();
    throw error;
  }
  return { notifications, stop: proc.stop };
}
