#!/usr/bin/env python3
"""The agent under hostile peers and at start, measured on the real program.

  1. gets answered while 3000 silent connections from 60 other loopback
     addresses are held (re-opened as the agent closes them), beside the same
     gets before the flood;
  2. the slowest of the gets sent every 100 ms through the first minute after
     start, beside the slowest of the ten seconds after it;
  3. the agent's open descriptors at 0, 250, 500 and 1000 notifiers.

Usage: bench/lbagent/hostile-peers.py [BUILD_DIR]   (127.0.0.x only)
The agent runs as systemd starts it without LimitNOFILE= (soft limit 1024),
and raises its soft limit itself.
"""
import os, resource, socket, subprocess, sys, tempfile, time

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build")
agent_path = os.path.join(build, "lbagent", "qvalbservice")
resource.setrlimit(resource.RLIMIT_NOFILE, (8192, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))


def free_port():
    # Free on every address: the agent listens on all of them, and the silent
    # peers' closed sockets keep their 127.0.0.x ports for a while.
    with socket.socket() as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


def ask(port, request, source="127.0.0.1", timeout=5.0):
    """The reply and the seconds it took; None when there is none."""
    begin = time.monotonic()
    try:
        with socket.socket() as s:
            s.settimeout(timeout)
            s.bind((source, 0))
            s.connect(("127.0.0.1", port))
            s.sendall(request.encode())
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
    except OSError:
        return None, time.monotonic() - begin
    return reply.decode(errors="replace"), time.monotonic() - begin


def start(work, port):
    os.makedirs(os.path.join(work, "qvalbservice"), exist_ok=True)
    with open(os.path.join(work, "qvalbservice", "HKLM.reg"), "w") as hive:
        hive.write('REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService]\n'
                   '"port"="%d"\n"allow"="127.0.0.1"\n' % port)
    env = dict(os.environ, QUORVANE_REGISTRY=work, QUORVANE_SYSLOG=work + "/none",
               QUORVANE_JOURNAL_SOCKET=work + "/none")
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    process = subprocess.Popen(["prlimit", "--nofile=1024:%d" % min(hard, 65536), "--", agent_path, "-debug"],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    began = time.monotonic()
    while ask(port, "GET /?get", timeout=0.2)[0] is None:
        if process.poll() is not None:
            raise RuntimeError("qvalbservice ended with %d before it answered on port %d" % (process.returncode, port))
        time.sleep(0.01)
    return process, time.monotonic() - began


def stats(latencies):
    if not latencies:
        return "none answered"
    latencies = sorted(latencies)
    return "median %.1f ms, slowest %.1f ms" % (1000 * latencies[len(latencies) // 2], 1000 * latencies[-1])


def gets(port, count, pause=0.01):
    answered, latencies = 0, []
    for _ in range(count):
        reply, took = ask(port, "GET /?get&qvalbinfo")
        if reply and "qvalbreply" in reply:
            answered += 1
            latencies.append(took)
        time.sleep(pause)
    return answered, latencies


def silent_flood(port, held, total=3000, addresses=60):
    """Opens silent connections until total are open; re-opens those the agent closed."""
    alive = []
    for s in held:
        try:
            s.setblocking(False)
            if s.recv(1) == b"":
                s.close()
                continue
        except BlockingIOError:
            alive.append(s)
            continue
        except OSError:
            s.close()
            continue
        s.close()
    i = len(alive)
    while len(alive) < total:
        s = socket.socket()
        s.bind(("127.0.0.%d" % (2 + i % addresses), 0))
        try:
            s.connect(("127.0.0.1", port))
            alive.append(s)
        except OSError:
            s.close()
        i += 1
    return alive


def main():
    agents = []
    try:
        run(agents)
    finally:
        for agent in agents:
            if agent.poll() is None:
                agent.kill()
                agent.wait()


def run(agents):
    work = tempfile.mkdtemp()
    print("qvalbservice:", agent_path)

    # 1. gets while silent connections are held.
    port = free_port()
    agent, _ = start(work + "/flood", port)
    agents.append(agent)
    answered, before = gets(port, 100)
    print("1. 100 gets before the flood:   %3d answered, %s" % (answered, stats(before)))
    held = silent_flood(port, [])
    open_fds = len(os.listdir("/proc/%d/fd" % agent.pid))
    answered, during, slow = 0, [], 0
    end = time.monotonic() + 20
    while time.monotonic() < end:
        held = silent_flood(port, held)
        reply, took = ask(port, "GET /?get&qvalbinfo")
        if reply and "qvalbreply" in reply:
            answered += 1
            during.append(took)
            slow += took > 1.0
        time.sleep(0.05)
    print("   gets during 20 s with 3000 silent connections held (agent holding %d descriptors): %d answered, "
          "%d over 1 s, %s" % (open_fds, answered, slow, stats(during)))
    for s in held:
        s.close()
    agent.terminate(); agent.wait()

    # 2. the first minute after start.
    port = free_port()
    agent, startup = start(work + "/start", port)
    agents.append(agent)
    first, _ = [], None
    end = time.monotonic() + 60
    while time.monotonic() < end:
        reply, took = ask(port, "GET /?get&qvalbinfo")
        first.append(took if reply else 99.0)
        time.sleep(0.1)
    later = []
    end = time.monotonic() + 10
    while time.monotonic() < end:
        reply, took = ask(port, "GET /?get&qvalbinfo")
        later.append(took if reply else 99.0)
        time.sleep(0.1)
    print("2. start to first answer %.0f ms; gets every 100 ms: first minute %d, %d over 300 ms, %s; "
          "the 10 s after: %s" % (1000 * startup, len(first), sum(t > 0.3 for t in first), stats(first), stats(later)))
    agent.terminate(); agent.wait()

    # 3. descriptors against notifiers.
    port = free_port()
    agent, _ = start(work + "/notifiers", port)
    agents.append(agent)
    counts = []
    created = refused = 0
    for target in (0, 250, 500, 1000):
        while created + refused < target:
            request = ("<qvalbreq type=\"create\"><replyfreq>30000</replyfreq><percentchange>5</percentchange>"
                       "<samplerate>3000</samplerate><windowsize>3</windowsize><host>127.0.0.1</host><port>9</port>"
                       "<id>%d</id></qvalbreq>" % (created + refused + 1))
            reply, _ = ask(port, request)
            if reply and "type=\"create\"" in reply:
                created += 1
            else:
                refused += 1
        counts.append("%d creates: %d" % (target, len(os.listdir("/proc/%d/fd" % agent.pid))))
    print("3. open descriptors after", ", ".join(counts), "(%d creates failed)" % refused)
    agent.terminate(); agent.wait()
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
