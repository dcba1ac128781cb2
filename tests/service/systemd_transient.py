'''python3-dbusmock's systemd template, with StartTransientUnit doing what systemd does for
cobaltixd's installer unit:

- the unit's properties are kept (TransientUnits() gives them as JSON, descriptors as "fd");
- ExecStart runs with StandardInputFileDescriptor as its standard input, its environment
  from Environment alone, in a session of its own; the start job ends "done" once the
  program was executed, "failed" when it could not be;
- while the unit's process runs, another start of the same name is refused with UnitExists,
  as systemd refuses a transient unit whose name is loaded.
'''
import json
import os
import subprocess

import dbus
from gi.repository import GLib

from dbusmock.templates.systemd import *  # noqa: F401,F403 (the stock methods and names)
from dbusmock.templates.systemd import MAIN_IFACE, PATH_PREFIX, load as load_stock
from dbusmock import MOCK_IFACE

UNIT_EXISTS = 'org.freedesktop.systemd1.UnitExists'


def load(mock, parameters):
    load_stock(mock, parameters)
    mock.transient = []
    mock.running = {}  # unit name -> Popen


def plain(value):
    if isinstance(value, dbus.types.UnixFd):
        return 'fd'
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (int, dbus.UInt32, dbus.Int32, dbus.UInt64)):
        return int(value)
    return str(value)


def end_job(mock, job_id, job_path, name, result):
    mock.EmitSignal(MAIN_IFACE, 'JobRemoved', 'uoss', [job_id, job_path, name, result])
    return False


@dbus.service.method(MAIN_IFACE, in_signature='ssa(sv)a(sa(sv))', out_signature='o')
def StartTransientUnit(self, name, _mode, properties, _aux):
    name = str(name)
    running = self.running.get(name)
    if running is not None and running.poll() is None:
        raise dbus.exceptions.DBusException('Unit %s already exists.' % name, name=UNIT_EXISTS)
    props = {str(key): value for key, value in properties}
    self.transient.append({'name': name, 'properties': {key: plain(v) for key, v in props.items()}})
    job_id = self.next_job_id
    self.next_job_id += 1
    job_path = '%s/job/%d' % (PATH_PREFIX, job_id)
    path, argv, _ignore_failure = props['ExecStart'][0]
    stdin = props['StandardInputFileDescriptor'].take()
    env = dict(str(e).split('=', 1) for e in props.get('Environment', []))
    try:
        self.running[name] = subprocess.Popen([str(a) for a in argv], executable=str(path), stdin=stdin, env=env,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                              start_new_session=True)
        result = 'done'
    except OSError:
        result = 'failed'
    finally:
        os.close(stdin)
    GLib.idle_add(end_job, self, job_id, job_path, name, result)
    return job_path


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def TransientUnits(self):
    return json.dumps(self.transient)
