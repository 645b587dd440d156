#!/usr/bin/env python3
"""The whole journey once in the real window: WebKitWebDriver drives the fernway program (GTK +
WebKitGTK, page served from the files compiled in, calls through the window's own bridge) under
Xvfb. Sign in with the development back end's demo account, pick the server, connect, fetch a
local site through the HTTP proxy, disconnect, screenshot, and quit through QuitApplication.

Usage (inside xvfb-run and dbus-run-session):
  window_journey.py FERNWAY FERNWAY_BACKEND FERNWAY_SERVER ARTIFACT_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

from webdriver import Window, children, free_port, start, wait_port

fernway, backend_bin, server_bin, artifacts = sys.argv[1:5]
CONNECTED, DISCONNECTED = "🟢 Ускорение активно", "🔴 Ускорение отключено"


def main():
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="fernway-window-")
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".fernway"))
    # Global routing: the loopback site goes through the tunnel, not around it.
    with open(os.path.join(home, ".fernway", "routing.json"), "w") as f:
        f.write('{"mode": "global"}')
    site = os.path.join(work, "site")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("hello through the window's tunnel\n")

    settings = os.path.join(work, "backend.json")
    server_port, site_port, driver_port = free_port(), free_port(), free_port()
    printed = subprocess.run([backend_bin, "--settings", settings, "--init", "--tunnel-server",
                              f"127.0.0.1:{server_port}"], capture_output=True, text=True, check=True).stdout
    password = printed.split(" / ")[1].split(" ")[0]
    user = subprocess.run([backend_bin, "--settings", settings, "--print-user-ids"], capture_output=True,
                          text=True, check=True).stdout.split()[0]

    start(["python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", site, str(site_port)],
          os.path.join(artifacts, "window-site.log"))
    start([server_bin, "--listen", f"127.0.0.1:{server_port}", "--latency-port", "0", "--user", user],
          os.path.join(artifacts, "window-server.log"))
    # The page's built-in back end is 127.0.0.1:8080.
    start([backend_bin, "--settings", settings, "--listen", "127.0.0.1:8080"], os.path.join(artifacts, "window-backend.log"))
    # A runtime directory of its own: the program allows one instance per runtime directory.
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               ASAN_OPTIONS="detect_leaks=0")
    start(["WebKitWebDriver", f"--port={driver_port}"], os.path.join(artifacts, "window-driver.log"), env)
    for port, what in ((site_port, "site"), (server_port, "tunnel server"), (8080, "back end"), (driver_port, "driver")):
        wait_port(port, what)

    bridge_file = os.path.join(work, "bridge.json")
    window = Window(driver_port, fernway, ["--automation", f"--automation-bridge={bridge_file}"])
    try:
        window.go("app://fernway/index.html")
        window.type("login-username", "demo")
        window.type("login-password", password)
        window.click("login-submit")
        window.wait_text("status-text", DISCONNECTED)
        window.click("server-item")
        window.click("connect-button")
        window.wait_text("status-text", CONNECTED)
        fetched = subprocess.run(["curl", "-sS", "--max-time", "15", "-x", "http://127.0.0.1:8888",
                                  f"http://127.0.0.1:{site_port}/"], capture_output=True, text=True)
        if "through the window's tunnel" not in fetched.stdout:
            raise RuntimeError(f"curl through the bridge: {fetched.stdout!r} {fetched.stderr!r}")
        window.screenshot(os.path.join(artifacts, "window-connected.png"))
        colours = subprocess.run(["convert", os.path.join(artifacts, "window-connected.png"), "-format", "%k", "info:"],
                                 capture_output=True, text=True, check=True).stdout
        if int(colours) < 16:
            raise RuntimeError(f"the screenshot is nearly blank ({colours} colours)")
        window.click("connect-button")
        window.wait_text("status-text", DISCONNECTED, 20)

        # QuitApplication ends the program: the driver's session loses its browser.
        bridge = json.load(open(bridge_file))
        quit_call = urllib.request.Request(bridge["url"] + "call/QuitApplication", data=b"[]",
                                           headers={"Authorization": "Bearer " + bridge["token"]})
        urllib.request.urlopen(quit_call, timeout=20).read()
        end = time.time() + 15
        while time.time() < end:
            search = subprocess.run(["pgrep", "-f", "--", f"--automation-bridge={bridge_file}"], capture_output=True)
            if search.returncode not in (0, 1):
                raise RuntimeError(f"pgrep failed: {search.stderr!r}")
            if search.returncode == 1:
                break
            time.sleep(0.2)
        else:
            raise RuntimeError("the program still runs after QuitApplication")
        print(f"window journey passed ({colours.strip()} colours in the connected screenshot)")
    finally:
        window.close()


try:
    main()
except Exception as error:
    print(f"FAIL: {error}", file=sys.stderr)
    sys.exit(1)
finally:
    for child in children:
        child.terminate()
    for child in children:
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            child.kill()
