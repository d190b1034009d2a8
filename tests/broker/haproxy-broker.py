#!/usr/bin/env python3
"""qvalb-broker with a real HAProxy, on 127.0.0.x only, every wait bounded.

HAProxy runs docs/farm/haproxy.cfg (addresses, ports, the map's path and the
peers line changed) in front of three stand-in servers, each with a stand-in
agent that answers the sessions request with the sessions it is told. The
broker keeps HAProxy's map; RDP clients are played by a connection request
with an mstshash cookie. Checked, each step timed:
  1. a new session reaches the map (HAProxy's and the file) within a round;
     the user, in any letter case and with a domain, lands on that server;
  2. HAProxy hard-restarted (stopped, started: no stick table): still there;
  3. a second HAProxy with the same file and no peers: same server;
  4. "clear table" on HAProxy: same server;
  5. the server drained: the user still lands there; one in maintenance is
     left out of the map;
  6. a user with no session is balanced by load (not sent by the map);
  7. the agent stopped: the user stays for the grace period, then goes;
  8. the HAProxy socket gone: the map file still follows the agents; back,
     HAProxy starts with the file and gets the broker's next changes.

Usage: haproxy-broker.py QVALB-BROKER HAPROXY_CFG
Exit status 77 (skipped) when haproxy is not installed.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
INTERVAL = 1
GRACE = 4
SERVERS = ("ts1", "ts2", "ts3")


class Failure(Exception):
    pass


def free_port(address="127.0.0.1"):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def until(what, predicate, limit):
    begin = time.monotonic()
    while True:
        value = predicate()
        if value:
            return time.monotonic() - begin, value
        if time.monotonic() - begin > limit:
            raise Failure(f"{what}: not within {limit} s")
        time.sleep(0.05)


def step(text, seconds):
    print(f"PASS ({seconds:5.2f} s) {text}", flush=True)


class Listener:
    """Accepts on one address and port, handing every connection to serve() on a thread of its own."""

    def __init__(self, address, port):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind((address, port))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)  # wakes the accept that waits on it
        except OSError:
            pass
        self.socket.close()


class Server(Listener):
    """A stand-in terminal server: says its name to every connection."""

    def __init__(self, name, address, port):
        self.name = name
        super().__init__(address, port)

    def serve(self, connection):
        with connection:
            try:
                connection.recv(4096)
                connection.sendall(self.name.encode())
            except OSError:
                pass


class Agent(Listener):
    """A stand-in agent: answers the sessions request with self.sessions."""

    def __init__(self, address, port):
        self.sessions = []  # (user, connected, since)
        super().__init__(address, port)

    def serve(self, connection):
        with connection:
            try:
                if b"type=\"sessions\"" not in connection.recv(4096):
                    return
                body = "".join(
                    f"<session ><since >{since}</since><state >{'connected' if on else 'disconnected'}</state>"
                    f"<user >{user}</user></session>" for user, on, since in self.sessions)
                connection.sendall((f'<?xml version="1.0" standalone="yes" ?><qvalbreply type="sessions" >{body}'
                                    "<version >1.0</version></qvalbreply>").encode())
            except OSError:
                pass


class HAProxy:
    def __init__(self, directory, name, config_text, frontend_port):
        self.directory = directory
        self.socket = os.path.join(directory, f"{name}.sock")
        self.config = os.path.join(directory, f"{name}.cfg")
        self.frontend_port = frontend_port
        with open(self.config, "w") as f:
            f.write(config_text.replace("@SOCKET@", self.socket).replace("@FRONTEND@", str(frontend_port)))
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["haproxy", "-f", self.config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        until(f"HAProxy on its socket {self.socket}", lambda: self.command("show info").startswith("Name"), 10)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        if os.path.exists(self.socket):
            os.unlink(self.socket)

    def command(self, text):
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(5)
                s.connect(self.socket)
                s.sendall(text.encode() + b"\n")
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
                return data.decode()
        except OSError:
            return ""

    def map(self, path):
        return dict(line.split()[1:3] for line in self.command(f"show map {path}").splitlines() if line.strip())

    def user(self, name):
        """The server a client with this user name lands on."""
        cookie = f"Cookie: mstshash={name}\r\n".encode()
        x224 = bytes([6 + len(cookie), 0xE0, 0, 0, 0, 0, 0]) + cookie
        packet = bytes([3, 0]) + (4 + len(x224)).to_bytes(2, "big") + x224
        with socket.create_connection(("127.0.0.1", self.frontend_port), timeout=5) as s:
            s.sendall(packet)
            return s.recv(64).decode()


def config_text(source, map_path, servers, server_port):
    text = open(source).read()
    text = text.replace("/run/haproxy/admin.sock", "@SOCKET@").replace("/var/lib/qvalb-broker/users.map", map_path)
    text = re.sub(r"^    bind :3389$", "    bind 127.0.0.1:@FRONTEND@", text, flags=re.M)
    # Neither peers nor a daemon, user or log: each HAProxy stands alone in the foreground.
    text = re.sub(r"^peers xrdp_peers\n.*\n", "", text, flags=re.M)
    text = text.replace(" peers xrdp_peers", "")
    text = re.sub(r"^    (daemon|user haproxy|group haproxy|log .*)\n", "", text, flags=re.M)
    text = re.sub(r"^    server ts.*\n", "", text, flags=re.M)
    for number, name in enumerate(servers, 1):
        text += f"    server {name} 127.0.0.1{number}:{server_port} weight 100\n"
    return text


def run(broker_program, source, directory):
    map_path = os.path.join(directory, "users.map")
    open(map_path, "w").close()
    server_port = free_port()
    agent_port = free_port()
    servers = {name: Server(name, f"127.0.0.1{n}", server_port) for n, name in enumerate(SERVERS, 1)}
    agents = {name: Agent(f"127.0.0.1{n}", agent_port) for n, name in enumerate(SERVERS, 1)}
    text = config_text(source, map_path, SERVERS, server_port)
    first = HAProxy(directory, "first", text, free_port())
    second = HAProxy(directory, "second", text, free_port())
    broker = None
    try:
        first.start()
        broker = subprocess.Popen([broker_program, "--haproxy", first.socket, "--map", map_path,
                                   "--agent-port", str(agent_port), "--interval", str(INTERVAL),
                                   "--grace", str(GRACE), "--deadline", "500"], stderr=subprocess.PIPE)
        def file_map():
            with open(map_path) as f:
                return dict(line.split() for line in f if line.strip() and not line.startswith("#"))

        agents["ts2"].sessions = [("CORP\\Alice", False, 100)]
        agents["ts3"].sessions = [("alice", True, 500), ("bob", True, 50)]
        seconds, _ = until("alice on ts2 in both maps",
                           lambda: first.map(map_path).get("alice") == "ts2" and file_map().get("alice") == "ts2",
                           INTERVAL * 3 + 2)
        step(f"a new session reaches HAProxy's map and the file (goal: a round of {INTERVAL} s plus 1 s)", seconds)
        for name in ("alice", "Alice", "CORP\\ALICE"):
            if first.user(name) != "ts2":
                raise Failure(f"{name} does not land on ts2")
        step("alice, Alice and CORP\\ALICE land on their disconnected session's server ts2", 0)

        first.stop()
        first.start()
        seconds, _ = until("alice on ts2 after a hard restart", lambda: first.user("alice") == "ts2", 5)
        step("HAProxy stopped and started (no stick table): alice still lands on ts2", seconds)

        second.start()
        seconds, _ = until("alice on ts2 through a second HAProxy", lambda: second.user("alice") == "ts2", 5)
        step("a second HAProxy with the same file and no peers sends alice to ts2", seconds)
        second.stop()

        first.command("clear table xrdp_farm")
        if first.user("alice") != "ts2":
            raise Failure("alice lost after clear table")
        step("clear table: alice still lands on ts2", 0)

        first.command("set server xrdp_farm/ts2 state drain")
        if first.user("alice") != "ts2":
            raise Failure("alice does not reach her session on the drained ts2")
        step("ts2 drained: alice still reaches her session there", 0)
        first.command("set server xrdp_farm/ts2 state maint")
        seconds, _ = until("alice left out with ts2 in maintenance", lambda: file_map().get("alice") == "ts3"
                           and first.map(map_path).get("alice") == "ts3", INTERVAL * 3 + 2)
        step("ts2 in maintenance: left out of the map, alice goes to her other session on ts3", seconds)
        first.command("set server xrdp_farm/ts2 state ready")
        until("alice back on ts2", lambda: first.map(map_path).get("alice") == "ts2", INTERVAL * 3 + 2)

        landed = {first.user(f"new{i}") for i in range(6)}
        if len(landed) < 2:
            raise Failure(f"users without a session all went to {landed}")
        step(f"users without a session are balanced by load (landed on {sorted(landed)})", 0)

        agents["ts2"].close()
        stopped = time.monotonic()
        time.sleep(GRACE / 2)
        if first.map(map_path).get("alice") != "ts2":
            raise Failure("alice dropped within the grace period")
        seconds, _ = until("alice dropped after the grace period", lambda: first.map(map_path).get("alice") == "ts3",
                           GRACE + INTERVAL * 3 + 2)
        step(f"ts2's agent stopped: alice kept for the grace period ({GRACE} s), then moved to her session on ts3 "
             f"after {time.monotonic() - stopped:.2f} s", seconds)

        first.stop()
        agents["ts3"].sessions.append(("carol", False, 7))
        seconds, _ = until("carol in the file without HAProxy", lambda: file_map().get("carol") == "ts3",
                           INTERVAL * 3 + 2)
        step("HAProxy's socket gone: the map file still follows the agents", seconds)
        first.start()
        if first.map(map_path).get("carol") != "ts3":
            raise Failure("HAProxy started without the map file's entries")
        agents["ts1"].sessions = [("dave", False, 9)]
        seconds, _ = until("dave in HAProxy's map once it is back", lambda: first.map(map_path).get("dave") == "ts1",
                           70)
        step("HAProxy back: it starts with the file's map and, after the broker's pause, gets its changes", seconds)
    finally:
        if broker:
            broker.send_signal(signal.SIGTERM)
            try:
                _, errors = broker.communicate(timeout=10)
                if broker.returncode != 0:
                    print(errors.decode(), file=sys.stderr)
            except subprocess.TimeoutExpired:
                broker.kill()
                raise Failure("the broker did not stop on SIGTERM")
        first.stop()
        second.stop()
        for listener in list(servers.values()) + list(agents.values()):
            listener.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 1
    if shutil.which("haproxy") is None:
        print("SKIPPED: haproxy is not installed")
        return SKIP
    directory = tempfile.mkdtemp(prefix="qvbroker-")
    try:
        run(sys.argv[1], sys.argv[2], directory)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
