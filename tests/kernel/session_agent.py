#!/usr/bin/env python3
"""Runs commands inside an ordinary user's login session for the booted stage's checks.

The user's login shell (autologin on a virtual console) starts this agent, so that every
command it runs belongs to that logind session, as a command typed at that console does.
The stage (root) connects to the agent's socket and sends one JSON request a line:

  {"op": "start", "argv": [...], "tty": true}  -> {"id": N, "pid": P}
  {"op": "read", "id": N}        -> {"tty": "...", "stdout": "...", "stderr": "...", "exit": null|int}
  {"op": "type", "id": N, "text": "..."}        writes to the command's terminal
  {"op": "signal", "id": N, "signal": 9}
  {"op": "session"}              -> {"pid": agent pid, "uid": ..., "session": XDG_SESSION_ID}

With "tty", the command's standard input and controlling terminal are a pseudo-terminal
whose other end the agent keeps (a password prompt appears there); standard output and
error are pipes either way, so that JSON output stays apart from prompts.
"""

import fcntl
import os
import subprocess
import sys
import termios
import threading

import json_line_server

SOCKET = sys.argv[1] if len(sys.argv) > 1 else "/tmp/cobaltix-session-agent.sock"


class Job:
    def __init__(self, argv, env, tty):
        self.lock = threading.Lock()
        self.out = {"tty": b"", "stdout": b"", "stderr": b""}
        self.master = None
        stdin = subprocess.DEVNULL
        slave = None
        if tty:
            self.master, slave = os.openpty()
            stdin = slave

        def controlling_terminal():
            if slave is not None:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        environment = dict(os.environ)
        environment.update(env or {})
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True, preexec_fn=controlling_terminal, env=environment)
        if slave is not None:
            os.close(slave)
        self.readers = [threading.Thread(target=self._pump, args=(self.proc.stdout.fileno(), "stdout"), daemon=True),
                        threading.Thread(target=self._pump, args=(self.proc.stderr.fileno(), "stderr"), daemon=True)]
        if self.master is not None:
            self.readers.append(threading.Thread(target=self._pump, args=(self.master, "tty"), daemon=True))
        for r in self.readers:
            r.start()

    def _pump(self, fd, name):
        while True:
            try:
                data = os.read(fd, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.out[name] += data

    def read(self):
        code = self.proc.poll()
        if code is not None:
            for r in self.readers[:2]:
                r.join(timeout=5)
        with self.lock:
            answer = {k: v.decode(errors="replace") for k, v in self.out.items()}
        answer["exit"] = code
        return answer


def serve():
    jobs = {}

    def answer(request):
        op = request.get("op")
        if op == "start":
            job = Job(request["argv"], request.get("env"), request.get("tty", False))
            jobs[len(jobs) + 1] = job
            return {"id": len(jobs), "pid": job.proc.pid}
        if op == "read":
            return jobs[request["id"]].read()
        if op == "type":
            os.write(jobs[request["id"]].master, request["text"].encode())
            return {}
        if op == "signal":
            jobs[request["id"]].proc.send_signal(request["signal"])
            return {}
        if op == "session":
            return {"pid": os.getpid(), "uid": os.getuid(), "session": os.environ.get("XDG_SESSION_ID", "")}
        return {"error": f"unknown op {op}"}

    json_line_server.serve(SOCKET, answer)


if __name__ == "__main__":
    serve()
