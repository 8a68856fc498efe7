// The accounts of System settings in Chromium: pages of the server's size, adding, editing and
// deleting an account, and an account whose name is markup shown as text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  closePage,
  eventually,
  fillSignIn,
  launchBrowser,
  openPage,
  openSignIn,
  record,
  signIn,
  site,
} from './console_support.mjs';

const PAGE_SIZE = 15;

let browser;
let page;

before(async () => {
  browser = await launchBrowser();
  page = await openPage(browser);
  await signIn(page, site.admin.email, site.admin.password);
});

after(async () => {
  if (page) await closePage(page);
  await browser?.close();
});

const table = () => page.getByRole('table', { name: 'Accounts' });
const rows = () => table().locator('tbody tr');
const pager = () => page.getByRole('navigation', { name: 'Pages of accounts' });
const pagerCount = () => page.locator('.pager-count');

// The offset of this machine's zone now, as the console writes it ("UTC+01:00"): the server
// runs on this machine, in the same environment.
function localOffset() {
  const minutes = -new Date().getTimezoneOffset();
  const magnitude = Math.abs(minutes);
  const two = n => String(n).padStart(2, '0');
  return `UTC${minutes < 0 ? '-' : '+'}${two(Math.floor(magnitude / 60))}:${two(magnitude % 60)}`;
}

// The e-mail addresses the table shows, once it has finished loading.
async function shownEmails() {
  await page.locator('.table-wrap:not([aria-busy])').waitFor();
  return rows().evaluateAll(list => list.map(row => row.querySelector('td .muted')?.textContent ?? ''));
}

async function currentPage() {
  return Number(await pager().locator('[aria-current="page"]').innerText());
}

async function openAccounts() {
  await page.goto('/setting_system.html');
  await table().waitFor();
  await shownEmails();
}

// Turns the pages until `email` is shown (or the last page), from the first.
async function pageWith(email) {
  await openAccounts();
  for (;;) {
    if ((await shownEmails()).includes(email)) return;
    const next = pager().getByRole('button', { name: 'Next page' });
    assert.notEqual(await next.getAttribute('aria-disabled'), 'true', `${email} is on no page`);
    const at = await currentPage();
    await next.click();
    await eventually(async () => (await currentPage()) === at + 1, `page ${at + 1}`);
  }
}

function rowOf(email) {
  return rows().filter({ has: page.getByText(email, { exact: true }) });
}

async function noticeSays(text) {
  await page.locator('#notices').getByText(text).waitFor();
}

test('the accounts come in pages of 15, turned forwards and back', async () => {
  await openAccounts();
  await record(page, 'accounts-page-1');
  const first = await shownEmails();
  assert.equal(first.length, PAGE_SIZE);
  assert.equal(await currentPage(), 1);
  assert.equal(await pager().getByRole('button', { name: 'Previous page' }).getAttribute('aria-disabled'), 'true');

  await pager().getByRole('button', { name: 'Next page' }).click();
  await eventually(async () => (await currentPage()) === 2, 'page 2');
  const second = await shownEmails();
  assert.ok(second.length > 0 && second.length <= PAGE_SIZE, `${second.length} rows on page 2`);
  assert.deepEqual(second.filter(email => first.includes(email)), [], 'accounts on both pages');
  assert.equal(await pager().getByRole('button', { name: 'Next page' }).getAttribute('aria-disabled'), 'true');
  const total = first.length + second.length;
  assert.equal(await pagerCount().innerText(), `Page 2 of 2 · ${total} accounts`);
  await record(page, 'accounts-page-2');

  await pager().getByRole('button', { name: 'Previous page' }).click();
  await eventually(async () => (await currentPage()) === 1, 'page 1');
  assert.deepEqual(await shownEmails(), first);
  assert.equal(await pagerCount().innerText(), `Page 1 of 2 · ${total} accounts`);
});

test("the accounts' dates name the server's time zone once, and a page without dates names none", async () => {
  await openAccounts();
  const zone = page.getByText(/^Times in /);
  await zone.waitFor();
  assert.equal(await zone.count(), 1, 'named once');
  const text = await zone.innerText();
  assert.match(text, /^Times in UTC[+-]\d\d:\d\d \(\S+\)$/);
  assert.ok(text.startsWith(`Times in ${localOffset()} (`), `${text}: the server's offset now`);

  // A page that shows no times.
  await page.goto('/setting_system_throttling.html');
  await page.locator('#topbar-account').getByRole('button').waitFor();
  assert.equal(await page.getByText(/^Times in /).count(), 0);
});

test('an account named with markup shows the markup as text and runs nothing', async () => {
  const email = 'markup@console.example';
  await pageWith(email);
  const row = rowOf(email);
  assert.equal(await row.locator('.cell-strong').innerText(), site.markupName);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  await record(page, 'accounts-markup-name');

  await row.getByRole('button', { name: `Edit account ${email}` }).click();
  const dialog = page.getByRole('dialog', { name: `Edit account ${email}` });
  const name = dialog.getByLabel('Name', { exact: true });
  await eventually(async () => (await name.inputValue()) === site.markupName, 'the name in the edit dialog');
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(page.dialogs, [], 'dialogs that opened');

  // Signed in, the name comes back in the page information, each word's first letter
  // upper-cased, and fills the top bar.
  const own = await openPage(browser);
  await signIn(own, email, site.password);
  const menu = own.locator('#topbar-account').getByRole('button').first();
  const shown = site.markupName.replace(/\b\w/g, letter => letter.toUpperCase());
  assert.ok((await menu.innerText()).includes(shown), await menu.innerText());
  assert.equal(await own.locator('img[src="x"]').count(), 0);
  await record(own, 'markup-name-signed-in');
  assert.deepEqual(own.dialogs, [], 'dialogs that opened');
  await closePage(own);
});

test('an account is added, signs in, is edited and is deleted', async () => {
  const email = 'new.operator@console.example';
  const password = 'Added-pass-5';
  await openAccounts();
  await page.getByRole('button', { name: 'Add account' }).click();
  const add = page.getByRole('dialog', { name: 'Add account' });
  await add.getByLabel('Name', { exact: true }).fill('Nora New');
  await add.getByLabel('E-mail address').fill(email);
  await add.getByLabel('Role').selectOption({ label: 'Domain Operator' });
  await add.getByRole('checkbox', { name: site.domain }).check();
  await add.getByLabel('Password', { exact: true }).fill(password);
  await add.getByLabel('Password again').fill(password);
  await record(page, 'account-add');
  await add.getByRole('button', { name: 'Add account' }).click();
  await noticeSays(`Account ${email} added.`);
  await add.waitFor({ state: 'detached' });

  const newcomer = await openPage(browser);
  await signIn(newcomer, email, password);
  await closePage(newcomer);

  await pageWith(email);
  assert.equal(await rowOf(email).locator('.cell-strong').innerText(), 'Nora New');
  await rowOf(email).getByRole('button', { name: `Edit account ${email}` }).click();
  const edit = page.getByRole('dialog', { name: `Edit account ${email}` });
  const name = edit.getByLabel('Name', { exact: true });
  await eventually(async () => (await name.inputValue()) === 'Nora New', 'the stored name in the edit dialog');
  assert.equal(await edit.getByLabel('Role').inputValue(), '80');
  assert.equal(await edit.getByRole('checkbox', { name: site.domain }).isChecked(), true);
  await name.fill('Nora Renamed');
  await edit.getByLabel('Role').selectOption({ label: 'Domain Administrator' });
  await record(page, 'account-edit');
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await noticeSays(`Account ${email} saved.`);
  await edit.waitFor({ state: 'detached' });
  await eventually(async () => (await rowOf(email).locator('.cell-strong').innerText()) === 'Nora Renamed', 'the new name');
  assert.match(await rowOf(email).innerText(), /Domain Administrator/);

  await rowOf(email).getByRole('button', { name: `Delete account ${email}` }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete account' });
  await confirm.waitFor();
  await record(page, 'account-delete');
  await confirm.getByRole('button', { name: `Delete account ${email}` }).click();
  await noticeSays(`Account ${email} deleted.`);
  await confirm.waitFor({ state: 'detached' });
  await eventually(async () => (await rowOf(email).count()) === 0, 'the deleted row gone');
  await record(page, 'account-deleted');

  const gone = await openPage(browser);
  await openSignIn(gone);
  await fillSignIn(gone, email, password);
  await gone.getByRole('button', { name: 'Sign in' }).click();
  await gone.getByRole('alert').filter({ hasText: /\S/ }).waitFor();
  assert.match(gone.url(), /\/login\.html/);
  await closePage(gone);
});
