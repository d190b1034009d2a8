#!/usr/bin/env python3
"""HAProxy in TCP mode in front of two stand-in backends, each with its own
qvalbservice -debug (own registry, own agent port) answering HAProxy's agent
check; everything on 127.0.0.x, every wait bounded.

  1. HAProxy's runtime API ("show servers state") shows each server's current
     weight equal to the line its agent answers;
  2. "agentstate" = "drain" on one agent puts its server in DRAIN: new users go
     to the other server, a user stuck to it (source stickiness) still returns;
  3. "maint" takes it out, the stuck user included;
  4. clearing "agentstate" brings it back to READY with the agent's weight.

Usage: haproxy-farm.py QVALBSERVICE QVALB-CLIENT
Exit status 77 (skipped) when haproxy is not installed.
"""
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

AGENT_INTER_MS = 300
SKIP = 77


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def until(what, predicate, limit):
    """The seconds until predicate() returns a true value, polled every 50 ms; Failure after limit seconds."""
    begin = time.monotonic()
    while True:
        value = predicate()
        if value:
            return time.monotonic() - begin, value
        if time.monotonic() - begin > limit:
            raise Failure(f"{what}: not within {limit} s")
        time.sleep(0.05)


class Backend:
    """A stand-in terminal server: greets every connection with its name and keeps it until the peer closes."""

    def __init__(self, name):
        self.name = name
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.closing = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.closing:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.greet, args=(connection,), daemon=True).start()

    def greet(self, connection):
        with connection:
            connection.settimeout(30)
            try:
                connection.sendall(self.name.encode() + b"\n")
                while connection.recv(256):
                    pass
            except OSError:
                pass

    def close(self):
        self.closing = True
        self.listener.close()


class Agent:
    """qvalbservice -debug with a registry of its own."""

    key = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService"

    def __init__(self, program, client, directory):
        self.client = client
        self.directory = directory
        self.registry = os.path.join(directory, "registry")
        os.makedirs(os.path.join(self.registry, "qvalbservice"))
        self.port = free_port()
        self.agent_port = free_port()
        # One-tick windows: the weight follows the machine's figures within seconds.
        self.values = {"port": str(self.port), "agentport": str(self.agent_port),
                       "samplerate": "3000", "windowsize": "1"}
        self.write_values()
        environment = dict(os.environ, QUORVANE_REGISTRY=self.registry, QUORVANE_UNIT_DIR=directory,
                           QUORVANE_SYSLOG=os.path.join(directory, "no-syslog"),
                           QUORVANE_JOURNAL_SOCKET=os.path.join(directory, "no-journal"))
        self.output = open(os.path.join(directory, "agent.out"), "wb")
        self.process = subprocess.Popen([program, "-debug"], env=environment, stdout=self.output,
                                        stderr=subprocess.STDOUT)

    def write_values(self):
        """Replaces the service key as a whole, under the registry's lock, as an administrator's tool would."""
        hive = os.path.join(self.registry, "qvalbservice", "HKLM.reg")  # the agent's own key
        with open(hive + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            lines = ["REGEDIT4", "", "[" + self.key + "]"]
            lines += [f'"{name}"="{value}"' for name, value in self.values.items()]
            with open(hive + ".new", "w") as new:
                new.write("\r\n".join(lines) + "\r\n")
            os.replace(hive + ".new", hive)

    def set_state(self, state):
        self.values["agentstate"] = state
        self.write_values()

    def answer(self):
        """What HAProxy reads from the agent port, through qvalb-client agent; None when nothing."""
        done = subprocess.run([self.client, "--port", str(self.agent_port), "--timeout", "2000", "agent"],
                              capture_output=True, timeout=10)
        return done.stdout.decode() if done.returncode == 0 else None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()


class HAProxy:
    def __init__(self, program, directory, frontend, servers):
        self.socket_path = os.path.join(directory, "haproxy.sock")
        self.config = os.path.join(directory, "haproxy.cfg")
        lines = [
            "global",
            f"    stats socket {self.socket_path} mode 600 level admin",
            "defaults",
            "    mode tcp",
            "    timeout connect 2s",
            "    timeout client 30s",
            "    timeout server 30s",
            "frontend rdp",
            f"    bind 127.0.0.1:{frontend}",
            "    default_backend farm",
            "backend farm",
            "    balance leastconn",
            "    stick-table type ip size 1m expire 8h",
            "    stick on src",
            f"    default-server weight 100 check inter {AGENT_INTER_MS}ms agent-check agent-inter {AGENT_INTER_MS}ms",
        ]
        for name, backend, agent, send in servers:
            line = f"    server {name} 127.0.0.1:{backend.port} agent-port {agent.agent_port}"
            lines.append(line + (f' agent-send "{send}\\n"' if send else ""))
        with open(self.config, "w") as config:
            config.write("\n".join(lines) + "\n")
        self.output = open(os.path.join(directory, "haproxy.out"), "wb")
        self.process = subprocess.Popen([program, "-db", "-f", self.config], stdout=self.output,
                                        stderr=subprocess.STDOUT)

    def command(self, text):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(self.socket_path)
            s.sendall(text.encode() + b"\n")
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
            return reply.decode()

    def servers(self):
        """Per server of the farm: its weight and admin state, from "show servers state"."""
        try:
            lines = self.command("show servers state farm").splitlines()
        except OSError:
            return {}
        header = next((line[2:].split() for line in lines if line.startswith("# ")), None)
        if not header:
            return {}
        rows = [dict(zip(header, line.split())) for line in lines if line and line[0].isdigit() and " " in line]
        return {row["srv_name"]: (int(row["srv_uweight"]), int(row["srv_admin_state"])) for row in rows}

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()


# Admin state bits of "show servers state": maintenance and drain forced by the agent or the CLI.
FORCED_MAINT = 0x01
FORCED_DRAIN = 0x08


def weight_of(line):
    """The weight of an agent's line such as "87% ready\\n"."""
    return int(line.split("%")[0])


def user(frontend, source):
    """Connects through HAProxy from source and returns the name of the server that greets it; keeps the socket."""
    s = socket.socket()
    s.settimeout(5)
    s.bind((source, 0))
    s.connect(("127.0.0.1", frontend))
    greeting = b""
    while not greeting.endswith(b"\n"):
        chunk = s.recv(64)
        if not chunk:
            raise Failure(f"no server greeted {source}")
        greeting += chunk
    return greeting.decode().strip(), s


def visit(frontend, source):
    name, s = user(frontend, source)
    s.close()
    return name


def run(haproxy_program, program, client, directory):
    backends = {name: Backend(name) for name in ("a", "b")}
    agents = {name: Agent(program, client, os.path.join(directory, name)) for name in ("a", "b")}
    for name, agent in agents.items():
        until(f"agent {name} answers on its agent port", agent.answer, 60)
    # Once the windows have averaged the weight falls below 100: available memory is less than installed.
    for name, agent in agents.items():
        until(f"agent {name}'s weight from its figures", lambda: weight_of(agent.answer() or "100%") < 100, 30)
    frontend = free_port()
    # Server b's checks send a line first, as agent-send does; a's send nothing.
    haproxy = HAProxy(haproxy_program, directory, frontend, [("a", backends["a"], agents["a"], None),
                                            ("b", backends["b"], agents["b"], "farm b")])
    try:
        until("HAProxy's stats socket", lambda: len(haproxy.servers()) == 2, 20)

        def weights_agree():
            for name, agent in agents.items():
                before = agent.answer()
                weight, admin = haproxy.servers().get(name, (None, None))
                after = agent.answer()
                if not before or before != after or admin != 0 or weight != weight_of(before):
                    return None
            return True

        took, _ = until("each server's weight equal to its agent's answer", weights_agree, 30)
        print(f"weights equal to the agents' answers after {took:.1f} s: "
              + ", ".join(f"{name} {haproxy.servers()[name][0]} ({agents[name].answer().strip()})"
                          for name in agents))

        # Two users held at once: leastconn puts them on different servers; stickiness keeps them there.
        held = {}
        for i in range(10):
            source = f"127.0.0.{10 + i}"
            name, s = user(frontend, source)
            held.setdefault(name, (source, s))
            if len(held) == 2:
                break
        if len(held) != 2:
            raise Failure(f"the users all went to {list(held)}")
        stuck_to_a = held["a"][0]
        for _, s in held.values():
            s.close()
        if visit(frontend, stuck_to_a) != "a":
            raise Failure("a returning user did not return to their server")

        agents["a"].set_state("drain")
        took, _ = until("server a in DRAIN", lambda: haproxy.servers()["a"][1] & FORCED_DRAIN, 10)
        print(f"DRAIN shown {took:.2f} s after \"agentstate\" = \"drain\" (agent-inter {AGENT_INTER_MS} ms)")
        newcomers = [visit(frontend, f"127.0.0.{40 + i}") for i in range(6)]
        if newcomers != ["b"] * 6:
            raise Failure(f"new users during DRAIN went to {newcomers}")
        if visit(frontend, stuck_to_a) != "a":
            raise Failure("a stuck user did not return to the draining server")

        agents["a"].set_state("maint")
        took, _ = until("server a in MAINT", lambda: haproxy.servers()["a"][1] & FORCED_MAINT, 10)
        print(f"MAINT shown {took:.2f} s after \"agentstate\" = \"maint\"")
        if visit(frontend, stuck_to_a) != "b" or visit(frontend, "127.0.0.60") != "b":
            raise Failure("a server in MAINT was given users")

        agents["a"].set_state("")
        took, _ = until("server a back to READY", lambda: haproxy.servers()["a"][1] == 0, 10)
        print(f"READY shown {took:.2f} s after \"agentstate\" was cleared")
        until("the weights agree again", weights_agree, 30)
        if haproxy.process.poll() is not None:
            raise Failure("HAProxy ended")
    finally:
        haproxy.stop()
        for agent in agents.values():
            agent.stop()
        for backend in backends.values():
            backend.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    haproxy = shutil.which("haproxy", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if not haproxy:
        print("skipped: haproxy is not installed (scripts/install-deps.sh installs it)")
        return SKIP
    program, client = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    directory = tempfile.mkdtemp(prefix="qv-haproxy-")
    try:
        run(haproxy, program, client, directory)
    except Failure as failure:
        print(f"FAILED: {failure}")
        for name in ("haproxy.out", "a/agent.out", "b/agent.out"):
            path = os.path.join(directory, name)
            if os.path.exists(path):
                print(f"--- {name}")
                print(open(path, errors="replace").read()[-4000:])
        return 1
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
