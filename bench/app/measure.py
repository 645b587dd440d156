#!/usr/bin/env python3
"""The application's start-up and bridges, measured on the real program under Xvfb:

- start to page loaded: from asking WebKitWebDriver for a session (which starts the program)
  until the sign-in form exists in the window, over RUNS starts;
- resident memory of the program and its WebKit processes, 3 s after the page loaded;
- round-trip latency of one call (GetStatus), sequential: through the window's bridge (the
  mean of 200 calls, as the page's clock is coarse) and through the loopback automation bridge
  (the median of 200 calls from Python).

Usage (inside xvfb-run and dbus-run-session): measure.py FERNWAY [RUNS]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "integration", "app"))
from webdriver import Window, children, free_port, start, wait_port  # noqa: E402

fernway = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
CALLS = 200

WINDOW_CALLS = """
const [count, done] = arguments;
(async () => {
  // The page's clock is coarse (about 1 ms), so one call is timed as a share of many.
  const t = performance.now();
  for (let i = 0; i < count; i++)
    await window.webkit.messageHandlers.fernway.postMessage(JSON.stringify({op: "GetStatus", args: []}));
  done((performance.now() - t) / count);
})();
"""


def rss_kib(pid):
    """The program's resident memory and that of every process below it."""
    total = 0
    pending = [str(pid)]
    while pending:
        current = pending.pop()
        try:
            with open(f"/proc/{current}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
            with open(f"/proc/{current}/task/{current}/children") as f:
                pending += f.read().split()
        except (FileNotFoundError, StopIteration):
            pass
    return total


def loopback_calls(bridge_file):
    bridge = json.load(open(bridge_file))
    times = []
    for _ in range(CALLS):
        call = urllib.request.Request(bridge["url"] + "call/GetStatus", data=b"[]",
                                      headers={"Authorization": "Bearer " + bridge["token"]})
        t = time.perf_counter()
        urllib.request.urlopen(call, timeout=10).read()
        times.append((time.perf_counter() - t) * 1000)
    return times


def main():
    work = tempfile.mkdtemp(prefix="fernway-measure-")
    env = dict(os.environ, HOME=work, XDG_STATE_HOME=os.path.join(work, "state"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"))
    driver_port = free_port()
    start(["WebKitWebDriver", f"--port={driver_port}"], os.path.join(work, "driver.log"), env)
    wait_port(driver_port, "driver")
    loads, memory, window_ms, loopback_ms = [], [], [], []
    for run in range(runs):
        bridge_file = os.path.join(work, f"bridge-{run}.json")
        began = time.perf_counter()
        window = Window(driver_port, fernway, ["--automation", f"--automation-bridge={bridge_file}"])
        try:
            window.go("app://fernway/index.html")
            window.find("login-username", limit=60)
            loads.append((time.perf_counter() - began) * 1000)
            time.sleep(3)
            pid = int(subprocess.run(["pgrep", "-f", "--", f"--automation-bridge={bridge_file}"], capture_output=True,
                                     text=True).stdout.split()[0])
            memory.append(rss_kib(pid) / 1024)
            window_ms.append(window.run_async(WINDOW_CALLS, [CALLS]))
            loopback_ms += loopback_calls(bridge_file)
        finally:
            window.close()
    print(f"start to page loaded: median {statistics.median(loads):.0f} ms over {runs} starts "
          f"(min {min(loads):.0f}, max {max(loads):.0f})")
    print(f"resident memory (program + WebKit processes): median {statistics.median(memory):.0f} MiB")
    print(f"window bridge round trip: {statistics.median(window_ms):.2f} ms (median over {runs} runs of the mean "
          f"of {CALLS} sequential calls)")
    print(f"loopback bridge round trip: median {statistics.median(loopback_ms):.2f} ms over {len(loopback_ms)} calls")


try:
    main()
finally:
    for child in children:
        child.terminate()
