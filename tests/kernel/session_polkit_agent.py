#!/usr/bin/python3
"""A polkit authentication agent for the user's whole session, as a desktop's agent is, that
asks on its terminal instead of in a dialog.

pkttyagent registers for one process only; a desktop's agent registers for the session, and
polkit then asks it for any program of that session, the wizard among them. This one does the
same over polkit's D-Bus interface: it registers for the session it runs in
(RegisterAuthenticationAgent with a unix-session subject), and for each BeginAuthentication
prints what a dialog shows, reads the password from its terminal and hands it to polkit's own
setuid helper, which checks it with PAM and tells polkitd the answer.

  session_polkit_agent.py      (inside the session; prompts on its controlling terminal)

What it prints, per authentication:
  ==== AUTHENTICATING FOR <action> ====
  <message>
  Authenticating as: <user>
  Password:
  ==== AUTHENTICATION COMPLETE ==== | ==== AUTHENTICATION FAILED ====
"""

import os
import pwd
import subprocess
import sys
import termios
import threading

from gi.repository import Gio, GLib

HELPER = "/usr/lib/polkit-1/polkit-agent-helper-1"
AGENT_PATH = "/com/valdren/cobaltix/TestAgent"
AUTHORITY = ("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
             "org.freedesktop.PolicyKit1.Authority")
INTERFACE = """
<node>
  <interface name="org.freedesktop.PolicyKit1.AuthenticationAgent">
    <method name="BeginAuthentication">
      <arg type="s" name="action_id" direction="in"/>
      <arg type="s" name="message" direction="in"/>
      <arg type="s" name="icon_name" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="s" name="cookie" direction="in"/>
      <arg type="a(sa{sv})" name="identities" direction="in"/>
    </method>
    <method name="CancelAuthentication">
      <arg type="s" name="cookie" direction="in"/>
    </method>
  </interface>
</node>
"""


def open_terminal():
    """The controlling terminal, with echo off as a password field has it; stdout without one."""
    try:
        reader, writer = open("/dev/tty", "r"), open("/dev/tty", "w")
    except OSError:
        return sys.stdin, sys.stdout
    attributes = termios.tcgetattr(reader)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(reader, termios.TCSANOW, attributes)
    return reader, writer


TERMINAL_IN, TERMINAL_OUT = open_terminal()


def say(text):
    TERMINAL_OUT.write(text)
    TERMINAL_OUT.flush()


class Agent:
    def __init__(self):
        self.helpers = {}
        self.lock = threading.Lock()

    def authenticate(self, action_id, message, cookie, identities):
        """One authentication: True when polkit's helper reported success."""
        users = [pwd.getpwuid(details["uid"]).pw_name for kind, details in identities
                 if kind == "unix-user" and "uid" in details]
        if not users:
            say(f"==== NO IDENTITY TO AUTHENTICATE AS FOR {action_id} ====\n")
            return False
        user = users[0]
        say(f"==== AUTHENTICATING FOR {action_id} ====\n{message}\nAuthenticating as: {user}\n")
        helper = subprocess.Popen([HELPER, user], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        with self.lock:
            self.helpers[cookie] = helper
        try:
            helper.stdin.write(cookie + "\n")
            helper.stdin.flush()
            for line in helper.stdout:
                line = line.rstrip("\n")
                if line.startswith("PAM_PROMPT_ECHO_OFF") or line.startswith("PAM_PROMPT_ECHO_ON"):
                    say(line.split(" ", 1)[1] if " " in line else "Password: ")
                    password = TERMINAL_IN.readline()
                    say("\n")
                    helper.stdin.write(password if password.endswith("\n") else password + "\n")
                    helper.stdin.flush()
                elif line.startswith("PAM_ERROR_MSG") or line.startswith("PAM_TEXT_INFO"):
                    say(line.split(" ", 1)[1] + "\n" if " " in line else "\n")
                elif line in ("SUCCESS", "FAILURE"):
                    break
            ok = line == "SUCCESS"
        finally:
            helper.wait()
            with self.lock:
                self.helpers.pop(cookie, None)
        say("==== AUTHENTICATION COMPLETE ====\n" if ok else "==== AUTHENTICATION FAILED ====\n")
        return ok

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "BeginAuthentication":
            action_id, message, _icon, _details, cookie, identities = parameters.unpack()

            def work():
                self.authenticate(action_id, message, cookie, identities)
                # polkitd learns the answer from the helper; the reply only ends the request.
                GLib.idle_add(lambda: invocation.return_value(None))

            threading.Thread(target=work, daemon=True).start()
        elif method == "CancelAuthentication":
            (cookie,) = parameters.unpack()
            with self.lock:
                helper = self.helpers.get(cookie)
            if helper is not None:
                helper.kill()
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    agent = Agent()
    bus.register_object(AGENT_PATH, node.interfaces[0], agent.on_call, None, None)
    session = os.environ.get("XDG_SESSION_ID", "")
    subject = ("unix-session", {"session-id": GLib.Variant("s", session)})
    bus.call_sync(*AUTHORITY, "RegisterAuthenticationAgent",
                  GLib.Variant("((sa{sv})ss)", (subject, "en_US.UTF-8", AGENT_PATH)),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    say(f"registered for unix-session:{session}\n")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
