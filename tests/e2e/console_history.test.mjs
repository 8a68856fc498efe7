// The backup and restore histories in Chromium over a seeded catalogue: runs paged newest first,
// the errors-only switch, one failed run's users, shared drive and errors, restore jobs and the
// items of one job. Values from Google and from restore requests that hold markup show as text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { closePage, eventually, launchBrowser, openPage, record, signIn, site } from './console_support.mjs';

const PAGE_SIZE = 15;
const MARKUP = '<img src=x onerror=alert(1)>';
const failedRun = Number(process.env.RAROZURID_CONSOLE_FAILED_RUN);
const runs = Number(process.env.RAROZURID_CONSOLE_RUNS);

let browser;
let page;

before(async () => {
  assert.ok(failedRun > 0 && runs > PAGE_SIZE, 'ConsoleBrowserTest seeds the history');
  browser = await launchBrowser();
  page = await openPage(browser);
  await signIn(page, site.admin.email, site.admin.password);
});

after(async () => {
  if (page) await closePage(page);
  await browser?.close();
});

const rowsOf = name => page.getByRole('table', { name }).locator('tbody tr');
const rowCount = (name, count) =>
  eventually(async () => (await rowsOf(name).count()) === count, `${count} rows in ${name}`);
const pagerText = () => page.locator('.pager-count').first().textContent();

test('backup runs page newest first, and the errors-only switch narrows them', async () => {
  await page.goto('/history_backup.html');
  await rowCount('Backup runs', PAGE_SIZE);
  assert.match(await pagerText(), /^Page 1 of 2/);
  const failed = rowsOf('Backup runs').filter({ hasText: 'The run stopped: storage unreachable' });
  assert.equal(await failed.count(), 1, 'a failed run shows its newest error');
  assert.match(await failed.textContent(), /Failed/);
  await record(page, 'backup-runs');

  await page.getByRole('button', { name: 'Next page' }).click();
  await rowCount('Backup runs', runs - PAGE_SIZE);
  assert.match(await pagerText(), /^Page 2 of 2/);
  await record(page, 'backup-runs-page-2');

  await page.getByLabel('Only runs with errors').check();
  await eventually(async () => /^Page 1 of 1/.test(await pagerText()), 'the errors-only list');
  const statuses = await rowsOf('Backup runs').locator('.status').allTextContents();
  assert.ok(statuses.length > 0);
  for (const status of statuses) assert.match(status, /Failed|Partial success/);
  await record(page, 'backup-runs-errors-only');
});

test("a run's details show its users, shared drives and errors as text", async () => {
  await page.goto('/history_backup.html');
  await rowCount('Backup runs', PAGE_SIZE);
  const link = rowsOf('Backup runs')
    .filter({ hasText: 'The run stopped: storage unreachable' })
    .getByRole('link', { name: /Details/ });
  assert.equal(await link.getAttribute('href'), `/history_details.html?bid=${failedRun}`);
  await link.click();
  await eventually(() => page.url().endsWith(`/history_details.html?bid=${failedRun}`), 'the details page');
  await rowCount('Users and shared drives of the run', 4);
  await rowCount('Errors of the run', 3);
  const accounts = rowsOf('Users and shared drives of the run');
  assert.equal(await accounts.filter({ hasText: MARKUP }).count(), 1, 'the markup e-mail is text');
  assert.equal(await page.locator('#page-root img').count(), 0, 'no markup became an element');
  const drive = accounts.filter({ hasText: 'Finance <shared>' });
  assert.match(await drive.textContent(), / - /, 'a shared drive has no mail, calendar or contacts');
  const system = rowsOf('Errors of the run').filter({ hasText: 'SYSTEM' });
  assert.match(await system.textContent(), /storage unreachable/);
  await record(page, 'backup-details');

  await page.getByLabel('Search by e-mail or name').fill('bob');
  await rowCount('Users and shared drives of the run', 1);
  await page.getByLabel('Search by e-mail or name').fill('');
  await page.getByLabel('Only failed or cancelled').check();
  await rowCount('Users and shared drives of the run', 2);
  await record(page, 'backup-details-failed-only');
});

test('restore jobs and the items of one job', async () => {
  await page.goto('/history_restore.html');
  await rowCount('Restore jobs', 4);
  const jobs = rowsOf('Restore jobs');
  assert.equal(await jobs.filter({ hasText: MARKUP }).count(), 1, 'the markup summary is text');
  assert.match(await jobs.filter({ hasText: MARKUP }).textContent(), /Shared Drive/);
  await record(page, 'restore-jobs');

  await page.getByLabel('Search restores').fill('Gmail');
  await rowCount('Restore jobs', 1);
  await page.getByLabel('Search restores').fill('');
  await rowCount('Restore jobs', 4);

  await jobs
    .filter({ hasText: 'Drive of ann@example.com' })
    .getByRole('button', { name: /Items of/ })
    .click();
  await rowCount('Items of the restore', 10);
  const items = rowsOf('Items of the restore');
  assert.equal(await items.filter({ hasText: MARKUP }).count(), 1, 'the markup item is text');
  assert.equal(await items.filter({ hasText: 'The target folder is full' }).count(), 1);
  assert.equal(await page.locator('#page-root img').count(), 0, 'no markup became an element');
  await record(page, 'restore-items');

  await page.getByRole('navigation', { name: 'Pages of items' }).getByRole('button', { name: 'Next page' }).click();
  await rowCount('Items of the restore', 2);
  await record(page, 'restore-items-page-2');
});
