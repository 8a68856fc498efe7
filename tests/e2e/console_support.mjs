// What the console's browser tests share: the installation that ConsoleBrowserTest seeded (from
// its environment), Chromium, sign-in, screenshots, the accessibility check and the recovery
// service's recording. Every wait polls with a bound; nothing sleeps for a fixed time.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { basename, join } from 'node:path';
import AxeBuilder from '@axe-core/playwright';
import { chromium } from 'playwright-core';

function required(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set: these tests run from ConsoleBrowserTest (e2e_tests)`);
  return value;
}

// Read when used: a test of another installation (first_run.test.mjs) sets only the address and
// the screenshots' folder.
export const site = {
  get url() {
    return required('RAROZURID_CONSOLE_URL');
  },
  get admin() {
    return { email: required('RAROZURID_CONSOLE_ADMIN_EMAIL'), password: required('RAROZURID_CONSOLE_ADMIN_PASSWORD') };
  },
  // Seeded with RAROZURID_CONSOLE_PASSWORD, as every other seeded account.
  get changer() {
    return required('RAROZURID_CONSOLE_CHANGER_EMAIL');
  },
  get resetter() {
    return required('RAROZURID_CONSOLE_RESETTER_EMAIL');
  },
  get password() {
    return required('RAROZURID_CONSOLE_PASSWORD');
  },
  get markupName() {
    return required('RAROZURID_CONSOLE_MARKUP_NAME');
  },
  get domain() {
    return required('RAROZURID_CONSOLE_DOMAIN');
  },
  get recording() {
    return required('RAROZURID_CONSOLE_RECORDING');
  },
  get screenshots() {
    return required('RAROZURID_CONSOLE_SCREENSHOTS');
  },
};

// The bound of one step of a test: a sign-in derives a 600,000-round key when it rewrites a
// seeded hash, which takes a while on a loaded machine.
const STEP_MS = 30000;

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// A page of a context of its own (its own session), 1280 px wide, which records every
// JavaScript dialog that opens (and dismisses it), every uncaught script error, what the
// content security policy blocked, and every page or file (not API answer) that failed.
export async function openPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, baseURL: site.url });
  context.setDefaultTimeout(STEP_MS);
  const page = await context.newPage();
  page.dialogs = [];
  page.faults = [];
  page.on('dialog', dialog => {
    page.dialogs.push(`${dialog.type()}: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  page.on('pageerror', error => page.faults.push(`script error: ${error}`));
  page.on('console', message => {
    if (message.type() === 'error' && message.text().includes('Content Security Policy')) page.faults.push(message.text());
  });
  page.on('response', response => {
    const path = new URL(response.url()).pathname;
    if (response.status() >= 400 && !path.startsWith('/api/')) page.faults.push(`HTTP ${response.status()} for ${path}`);
  });
  // Leaving a page aborts what it still loads; any other failure is a fault.
  page.on('requestfailed', request => {
    const why = request.failure()?.errorText ?? '';
    if (why !== 'net::ERR_ABORTED') page.faults.push(`${why} for ${request.url()}`);
  });
  return page;
}

// No page of the console opens a JavaScript dialog, nor has any of the faults recorded.
export async function closePage(page) {
  assert.deepEqual(page.dialogs, [], 'JavaScript dialogs that opened');
  assert.deepEqual(page.faults, [], 'faults of the page');
  await page.context().close();
}

// Calls `probe` until it returns a value other than undefined, null or false, within `bound`.
export async function eventually(probe, what, bound = STEP_MS) {
  const end = Date.now() + bound;
  let delay = 20;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== null && value !== false) return value;
    assert.ok(Date.now() < end, `not within ${bound} ms: ${what}`);
    await new Promise(resolve => setTimeout(resolve, delay));
    delay = Math.min(delay * 2, 250);
  }
}

// The runner starts each test file in a process of its own.
const testFile = basename(process.argv[1] || 'console', '.test.mjs');
let shot = 0;
// A whole-page screenshot, numbered in the order taken: <test file>-<n>-<name>.png.
async function screenshot(page, name) {
  mkdirSync(site.screenshots, { recursive: true });
  shot += 1;
  const file = join(site.screenshots, `${testFile}-${String(shot).padStart(2, '0')}-${name}.png`);
  // A whole-page capture of a scrolled page draws the sticky top bar at the scroll offset.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
  return file;
}

// axe's findings of impact serious or critical on the page as it is now, with where they are.
async function checkAccessibility(page, state) {
  const results = await new AxeBuilder({ page }).analyze();
  const grave = results.violations
    .filter(v => v.impact === 'serious' || v.impact === 'critical')
    .map(v => `${v.id} (${v.impact}): ${v.help} at ${v.nodes.map(n => n.target.join(' ')).join(', ')}`);
  assert.deepEqual(grave, [], `axe on ${state}`);
}

// The screenshot and the accessibility check of one page state.
export async function record(page, name) {
  await screenshot(page, name);
  await checkAccessibility(page, name);
}

export async function openSignIn(page) {
  await page.goto('/login.html');
  await page.getByLabel('E-mail address').waitFor();
}

// The server asks every session for the captcha once one address has failed 5 sign-ins within
// 15 minutes, and all of these sign in from 127.0.0.1: the files together fail 3 on purpose.
export async function fillSignIn(page, email, password) {
  await page.getByLabel('E-mail address').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
}

// The captcha code of the page's own session, through the test build's hook; page.request
// sends the context's cookies.
export async function captchaCode(page) {
  const answer = await page.request.get('/api/account/TestCaptchaCode');
  assert.equal(answer.status(), 200, await answer.text());
  const body = await answer.json();
  const code = typeof body === 'string' ? body : body && body.data;
  assert.equal(typeof code, 'string', `the hook answered ${JSON.stringify(body)}`);
  assert.notEqual(code, '', 'the session holds no captcha code');
  return code;
}

// Signs in from the sign-in page and waits for the console's first page, with its top bar.
export async function signIn(page, email, password) {
  await openSignIn(page);
  await fillSignIn(page, email, password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL('**/overview.html');
  await page.locator('#topbar-account').getByRole('button').waitFor();
}

// The account menu of the top bar, then one of its entries.
export async function chooseFromAccountMenu(page, entry) {
  await page.locator('#topbar-account').getByRole('button').first().click();
  await page.getByRole('menuitem', { name: entry }).click();
}

export async function signOut(page) {
  await chooseFromAccountMenu(page, 'Sign out');
  await page.waitForURL('**/login.html?logout');
  await page.getByText('You have signed out.').waitFor();
}

// The requests the recovery service has received so far.
export async function recoveryRequests() {
  const answer = await fetch(site.recording);
  assert.equal(answer.status, 200);
  return answer.json();
}

// The reset link of the first recovery request for `email` beyond the first `skip` requests.
export async function resetLinkFor(email, skip) {
  return eventually(async () => {
    const requests = (await recoveryRequests()).slice(skip);
    for (const request of requests) {
      const body = JSON.parse(request.body);
      const fields = Object.fromEntries(Object.entries(body).map(([k, v]) => [k.toLowerCase(), v]));
      if (fields.email === email) return fields.url;
    }
    return undefined;
  }, `a recovery request for ${email}`);
}
