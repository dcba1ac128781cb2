'''python3-dbusmock's polkitd template, with what a real polkit does that it lacks:

- SetChallenged(actions): asked without AllowUserInteraction, these actions answer "not yet,
  authentication needed" (is_challenge), as auth_admin actions do; asked with it, the
  agent's answer is SetAllowed's.
- HoldInteractive(hold): checks with AllowUserInteraction wait until ReleaseHangingCalls,
  as with an agent that never answers.
- CancelCheckAuthorization ends a waiting check with polkit's Cancelled error.
- CheckCount() and HeldCount() tell how many checks came and how many wait; Checks() what
  each came with, as JSON: [{"action", "flags", "details"}, ...], oldest first.
'''
import json

import dbus

from dbusmock.templates.polkitd import *  # noqa: F401,F403 (the stock methods and names)
from dbusmock.templates.polkitd import MAIN_IFACE, load as load_stock
from dbusmock import MOCK_IFACE

ALLOW_USER_INTERACTION = 1
CANCELLED = 'org.freedesktop.PolicyKit1.Error.Cancelled'


def load(mock, parameters):
    load_stock(mock, parameters)
    mock.challenged = []
    mock.hold_interactive = False
    mock.check_count = 0
    mock.checks = []
    mock.held = {}  # cancellation id -> error callback, for the checks this template holds


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})',
                     async_callbacks=('ok_cb', 'err_cb'))
def CheckAuthorization(self, _subject, action_id, _details, flags, cancellation_id, ok_cb, err_cb):
    self.check_count += 1
    self.checks.append({"action": str(action_id), "flags": int(flags),
                        "details": {str(k): str(v) for k, v in _details.items()}})
    interactive = bool(flags & ALLOW_USER_INTERACTION)
    allowed = action_id in self.allowed or self.allow_unknown
    if action_id in self.challenged and not interactive:
        ret = (False, True, {})
    else:
        ret = (allowed, False, {})
    if self.simulate_hang or action_id in self.hanging_actions or (interactive and self.hold_interactive):
        self.hanging_calls.append((ok_cb, ret))
        self.held[str(cancellation_id)] = (ok_cb, err_cb)
    else:
        ok_cb(ret)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def CancelCheckAuthorization(self, cancellation_id):
    callbacks = self.held.pop(str(cancellation_id), None)
    if callbacks is None:
        return
    self.hanging_calls = [(cb, ret) for cb, ret in self.hanging_calls if cb is not callbacks[0]]
    callbacks[1](dbus.exceptions.DBusException('cancelled', name=CANCELLED))


@dbus.service.method(MOCK_IFACE, in_signature='as', out_signature='')
def SetChallenged(self, actions):
    self.challenged = [str(a) for a in actions]


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def HoldInteractive(self, hold):
    self.hold_interactive = bool(hold)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def CheckCount(self):
    return self.check_count


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def Checks(self):
    return json.dumps(self.checks)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def HeldCount(self):
    return len(self.hanging_calls)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ReleaseHangingCalls(self):
    calls, self.hanging_calls, self.held = self.hanging_calls, [], {}
    for (cb, ret) in calls:
        cb(ret)
