#!/usr/bin/python3
"""Reads and presses a program's accessibility tree for the booted wizard stage, as a screen
reader in the user's desktop session would.

It runs as the ordinary user inside that session (started through session_agent.py with the
session's DISPLAY and DBUS_SESSION_BUS_ADDRESS), since only the user's own processes may
speak on the user's session and accessibility buses. The stage (root) connects to its socket
and sends one JSON request a line; every answer carries "t", this guest's CLOCK_MONOTONIC
when the answer was known, so that the stage can set it against udev's timestamps.

  {"op": "wait", "pid": P, "any": [[role, text], ...], "timeout": s}
        -> {"t": ..., "match": [role, name]} once a showing object of that role ("" any)
           has a name (or description) containing text; "match": null after the time-out
  {"op": "combo", "pid": P, "timeout": s, "unlike": [names]}
        -> the first name of the showing combo box that is not empty and not in "unlike"
  {"op": "showing", "pid": P}   -> {"nodes": [[role, name, checked, enabled], ...]}
        (a name here is the object's name, and its description after a line break when it
        has one: a message box's painted text is its description)
  {"op": "press", "pid": P, "role": r, "name": n}   the object's press (or toggle) action
  {"op": "tick", "pid": P, "name": n}               every unchecked check box of that name
  {"op": "progress", "pid": P}  -> {"values": [current value of each showing progress bar]}
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

import json_line_server  # noqa: E402

SOCKET = sys.argv[1]
POLL = 0.02


class Program:
    """One program's part of the tree, read without libatspi's cache, so each read is current."""

    def __init__(self, pid):
        self.pid = pid
        self.app = None

    def find(self):
        if self.app is not None:
            return self.app
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(index)
                if app is not None and app.get_process_id() == self.pid:
                    app.set_cache_mask(Atspi.Cache.NONE)
                    self.app = app
                    return app
            except Exception:
                continue
        return None

    def showing(self):
        app = self.find()
        found = []
        if app is None:
            return found

        def walk(node, depth):
            if node is None or depth > 40:
                return
            try:
                states = node.getState()
                if not states.contains(pyatspi.STATE_SHOWING):
                    return
                # A message box's painted text is its description, not its name.
                text = node.name or ""
                description = node.description or ""
                if description and description != text:
                    text = f"{text}\n{description}" if text else description
                found.append((node, node.getRoleName(), text, states))
                for index in range(node.childCount):
                    walk(node.getChildAtIndex(index), depth + 1)
            except Exception:
                return  # a window that closed while it was read

        try:
            app.clear_cache()
            for index in range(app.childCount):
                walk(app.getChildAtIndex(index), 0)
        except Exception:
            self.app = None  # the program ended or left the bus
        return found

    def first(self, role, name):
        for node, node_role, node_name, _ in self.showing():
            if node_role == role and node_name == name:
                return node
        return None


def until(timeout, probe):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value is not None or time.monotonic() > end:
            return value
        time.sleep(POLL)


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "Toggle", "toggle", "click"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return names[names.index(wanted)]
    raise RuntimeError(f"no press action, only {names}")


def answer(programs, request):
    op = request["op"]
    program = programs.setdefault(request["pid"], Program(request["pid"]))
    if op == "wait":
        wanted = request["any"]

        def probe():
            for _, role, name, _ in program.showing():
                for want_role, text in wanted:
                    if (not want_role or role == want_role) and text in name:
                        return [role, name]
            return None

        match = until(request.get("timeout", 30), probe)
        return {"t": time.monotonic(), "match": match}
    if op == "combo":
        # Only the list's name is read while waiting: a whole walk takes long enough under
        # emulation to blur the time it is meant to measure.
        unlike = set(request.get("unlike", []))
        combo = until(request.get("timeout", 30),
                      lambda: next((n for n, role, _, _ in program.showing() if role == "combo box"), None))
        if combo is None:
            return {"t": time.monotonic(), "match": None}

        def name():
            try:
                text = combo.name or ""
            except Exception:
                return None
            return text if text and text not in unlike else None

        match = until(request.get("timeout", 30), name)
        return {"t": time.monotonic(), "match": match}
    if op == "showing":
        nodes = [[role, name, states.contains(pyatspi.STATE_CHECKED), states.contains(pyatspi.STATE_ENABLED)]
                 for _, role, name, states in program.showing()]
        return {"t": time.monotonic(), "nodes": nodes}
    if op == "press":
        node = until(request.get("timeout", 30), lambda: program.first(request["role"], request["name"]))
        if node is None:
            raise RuntimeError(f"no showing {request['role']} named {request['name']!r}")
        return {"t": time.monotonic(), "action": press(node)}
    if op == "tick":
        ticked = 0
        for node, role, name, states in program.showing():
            if role == "check box" and name == request["name"] and not states.contains(pyatspi.STATE_CHECKED):
                node.queryAction().doAction(0)
                ticked += 1
        return {"t": time.monotonic(), "ticked": ticked}
    if op == "progress":
        values = []
        for node, role, _, _ in program.showing():
            if role == "progress bar":
                values.append(node.queryValue().currentValue)
        return {"t": time.monotonic(), "values": values}
    raise RuntimeError(f"unknown op {op}")


def serve():
    programs = {}
    json_line_server.serve(SOCKET, lambda request: answer(programs, request))


if __name__ == "__main__":
    serve()
