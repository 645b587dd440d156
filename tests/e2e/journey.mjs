// The user's journey through the page in Chromium, against the real application reached over
// its loopback automation bridge: a refused sign-in, sign-in, server list, connect, traffic
// through the local proxies, statistics and log, disconnect, sign-out.
import { execFile } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

const bridgeFile = env('BRIDGE_FILE');
const backendUrl = env('BACKEND_URL');
const username = env('DEMO_USER');
const password = env('DEMO_PASSWORD');
const siteUrl = env('SITE_URL');
const siteText = env('SITE_TEXT');
const inviteCode = env('INVITE_CODE');
const artifacts = env('ARTIFACTS');
const appLog = env('APP_LOG');
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

const CONNECTED = '🟢 Ускорение активно';
const DISCONNECTED = '🔴 Ускорение отключено';
const run = promisify(execFile);

mkdirSync(artifacts, { recursive: true });
const consoleLog = join(artifacts, 'console.log');
writeFileSync(consoleLog, '');

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function curl(args) {
  try {
    const { stdout } = await run('curl', ['-sS', '--max-time', '15', ...args], { timeout: 20_000 });
    return { ok: true, body: stdout };
  } catch (error) {
    return { ok: false, body: String(error.stderr ?? error.message) };
  }
}

// What the back end itself says to a wrong password; the page must show exactly that.
async function refusalMessage() {
  const response = await fetch(`${backendUrl}/api/client/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password: `${password}-wrong`, device_info: {} }),
    signal: AbortSignal.timeout(10_000),
  });
  const body = await response.json();
  check(body.success === false && typeof body.message === 'string' && body.message, 'the back end accepted a wrong password');
  return body.message;
}

// The application's own answer, asked over the automation bridge beside the page.
async function callApp(operation, ...args) {
  const response = await fetch(`${bridge.url}call/${operation}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${bridge.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
    signal: AbortSignal.timeout(10_000),
  });
  const body = await response.json();
  check(response.ok, `${operation}: ${body.error}`);
  return body.result;
}

// Polls the application until `operation` answers `expected` (a value, or a test of the answer)
// or five seconds pass; the last answer.
async function appAnswer(operation, expected) {
  const done = typeof expected === 'function' ? expected : (answer) => answer === expected;
  let answer = await callApp(operation);
  for (let i = 0; i < 50 && !done(answer); i++) {
    await page.waitForTimeout(100);
    answer = await callApp(operation);
  }
  return answer;
}

async function systemProxyText() {
  await page.getByTestId('tab-settings').click();
  const text = (await page.getByTestId('system-proxy-text').innerText()).trim();
  await page.getByTestId('tab-connection').click();
  return text;
}

// A UDP port nobody holds right now.
async function freeUdpPort() {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  socket.close();
  return port;
}

async function waitForText(locator, text, timeout) {
  await locator.filter({ hasText: text }).waitFor({ timeout });
}

const bridge = JSON.parse(readFileSync(bridgeFile, 'utf8'));
check(typeof bridge.url === 'string' && typeof bridge.token === 'string', `unreadable bridge file ${bridgeFile}`);

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
  timeout: 60_000,
});
const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
const alerts = [];
page.on('dialog', async (dialog) => {
  alerts.push(dialog.message());
  appendFileSync(consoleLog, `[dialog] ${dialog.message()}\n`);
  await dialog.accept();
});
page.on('console', (message) => appendFileSync(consoleLog, `[${message.type()}] ${message.text()}\n`));
const pageErrors = [];
page.on('pageerror', (error) => {
  pageErrors.push(error.message);
  appendFileSync(consoleLog, `[pageerror] ${error.message}\n`);
});
page.on('console', (message) => {
  if (message.text().includes('Content Security Policy')) pageErrors.push(message.text());
});

// The application alone holds the session: the page never talks to the back end itself.
const pageBackendRequests = [];
page.on('request', (request) => {
  if (request.url().startsWith(backendUrl)) pageBackendRequests.push(request.url());
});

let current = 'start';
async function step(name, action) {
  current = name;
  const started = Date.now();
  await action();
  console.log(`ok   ${name} (${Date.now() - started} ms)`);
}

try {
  await step('page opens on the sign-in screen', async () => {
    await page.goto(`${bridge.url}index.html#token=${encodeURIComponent(bridge.token)}`);
    await page.getByTestId('login-username').waitFor({ timeout: 15_000 });
    check(!page.url().includes(bridge.token), 'the bridge token stayed in the address bar');
  });

  await step("a wrong password shows the back end's message", async () => {
    const expected = await refusalMessage();
    await page.getByTestId('login-username').fill(username);
    await page.getByTestId('login-password').fill(`${password}-wrong`);
    await page.getByTestId('login-submit').click();
    const error = page.getByTestId('login-error');
    await error.waitFor({ timeout: 20_000 });
    const shown = (await error.innerText()).trim();
    check(shown === expected, `sign-in error "${shown}", the back end said "${expected}"`);
  });

  await step('sign-in opens the main screen, disconnected', async () => {
    await page.getByTestId('login-password').fill(password);
    await page.getByTestId('login-remember').check();
    await page.getByTestId('login-submit').click();
    await waitForText(page.getByTestId('status-text'), DISCONNECTED, 20_000);
    check((await page.getByTestId('user-name').innerText()) === username, 'the side bar does not show the user name');
  });

  // The back end hands out access tokens with less than five minutes to live.
  await step('the application refreshes a token close to expiry at once', async () => {
    const refreshed = () => readFileSync(appLog, 'utf8').includes('[RefreshAuthToken] ✅ Token refreshed successfully');
    const deadline = Date.now() + 10_000;
    while (!refreshed() && Date.now() < deadline) await page.waitForTimeout(200);
    check(refreshed(), 'the application never refreshed the token');
    const session = await callApp('GetSession');
    check(session.signed_in === true && session.username === username, `session: ${JSON.stringify(session)}`);
    check(!JSON.stringify(session).includes('token"'), 'the session answer carries a token');
    await waitForText(page.getByTestId('status-text'), DISCONNECTED, 5_000);
  });

  await step('the server list shows the local server, online', async () => {
    await page.getByTestId('server-item').first().waitFor({ timeout: 20_000 });
    await waitForText(page.getByTestId('server-item').first(), '● Онлайн', 5_000);
    await page.getByTestId('server-item').first().click();
    await waitForText(page.getByTestId('server-item').first(), '✓ Выбран', 5_000);
  });

  await step('connect', async () => {
    await page.getByTestId('connect-button').click();
    await waitForText(page.getByTestId('status-text'), CONNECTED, 45_000);
    check(alerts.length === 0, `unexpected alert: ${alerts.join(' | ')}`);
  });

  await step('measured latencies reach the server card and the statistics', async () => {
    await page.getByTestId('ping-refresh').click();
    await waitForText(page.getByTestId('server-item').first(), ' мс', 40_000);
    await waitForText(page.getByTestId('stats-ping'), ' мс', 5_000);
  });

  await step('a request through the SOCKS5 proxy reaches the local site', async () => {
    const viaSocks = await curl(['--socks5-hostname', '127.0.0.1:1080', siteUrl]);
    check(viaSocks.ok && viaSocks.body.includes(siteText), `through 127.0.0.1:1080: ${viaSocks.body}`);
  });

  await step('a request through the HTTP proxy reaches the local site', async () => {
    const viaHttp = await curl(['-x', 'http://127.0.0.1:8888', siteUrl]);
    check(viaHttp.ok && viaHttp.body.includes(siteText), `through 127.0.0.1:8888: ${viaHttp.body}`);
  });

  await step('in smart mode a block rule added in the routing tab refuses its name through the HTTP proxy; removed, it is gone', async () => {
    const name = 'blocked-by-journey.example';
    const blockedUrl = new URL(siteUrl);
    blockedUrl.hostname = name;
    const alertsBefore = alerts.length;
    await page.getByTestId('tab-routing').click();
    await page.getByTestId('routing-tab').waitFor({ timeout: 5_000 });
    // Global mode sends everything through the tunnel whatever the rules say.
    const modeBefore = await page.getByTestId('routing-mode').inputValue();
    await page.getByTestId('routing-mode').selectOption('smart');
    const rowsBefore = await page.getByTestId('rule-row').count();
    await page.getByTestId('add-rule').click();
    await page.getByTestId('rule-type').selectOption('domain');
    await page.getByTestId('rule-match').fill(name);
    await page.getByTestId('rule-action').selectOption('block');
    await page.getByTestId('rule-submit').click();
    await waitForText(page.getByTestId('rule-row'), name, 5_000);

    const refused = await curl(['--fail', '-x', 'http://127.0.0.1:8888', blockedUrl.href]);
    check(!refused.ok, `the blocked name was served: ${refused.body}`);
    const entries = await callApp('GetConnectionLogs');
    check(
      entries.some((entry) => entry.message === `Заблокировано: ${name}`),
      'the connection log does not show the refusal',
    );

    await page.getByTestId('rule-row').filter({ hasText: name }).getByTitle('Удалить').click();
    await page.waitForFunction(
      (count) => document.querySelectorAll('[data-testid="rule-row"]').length === count,
      rowsBefore,
      { timeout: 5_000 },
    );
    const saved = JSON.stringify(await callApp('GetRoutingRules'));
    check(!saved.includes(name), `the removed rule is still saved: ${saved}`);
    const shown = alerts.splice(alertsBefore);
    check(
      shown.join(' | ') === 'Правило добавлено | Удалить это правило? | Правило удалено',
      `unexpected dialogs: ${shown.join(' | ')}`,
    );
    await page.getByTestId('routing-mode').selectOption(modeBefore);
    let mode = '';
    for (let i = 0; i < 50 && mode !== modeBefore; i++) {
      mode = await callApp('GetRoutingMode');
      if (mode !== modeBefore) await page.waitForTimeout(100);
    }
    check(mode === modeBefore, `the routing mode is ${mode}, not ${modeBefore} again`);
    await page.getByTestId('tab-connection').click();
  });

  await step('the security settings show DNS and WebRTC protection as the application has them, pick a mimicry profile and switch compression and obfuscation', async () => {
    await page.getByTestId('tab-settings').click();
    await page.getByTestId('dns-card').waitFor({ timeout: 5_000 });
    // The cards ask the application when they open: wait for their answer to show.
    for (const [testId, operation] of [
      ['dns-protection', 'GetDNSProtectionStatus'],
      ['webrtc-protection', 'GetWebRTCProtectionStatus'],
    ]) {
      const on = await callApp(operation);
      await page
        .waitForFunction(
          ([id, expected]) => document.querySelector(`[data-testid="${id}"]`)?.checked === expected,
          [testId, on],
          { timeout: 5_000 },
        )
        .catch(() => check(false, `the ${testId} switch does not show ${on}`));
    }

    // The forwarder's port is the user's choice, saved by the application; a running forwarder moves.
    const dnsPort = await freeUdpPort();
    await page.getByTestId('dns-port').fill(String(dnsPort));
    await page.getByTestId('dns-port-save').click();
    let savedPort = 0;
    for (let i = 0; i < 50 && savedPort !== dnsPort; i++) {
      savedPort = await callApp('GetDNSProtectionPort');
      if (savedPort !== dnsPort) await page.waitForTimeout(100);
    }
    check(savedPort === dnsPort, `the DNS port is ${savedPort}, not ${dnsPort}`);
    await waitForText(page.getByTestId('dns-port-hint'), `127.0.0.1:${dnsPort}`, 5_000);
    if (await callApp('GetDNSProtectionStatus'))
      await waitForText(page.getByTestId('dns-forwarder'), `127.0.0.1:${dnsPort}`, 5_000);

    // A mimicry profile picked in the page reaches the session, whose new connections still carry traffic.
    for (const profile of ['zoom', 'default']) {
      await page.getByTestId('mimicry-profile').selectOption(profile);
      const current = await appAnswer('GetMimicryProfile', profile);
      check(current === profile, `GetMimicryProfile is ${JSON.stringify(current)}, not ${profile}`);
      const viaSocks = await curl(['--socks5-hostname', '127.0.0.1:1080', siteUrl]);
      check(viaSocks.ok && viaSocks.body.includes(siteText), `with profile ${profile}: ${viaSocks.body}`);
    }

    // Compression switched on in the page reaches the session; the page still arrives intact.
    for (const wanted of [true, false]) {
      await page.getByTestId('compression-enabled').click();
      const on = await appAnswer('GetCompressionStatus', wanted);
      check(on === wanted, `GetCompressionStatus is ${on}, not ${wanted}`);
      const viaSocks = await curl(['--socks5-hostname', '127.0.0.1:1080', siteUrl]);
      check(viaSocks.ok && viaSocks.body.includes(siteText), `with compression ${wanted}: ${viaSocks.body}`);
    }

    // Obfuscation on in "padding" mode pads the session's records; the page arrives intact and
    // the card counts what was obfuscated.
    await page.getByTestId('obfuscation-enabled').click();
    check((await appAnswer('GetTrafficObfuscationStatus', true)) === true, 'obfuscation did not switch on');
    await page.getByTestId('obfuscation-mode').selectOption('padding');
    const mode = await appAnswer('GetTrafficObfuscationSettings', (s) => s.mode === 'padding');
    check(mode?.mode === 'padding', `the obfuscation mode is ${JSON.stringify(mode)}`);
    const padded = await curl(['--socks5-hostname', '127.0.0.1:1080', siteUrl]);
    check(padded.ok && padded.body.includes(siteText), `with obfuscation: ${padded.body}`);
    await waitForText(page.getByTestId('obfuscation-stats'), 'Обфусцировано', 5_000);
    await page.getByTestId('obfuscation-enabled').click();
    check((await appAnswer('GetTrafficObfuscationStatus', false)) === false, 'obfuscation did not switch off');
    await page.getByTestId('tab-connection').click();
  });

  await step('the Z-Aduza and vOD switches are saved for the next connection and exclude each other', async () => {
    await page.getByTestId('tab-settings').click();
    const card = page.getByTestId('experimental-card');
    await waitForText(card, 'Требуется переподключение.', 5_000);
    const shows = (testId, expected, what) =>
      page
        .waitForFunction(([id, on]) => document.querySelector(`[data-testid="${id}"]`)?.checked === on, [testId, expected], {
          timeout: 5_000,
        })
        .catch(() => check(false, `the ${what} switch does not show ${expected}`));
    // Each switch: on, then off; switching one on switches the other off. vOD only takes effect at
    // the next connection, and this journey never connects with it (it would change the machine's routes).
    for (const [testId, getter, other, what] of [
      ['setting-zaduza', 'GetZAduzaEnabled', 'GetVODEnabled', 'Z-Aduza'],
      ['setting-vod', 'GetVODEnabled', 'GetZAduzaEnabled', 'vOD'],
    ]) {
      for (const wanted of [true, false]) {
        await page.getByTestId(testId).click();
        const saved = await appAnswer(getter, wanted);
        check(saved === wanted, `${getter} is ${saved}, not ${wanted}`);
        await shows(testId, wanted, what);
        if (wanted) check((await callApp(other)) === false, `${other} stayed on beside ${what}`);
      }
    }
    await page.getByTestId('tab-connection').click();
  });

  await step('statistics count the traffic', async () => {
    await page.waitForFunction(
      () => document.querySelector('[data-testid="stats-received"]')?.textContent !== '0 B',
      null,
      { timeout: 15_000 },
    );
    await page.getByTestId('stats-uptime').waitFor({ timeout: 5_000 });
  });

  await step('the connection log shows a traffic entry', async () => {
    await page.getByTestId('logs-toggle').click();
    await page.locator('[data-testid="log-entry"][data-type="traffic"]').first().waitFor({ timeout: 15_000 });
  });

  await step('screenshot while connected', async () => {
    await page.screenshot({ path: join(artifacts, 'connected.png'), fullPage: true });
  });

  await step('the settings tab shows the system proxy as the application has it', async () => {
    const expected = (await callApp('GetSystemProxyStatus')) ? 'Системный прокси включен' : 'Системный прокси отключен';
    const shown = await systemProxyText();
    check(shown === expected, `settings tab says "${shown}", expected "${expected}"`);
  });

  await step('disconnect', async () => {
    await page.getByTestId('connect-button').click();
    await waitForText(page.getByTestId('status-text'), DISCONNECTED, 20_000);
    const after = await curl(['--socks5-hostname', '127.0.0.1:1080', siteUrl]);
    check(!after.ok, 'the SOCKS5 proxy still answers after disconnecting');
    check(alerts.length === 0, `unexpected alert: ${alerts.join(' | ')}`);
  });

  await step('the system proxy is off after disconnecting', async () => {
    check((await callApp('GetSystemProxyStatus')) === false, 'the application still reports the system proxy on');
    const shown = await systemProxyText();
    const expected = 'Сначала активируйте ускорение интернета для управления системным прокси';
    check(shown === expected, `settings tab says "${shown}"`);
  });

  await step('sign-out returns to the sign-in screen with the remembered credentials', async () => {
    await page.getByTestId('logout').click();
    await page.getByTestId('login-username').waitFor({ timeout: 5_000 });
    await page.waitForFunction(
      (expected) => document.querySelector('[data-testid="login-password"]')?.value === expected,
      password,
      { timeout: 5_000 },
    );
    check((await page.getByTestId('login-username').inputValue()) === username, 'the user name was not remembered');
    const stored = await page.evaluate(() => localStorage.getItem('saved_password'));
    check(stored && !stored.includes(password), 'the remembered password is stored in the clear');
  });
  await step('registration refuses a wrong invite code with the back end\'s message', async () => {
    await page.getByTestId('login-mode-register').click();
    await page.getByTestId('login-invite').fill('not-an-invite');
    await page.getByTestId('login-username').fill('e2e-newcomer');
    await page.getByTestId('login-password').fill('newcomer-pass');
    await page.getByTestId('login-submit').click();
    await waitForText(page.getByTestId('login-error'), 'инвайт-код', 10_000);
  });

  await step('registration with the invite code opens the main screen', async () => {
    await page.getByTestId('login-invite').fill(inviteCode);
    await page.getByTestId('login-submit').click();
    await waitForText(page.getByTestId('user-name'), 'e2e-newcomer', 15_000);
    await page.getByTestId('logout').click();
    await page.getByTestId('login-username').waitFor({ timeout: 5_000 });
  });

  check(pageErrors.length === 0, `page errors: ${pageErrors.join(' | ')}`);
  check(pageBackendRequests.length === 0, `the page called the back end itself: ${pageBackendRequests.join(' | ')}`);
  console.log('e2e journey passed');
} catch (error) {
  console.error(`FAIL ${current}: ${error.message}`);
  await page.screenshot({ path: join(artifacts, 'failure.png'), fullPage: true }).catch(() => {});
  process.exitCode = 1;
} finally {
  await browser.close();
}
