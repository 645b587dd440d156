// Exercises the bridge the page finds (the window's message handler, or the loopback bridge with
// the token from the URL fragment) and reports every check to the host through Report.
const handler = window.webkit?.messageHandlers?.fernway;

async function call(op, ...args) {
  if (handler) return JSON.parse(await handler.postMessage(JSON.stringify({ op, args })));
  const token = new URLSearchParams(location.hash.slice(1)).get('token');
  const response = await fetch(`/call/${op}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error);
  return body.result;
}

async function rejection(promise) {
  try {
    await promise;
    return '';
  } catch (e) {
    return e.message ?? String(e);
  }
}

// A frame of another origin must not get at the bridge; the page's policy keeps it from loading.
function tryForeignFrame() {
  const frame = document.createElement('iframe');
  frame.src = "data:text/html,<script>window.webkit.messageHandlers.fernway.postMessage(" +
    "JSON.stringify({op:'Report',args:[{fromFrame:true}]}))</script>";
  document.body.appendChild(frame);
}

// Median of sequential round trips, for the figures the host prints. The page's clock is coarse
// (about 1 ms), so each sample is the mean of a block of calls.
async function medianRoundTrip() {
  const blocks = [];
  for (let b = 0; b < 21; b++) {
    const start = performance.now();
    for (let i = 0; i < 20; i++) await call('Echo', i);
    blocks.push((performance.now() - start) / 20);
  }
  blocks.sort((a, b) => a - b);
  return blocks[10];
}

async function run() {
  const checks = {};
  checks.operations = (await call('__operations__')).includes('Ping');
  checks.ping = JSON.stringify(await call('Ping', 'hello', 42)) === '["pong","hello",42]';
  checks.fail = (await rejection(call('Fail'))) === 'boom: it failed';
  checks.unknown = (await rejection(call('NoSuchOperation'))).includes('NoSuchOperation');
  if (handler) {
    checks.notJson = (await rejection(handler.postMessage('{not json'))).startsWith('invalid bridge call');
    checks.notString = (await rejection(handler.postMessage(42))).includes('not a string');
    checks.argsNotArray = (await rejection(handler.postMessage(JSON.stringify({ op: 'Ping', args: 'x' }))))
      .includes('args is not an array');
    checks.tooLarge = (await rejection(call('Echo', 'x'.repeat(1 << 20)))).includes('too large');
  }
  const many = await Promise.all(Array.from({ length: 40 }, (_, i) => call('Echo', { i })));
  checks.concurrent = many.every((value, i) => value.i === i);
  checks.unicode = (await call('Echo', 'Показать окно ✅')) === 'Показать окно ✅';
  checks.styled = getComputedStyle(document.getElementById('status')).color === 'rgb(0, 128, 0)';
  checks.secure = window.isSecureContext;
  tryForeignFrame();
  // The window keeps the page's storage between runs.
  const runs = Number(localStorage.getItem('runs') ?? '0') + 1;
  localStorage.setItem('runs', String(runs));
  const ok = Object.values(checks).every(Boolean);
  document.getElementById('status').textContent = ok ? 'ALL BRIDGE CHECKS PASSED' : `FAILED ${JSON.stringify(checks)}`;
  await call('Report', { ok, checks, runs, latencyMs: await medianRoundTrip() });
  // Keeps calling while the window is hidden: the host checks that calls still arrive, and so
  // that this page is still the one shown after trying to leave.
  setInterval(() => call('Tick').catch(() => {}), 100);
  window.location.assign('http://127.0.0.1:65535/');
}

run().catch((e) => {
  document.getElementById('status').textContent = `ERROR ${e.message}`;
  call('Report', { ok: false, error: String(e.message) });
});
