#!/usr/bin/env python3
"""Window benchmarks of the Windows agent under Wine; figures, not assertions.

 1. Launch to a visible window and to a listening port, the key derivation
    (100000 PBKDF2 rounds) included: ostrel-agent.exe beside the terminal
    agent ostrel-agent-cli.exe (which has only the port). RUNS runs each
    (default 5) after one that creates the code; median, lowest, highest.
    The window is seen by ostrel-gui-probe.exe polling every 10 ms, the port
    by a connect every 2 ms, both started before the agent.
 2. The idle agent over IDLE_SECONDS (default 60) with its window hidden (a
    "/minimized" start): CPU time (user + system) and resident memory of the
    agent's process, and the CPU time of the prefix's wineserver in the same
    span, which serves the agent's timers and window messages; the terminal
    agent beside it.

Both run on the stage of the GUI test (tests/shell/wine_gui_stage.py): a
private network namespace with an X server and a Wine prefix of its own, at
96 DPI. Needs root.

Usage: bench/window-bench.py WIN_BUILD_DIR  (writes WIN_BUILD_DIR/bench/window.txt)
"""
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
from wine_gui_stage import Stage, wait_for  # noqa: E402

PROBE = None  # ostrel-gui-probe.exe of the build
RUNS = int(os.environ.get("RUNS", "5"))
IDLE_SECONDS = int(os.environ.get("IDLE_SECONDS", "60"))
TICKS = os.sysconf("SC_CLK_TCK")
PORT_POLLER = """
import socket, time
while True:
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", 5033))
        print(time.monotonic(), flush=True)
        break
    except OSError:
        time.sleep(0.002)
    finally:
        s.close()
"""


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                values[key] = int(rest.split()[0])
    return values


def wineserver_pid(stage):
    want = b"WINEPREFIX=" + stage.prefix.encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"wineserver" not in f.read().split(b"\0")[0]:
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    raise RuntimeError("the prefix's wineserver is not running")


def stop(stage, proc):
    stage.wine([PROBE, "endsession"], timeout=60)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    wait_for(lambda: not stage.listening(5033), "port 5033 to close", 30)


def launch(stage, exe, window):
    """Seconds from launch to the listening port, and to the visible window."""
    poller = stage.popen(["python3", "-c", PORT_POLLER], stdout=subprocess.PIPE)
    seen = {}
    if window:
        probe = stage.start_wine([PROBE, "wait", "visible", "60000"])
        watcher = threading.Thread(target=lambda: (probe.wait(), seen.setdefault("window", time.monotonic())))
        watcher.start()
    time.sleep(2)  # both are polling by now
    start = time.monotonic()
    proc = stage.start_wine([exe])
    port = float(poller.stdout.readline()) - start
    poller.wait()
    result = {"port": port}
    if window:
        watcher.join(60)
        result["window"] = seen["window"] - start
    time.sleep(1)
    if window:
        stop(stage, proc)
    else:
        stop_terminal(stage, proc)
    return result


def stop_terminal(stage, proc):
    proc.terminate()  # Wine passes SIGTERM on as a console's Ctrl-C/close
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    wait_for(lambda: not stage.listening(5033), "port 5033 to close", 30)


def idle(stage, exe, args):
    proc = stage.start_wine([exe] + args)
    wait_for(lambda: stage.listening(5033), "the agent to listen", 60)
    time.sleep(5)  # past the start-up
    server = wineserver_pid(stage)
    before, server_before = cpu_seconds(proc.pid), cpu_seconds(server)
    time.sleep(IDLE_SECONDS)
    after, server_after = cpu_seconds(proc.pid), cpu_seconds(server)
    memory = memory_kib(proc.pid)
    return proc, {"cpu": after - before, "server": server_after - server_before, **memory}


def summary(values):
    return (f"median {statistics.median(values) * 1000:6.0f} ms  "
            f"(lowest {min(values) * 1000:.0f}, highest {max(values) * 1000:.0f})")


def main():
    global PROBE
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/win")
    agent = os.path.join(build, "shell", "ostrel-agent.exe")
    terminal = os.path.join(build, "shell", "ostrel-agent-cli.exe")
    PROBE = os.path.join(build, "tests", "shell", "win32", "ostrel-gui-probe.exe")
    os.makedirs(os.path.join(build, "bench"), exist_ok=True)
    lines = [f"Window benchmarks under Wine (96 DPI, {RUNS} runs, idle {IDLE_SECONDS} s)"]
    with Stage(os.path.join(build, "gui-bench")) as stage:
        stage.set_dpi(96)
        stage.reset_user_state()
        launch(stage, agent, True)  # creates and stores the code
        gui = [launch(stage, agent, True) for _ in range(RUNS)]
        cli = [launch(stage, terminal, False) for _ in range(RUNS)]
        lines.append(f"launch to visible window, ostrel-agent.exe:    {summary([r['window'] for r in gui])}")
        lines.append(f"launch to listening port, ostrel-agent.exe:    {summary([r['port'] for r in gui])}")
        lines.append(f"launch to listening port, ostrel-agent-cli.exe: {summary([r['port'] for r in cli])}")

        proc, gui_idle = idle(stage, agent, ["/minimized"])
        stop(stage, proc)
        proc, cli_idle = idle(stage, terminal, [])
        stop_terminal(stage, proc)
        for name, figures in (("ostrel-agent.exe, hidden", gui_idle), ("ostrel-agent-cli.exe", cli_idle)):
            lines.append(f"idle {IDLE_SECONDS} s, {name}: CPU {figures['cpu'] * 1000:.0f} ms "
                         f"({figures['cpu'] / IDLE_SECONDS * 100:.2f} %), wineserver CPU "
                         f"{figures['server'] * 1000:.0f} ms, resident {figures['VmRSS'] / 1024:.1f} MiB "
                         f"(private {figures['RssAnon'] / 1024:.1f} MiB)")
    report = "\n".join(lines) + "\n"
    with open(os.path.join(build, "bench", "window.txt"), "w") as f:
        f.write(report)
    print(report, end="")
    return 0


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("window-bench: needs root for a private network namespace", file=sys.stderr)
        sys.exit(77)
    sys.exit(main())
