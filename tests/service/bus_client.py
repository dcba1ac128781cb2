#!/usr/bin/python3
"""A caller of cobaltixd that a test runs as another user (setpriv), told what to do one JSON
line at a time on stdin; each command is answered with one JSON line on stdout.

  {"op": "call", "conn": 0, "method": "ListDrives", "sig": "", "args": []}
      -> {"reply": [...]} or {"error": NAME, "message": TEXT}
      "interactive": false sends the call without ALLOW_INTERACTIVE_AUTHORIZATION (which
      calls carry otherwise, as the project's front ends send theirs)
  {"op": "send", "conn": 0, "method": ..., "sig": ..., "args": [...], "count": N}
      -> {"sent": N}; the answers are counted as they come
  {"op": "answers", "expect": N, "timeout": S} -> {"answers": {"ok" or error name: count}}
  {"op": "listen", "conn": 0} -> {}; {"op": "signals", "wait": S} -> {"signals": [[...], ...]}
  {"op": "close", "conn": 0} -> {}
  {"op": "record_cycles", "count": N, "path": P} -> {"answers": {...}}: N times a new
      connection, RecordInto on P (opened for writing), and leaving
An argument {"open": PATH, "mode": "w"} becomes a descriptor of PATH opened by this
process ("rw", "r": read-only, "dir": a folder, "path": O_PATH), {"socket": true} one end of
a socket pair, {"fd": N} a descriptor it inherited, {"repeat": C, "times": N} the character
C N times.
Usage: bus_client.py ADDRESS
"""
import json
import os
import socket
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

SERVICE = "com.valdren.Cobaltix1"
PATH = "/com/valdren/Cobaltix1"
OPEN_FLAGS = {"w": os.O_WRONLY, "rw": os.O_RDWR, "r": os.O_RDONLY, "dir": os.O_RDONLY | os.O_DIRECTORY,
              "path": os.O_PATH}


class Client:
    def __init__(self, address):
        self.address = address
        self.connections = {}
        self.answers = {}
        self.signals = []
        self.opened = []
        self.sockets = []

    def connection(self, index):
        if index not in self.connections:
            self.connections[index] = dbus.bus.BusConnection(self.address)
        return self.connections[index]

    def argument(self, value):
        if isinstance(value, dict) and "open" in value:
            fd = os.open(value["open"], OPEN_FLAGS[value.get("mode", "w")] | os.O_CLOEXEC)
            self.opened.append(fd)
            return dbus.types.UnixFd(fd)
        if isinstance(value, dict) and "socket" in value:
            ends = socket.socketpair()
            self.sockets.extend(ends)
            return dbus.types.UnixFd(ends[0].fileno())
        if isinstance(value, dict) and "fd" in value:
            return dbus.types.UnixFd(value["fd"])
        if isinstance(value, dict) and "repeat" in value:
            return value["repeat"] * value["times"]
        return value

    def message(self, command):
        message = dbus.lowlevel.MethodCallMessage(SERVICE, PATH, SERVICE, command["method"])
        message.set_allow_interactive_authorization(command.get("interactive", True))
        args = [self.argument(a) for a in command.get("args", [])]
        if args:
            message.append(*args, signature=command["sig"])
        return message

    def count(self, key):
        self.answers[key] = self.answers.get(key, 0) + 1

    def on_answer(self, reply):
        if isinstance(reply, dbus.lowlevel.ErrorMessage):
            self.count(reply.get_error_name())
        else:
            self.count("ok")

    def close_opened(self):
        for fd in self.opened:
            os.close(fd)
        self.opened = []

    def pump(self, until, timeout):
        end = time.monotonic() + timeout
        context = GLib.MainContext.default()
        while not until() and time.monotonic() < end:
            context.iteration(False) or time.sleep(0.005)

    def run(self, command):
        op = command["op"]
        if op == "call":
            try:
                reply = self.connection(command.get("conn", 0)).send_message_with_reply_and_block(
                    self.message(command), command.get("timeout", 60))
                return {"reply": [json_value(v) for v in reply.get_args_list()]}
            except dbus.exceptions.DBusException as error:
                return {"error": error.get_dbus_name(), "message": error.get_dbus_message()}
            finally:
                self.close_opened()
        if op == "send":
            connection = self.connection(command.get("conn", 0))
            for _ in range(command["count"]):
                connection.send_message_with_reply(self.message(command), self.on_answer, 600,
                                                   require_main_loop=True)
            connection.flush()
            self.close_opened()
            return {"sent": command["count"]}
        if op == "answers":
            self.pump(lambda: sum(self.answers.values()) >= command.get("expect", 0), command.get("timeout", 10))
            return {"answers": self.answers}
        if op == "listen":
            self.connection(command.get("conn", 0)).add_signal_receiver(
                lambda *args: self.signals.append([json_value(a) for a in args]), signal_name="UpdateFinished",
                dbus_interface=SERVICE, path=PATH)
            return {}
        if op == "signals":
            self.pump(lambda: False, command.get("wait", 1))
            return {"signals": self.signals}
        if op == "close":
            self.connections.pop(command.get("conn", 0)).close()
            return {}
        if op == "record_cycles":
            answers = {}
            for _ in range(command["count"]):
                connection = dbus.bus.BusConnection(self.address)
                fd = os.open(command["path"], os.O_WRONLY | os.O_CLOEXEC)
                message = dbus.lowlevel.MethodCallMessage(SERVICE, PATH, SERVICE, "RecordInto")
                message.append(dbus.types.UnixFd(fd), False, signature="hb")
                os.close(fd)
                try:
                    connection.send_message_with_reply_and_block(message, 30)
                    key = "ok"
                except dbus.exceptions.DBusException as error:
                    key = error.get_dbus_name()
                answers[key] = answers.get(key, 0) + 1
                connection.close()
            return {"answers": answers}
        raise ValueError("unknown op " + op)


def json_value(value):
    if isinstance(value, (dbus.String, str)):
        return str(value)
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    return str(value)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    client = Client(sys.argv[1])
    for line in sys.stdin:
        try:
            answer = client.run(json.loads(line))
        except Exception as error:  # the test reads what went wrong
            answer = {"exception": repr(error)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
