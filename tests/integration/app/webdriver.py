"""WebKitWebDriver over plain HTTP (the W3C WebDriver protocol), and the child processes a run
starts: enough to drive the fernway window from tests and benchmarks without extra packages."""
import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
children = []  # every process started here; the caller ends them


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, what, limit=20):
    end = time.time() + limit
    while time.time() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.2)
    raise RuntimeError(f"{what} did not listen on {port}")


def start(argv, log, env=None):
    child = subprocess.Popen(argv, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=env)
    children.append(child)
    return child


def request(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        return json.load(urllib.request.urlopen(req, timeout=timeout))
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"{method} {url}: {e.code} {e.read()[:300]!r}")


class Window:
    def __init__(self, driver_port, binary, args):
        self.base = f"http://127.0.0.1:{driver_port}"
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = f"{self.base}/session/" + request("POST", f"{self.base}/session", caps)["value"]["sessionId"]

    def go(self, url):
        request("POST", f"{self.session}/url", {"url": url})

    def find(self, testid, limit=20):
        end = time.time() + limit
        while True:
            try:
                found = request("POST", f"{self.session}/element",
                                {"using": "css selector", "value": f'[data-testid="{testid}"]'})
                return found["value"][ELEMENT]
            except RuntimeError:
                if time.time() > end:
                    raise RuntimeError(f"no element {testid}")
                time.sleep(0.25)

    def type(self, testid, text):
        request("POST", f"{self.session}/element/{self.find(testid)}/value", {"text": text})

    def click(self, testid):
        request("POST", f"{self.session}/element/{self.find(testid)}/click", {})

    def text(self, testid):
        return request("GET", f"{self.session}/element/{self.find(testid)}/text")["value"]

    def wait_text(self, testid, wanted, limit=45):
        end = time.time() + limit
        while (shown := self.text(testid)) != wanted:
            if time.time() > end:
                raise RuntimeError(f"{testid} shows {shown!r}, not {wanted!r}")
            time.sleep(0.3)

    def run_async(self, script, args=()):
        body = {"script": script, "args": list(args)}
        return request("POST", f"{self.session}/execute/async", body)["value"]

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(request("GET", f"{self.session}/screenshot")["value"]))

    def close(self):
        try:
            request("DELETE", self.session, timeout=10)
        except Exception:
            pass
