#!/usr/bin/env python3
"""The drive agent's resident memory under a flood of empty frames.

The test plays the client on the local channel socket: it answers the agent's
InitMessage, lets the agent settle, then sends FRAMES empty AddDevice frames
(the 9-byte header alone: code 0, length 9, device id 0), each a protocol
error traced at level 1 and an event. With the window hidden (-i) the log view
still takes every trace line. Resident memory (VmRSS) is read before the flood
and once the agent has read everything and gone idle, at Debug 1 and Debug 3.
The agent resets the channel after a run of 50 errors: the test then takes the
agent's new connection, answers its InitMessage again and sends the next run.

Usage: bench/driveagent/log-view-flood.py [BUILD_DIR] [FRAMES] [LEVELS]   (build, 300000, 1,3)
"""
import os, socket, struct, subprocess, sys, tempfile, time, fcntl, termios

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build")
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 300000
agent_path = os.path.join(build, "driveagent", "qvdmp")
SIOCOUTQ = termios.TIOCOUTQ  # the same number for sockets: bytes not yet read by the peer
ERRORS_BEFORE_RESET = 50  # errors in a row after which the agent closes the channel and opens it again


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(pid, connection, limit):
    """Until everything sent is read and the agent used no CPU for a second."""
    end = time.monotonic() + limit
    last = cpu_ticks(pid)
    while time.monotonic() < end:
        time.sleep(1)
        now = cpu_ticks(pid)
        unread = struct.unpack("i", fcntl.ioctl(connection.fileno(), SIOCOUTQ, b"\0\0\0\0"))[0]
        if now == last and unread == 0:
            return True
        last = now
    return False


def accept_channel(listener):
    """The agent's next connection, its InitMessage answered."""
    connection, _ = listener.accept()
    connection.settimeout(30)
    connection.recv(4096)  # the InitMessage
    connection.sendall(bytes([1, 0]))
    return connection


def run(debug):
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(f"{work}/run", mode=0o700)
        os.makedirs(f"{work}/registry")
        with open(f"{work}/registry/HKLM.reg", "w") as f:
            f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n"
                    f'"Debug"=dword:{debug:08x}\n')
        with open(f"{work}/sesman.ini", "w") as f:
            f.write("[Globals]\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=f"{work}/run", QUORVANE_SESSION_ID="93",
                   QUORVANE_CHANNEL_SOCKET=f"{work}/channel.sock", QUORVANE_REGISTRY=f"{work}/registry",
                   QUORVANE_SESMAN_INI=f"{work}/sesman.ini", QUORVANE_SYSLOG=f"{work}/no-syslog",
                   QUORVANE_JOURNAL_SOCKET=f"{work}/no-journal", QT_QPA_PLATFORM="offscreen",
                   # A sanitizer build keeps freed memory aside (quarantine): none, so that RSS shows what is held.
                   ASAN_OPTIONS="detect_leaks=0:quarantine_size_mb=0")
        env.pop("DISPLAY", None)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(f"{work}/channel.sock")
        listener.listen(1)
        listener.settimeout(30)
        agent = subprocess.Popen([agent_path, "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            connection = accept_channel(listener)
            time.sleep(3)
            before = rss_kb(agent.pid)
            started = time.monotonic()
            frame = struct.pack("<BII", 0, 9, 0)
            sent = resets = 0
            while sent < frames:
                run_length = min(ERRORS_BEFORE_RESET, frames - sent)
                connection.sendall(frame * run_length)
                sent += run_length
                if run_length == ERRORS_BEFORE_RESET:
                    # The last error of the run makes the agent drop this connection and connect again.
                    connection.close()
                    connection = accept_channel(listener)
                    resets += 1
            idle = wait_idle(agent.pid, connection, 600)
            seconds = time.monotonic() - started
            after = rss_kb(agent.pid)
            print(f"Debug {debug}: {frames} frames ({frames * 9 / 1e6:.1f} MB, {resets} resets) in {seconds:.0f} s: "
                  f"RSS {before / 1024:.1f} MB before, {after / 1024:.1f} MB after "
                  f"({(after - before) / 1024:+.1f} MB){'' if idle else ' (still busy after 600 s)'}")
            connection.close()
        finally:
            agent.terminate()
            try:
                agent.wait(10)
            except subprocess.TimeoutExpired:
                agent.kill()
                agent.wait()


for level in (sys.argv[3] if len(sys.argv) > 3 else "1,3").split(","):
    run(int(level))
