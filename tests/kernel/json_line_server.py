"""The socket both helpers in the user's session (session_agent.py, wizard_driver.py) answer
the booted stage on: one JSON request a line, one JSON answer a line. A request that fails
is answered {"error": "..."}, so the stage sees what went wrong instead of a closed socket."""

import json
import os
import socket


def serve(path, answer):
    """Answers each request with answer(request), for ever."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    # The stage runs as root; the helper as the user, who owns the socket.
    os.chmod(path, 0o666)
    server.listen(4)
    while True:
        conn, _ = server.accept()
        with conn, conn.makefile("rw") as stream:
            for line in stream:
                try:
                    reply = answer(json.loads(line))
                except Exception as e:
                    reply = {"error": repr(e)}
                stream.write(json.dumps(reply) + "\n")
                stream.flush()
