#!/usr/bin/env python3
"""Runs a command in the running box through its second serial line.

  box_exec.py SOCKET [--wait SECONDS [--while PID]] [--] COMMAND...

The command's words are joined as sh -c would take them (one word is taken
as a whole command line). Standard input, when it is not a terminal, goes to
the command; its standard output and error come back separately, and the
exit status is the command's. With --wait, the command is tried again every
second until it succeeds or SECONDS have passed (the box may be booting),
or, with --while, until process PID (qemu) has ended; the exit status is
then 0 or 1.

The protocol (the box's side is /etc/box/exec-server): one request line
"EXEC <id> <command, base64> <N>" and N lines of base64 standard input; the
answer "OUT <id>", base64 lines, "ERR <id>", base64 lines, "END <id> <status>".
One request at a time: a lock beside the socket keeps other callers out.
"""
import base64
import fcntl
import os
import select
import shlex
import socket
import sys
import time
import uuid


class Lost(Exception):
    pass


def run(sock_path, command, stdin_data, deadline):
    """Sends one command; returns (status, out, err). Raises Lost when the
    box does not answer before the deadline (monotonic) or the line closes."""
    with open(sock_path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(sock_path)
        except OSError as e:
            raise Lost(f"cannot reach the box: {e}")
        with s:
            rid = uuid.uuid4().hex[:12]
            body = base64.encodebytes(stdin_data).decode().splitlines()
            request = f"EXEC {rid} {base64.b64encode(command.encode()).decode()} {len(body)}\n"
            s.sendall((request + "".join(line + "\n" for line in body)).encode())
            buf = b""
            parts = {"OUT": [], "ERR": []}
            where = None
            while True:
                while b"\n" not in buf:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise Lost("the box did not answer in time")
                    ready, _, _ = select.select([s], [], [], min(left, 1.0))
                    if not ready:
                        continue
                    try:
                        chunk = s.recv(65536)
                    except OSError as e:
                        raise Lost(f"the box's line broke: {e}")
                    if not chunk:
                        raise Lost("the box closed its line")
                    buf += chunk
                line, buf = buf.split(b"\n", 1)
                text = line.decode(errors="replace").strip()
                words = text.split()
                if len(words) == 2 and words[0] in parts and words[1] == rid:
                    where = words[0]
                elif len(words) == 3 and words[0] == "END" and words[1] == rid:
                    out = base64.b64decode("".join(parts["OUT"]))
                    err = base64.b64decode("".join(parts["ERR"]))
                    return int(words[2]), out, err
                elif where is not None:
                    parts[where].append(text)


def running(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    sock_path = args.pop(0)
    wait = None
    alive = None
    if args[:1] == ["--wait"]:
        wait = float(args[1])
        args = args[2:]
    if args[:1] == ["--while"]:
        alive = int(args[1])
        args = args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        sys.exit("box exec: no command")
    command = args[0] if len(args) == 1 else " ".join(shlex.quote(a) for a in args)
    if wait is not None:
        end = time.monotonic() + wait
        while time.monotonic() < end:
            if alive is not None and not running(alive):
                return 1
            try:
                if os.path.exists(sock_path) and run(sock_path, command, b"", min(end, time.monotonic() + 10))[0] == 0:
                    return 0
            except Lost:
                pass
            time.sleep(1)
        return 1
    stdin_data = b"" if sys.stdin is None or sys.stdin.isatty() else sys.stdin.buffer.read()
    try:
        status, out, err = run(sock_path, command, stdin_data, time.monotonic() + float(
            os.environ.get("BOX_EXEC_TIMEOUT", "3600")))
    except Lost as e:
        print(f"box exec: {e}", file=sys.stderr)
        return 255
    sys.stdout.buffer.write(out)
    sys.stdout.flush()
    sys.stderr.buffer.write(err)
    return status


if __name__ == "__main__":
    sys.exit(main())
