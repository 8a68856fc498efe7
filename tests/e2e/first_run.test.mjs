// A new server becomes a backed-up domain through the browser alone: the setup wizard with the
// set-up code the server left beside its settings, S3 storage on s3rver, the fake's domain, its
// units and users, the first administrator; then sign-in, Backup now with the live status going
// to running and back, a Cancel over an answer the fake holds back, and at the end the proof
// that a set-up server cannot be set up again. The tests run in order on one installation
// (FirstRunBrowserTest starts it), each going on from where the one before stopped.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, before, test } from 'node:test';
import { closePage, eventually, launchBrowser, openPage, record } from './console_support.mjs';

function required(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set: this test runs from FirstRunBrowserTest (e2e_tests)`);
  return value;
}

const run = {
  code: required('RAROZURID_FIRST_RUN_CODE'),
  folder: required('RAROZURID_FIRST_RUN_FOLDER'),
  index: required('RAROZURID_FIRST_RUN_INDEX'),
  keyFile: required('RAROZURID_FIRST_RUN_KEY_FILE'),
  domain: required('RAROZURID_FIRST_RUN_DOMAIN'),
  domainAdmin: required('RAROZURID_FIRST_RUN_ADMIN_EMAIL'),
  users: required('RAROZURID_FIRST_RUN_USERS').split(','),
  fake: required('RAROZURID_FIRST_RUN_FAKE_URL'),
  s3: {
    url: required('RAROZURID_FIRST_RUN_S3_URL'),
    bucket: required('RAROZURID_FIRST_RUN_S3_BUCKET'),
    accessKey: required('RAROZURID_FIRST_RUN_S3_ACCESS_KEY'),
    secretKey: required('RAROZURID_FIRST_RUN_S3_SECRET_KEY'),
  },
};
const admin = { name: 'Fay First', email: 'fay@first-run.example', password: 'First-pass-1' };
// A backup of two small mailboxes on a loaded machine.
const RUN_MS = 180000;

let browser;
let page;

before(async () => {
  browser = await launchBrowser();
  page = await openPage(browser);
});

after(async () => {
  await browser?.close();
});

// Each step goes on from the one before: after a failure the rest are skipped, not timed out.
let failed = false;
function step(name, body) {
  test(name, async t => {
    if (failed) return t.skip('an earlier step failed');
    try {
      return await body();
    } catch (error) {
      failed = true;
      await page.screenshot({ path: join(process.env.RAROZURID_CONSOLE_SCREENSHOTS, 'first_run-failed.png'), fullPage: true }).catch(() => {});
      throw error;
    }
  });
}

const heading = name => page.getByRole('heading', { name, exact: true });
const alertText = () => page.getByRole('alert').filter({ hasText: /\S/ });

async function fakeAdmin(method, path, body) {
  const answer = await fetch(`${run.fake}/__admin/${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await answer.text();
  assert.equal(answer.status, 200, `${method} ${path}: ${text}`);
  return JSON.parse(text);
}

// Every file below `folder` by its path, with the hash of its content.
function treeHash(folder) {
  const hash = createHash('sha256');
  const walk = dir => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else hash.update(`${relative(folder, path)}\0${createHash('sha256').update(readFileSync(path)).digest('hex')}\n`);
    }
  };
  walk(folder);
  return hash.digest('hex');
}

const settingsHash = () => createHash('sha256').update(readFileSync(join(run.folder, 'appsettings.json'))).digest('hex');

step('a new server sends the console to the setup wizard, which takes only its set-up code', async () => {
  await page.goto('/');
  await page.waitForURL('**/setup_wizard.html');
  await heading('Set-up code').waitFor();
  await record(page, 'code');

  await page.getByLabel('Set-up code').fill('AAAA-BBBB-CCCC-DDDD');
  await page.getByRole('button', { name: 'Continue' }).click();
  await alertText().waitFor();
  await heading('Set-up code').waitFor();
  await record(page, 'code-refused');

  await page.getByLabel('Set-up code').fill(run.code.toLowerCase());
  await page.getByRole('button', { name: 'Continue' }).click();
  await heading('Where backups are kept').waitFor();
});

step('the storage step browses the server\'s folders and refuses S3 with a wrong key', async () => {
  const catalogue = page.getByRole('textbox', { name: 'Catalogue folder' });
  await catalogue.fill(run.index);
  await page.getByRole('button', { name: 'Browse for the catalogue folder' }).click();
  const picker = page.getByRole('dialog', { name: 'Choose the catalogue folder' });
  const top = picker.getByRole('treeitem').first();
  await top.waitFor();
  await top.focus();
  await page.keyboard.press('ArrowRight');
  await eventually(async () => (await picker.getByRole('treeitem').count()) > 1, 'the folders below the first one');
  // The excluded system folders are not offered.
  assert.equal(await picker.getByRole('treeitem', { name: 'proc', exact: true }).count(), 0);
  await record(page, 'folder-picker');
  await picker.getByRole('button', { name: 'Cancel' }).click();
  await picker.waitFor({ state: 'detached' });
  assert.equal(await catalogue.inputValue(), run.index);

  await page.getByLabel('Backup storage').selectOption({ label: 'S3 object storage' });
  await page.getByLabel('Service address').fill(run.s3.url);
  await page.getByLabel('Bucket', { exact: true }).fill(run.s3.bucket);
  // s3rver checks the key's id, not the signature.
  await page.getByLabel('Access key').fill('WRONGKEYID');
  await page.getByLabel('Secret key').fill('Wrong-S3-Secret-Value');
  await record(page, 'storage');
  await page.getByRole('button', { name: 'Test and continue' }).click();
  await alertText().waitFor({ timeout: 60000 });
  await heading('Where backups are kept').waitFor();
  await record(page, 'storage-refused');

  await page.getByLabel('Access key').fill(run.s3.accessKey);
  await page.getByLabel('Secret key').fill(run.s3.secretKey);
  await page.getByRole('button', { name: 'Test and continue' }).click();
  await heading('Google Workspace domain').waitFor({ timeout: 60000 });
});

step('the domain step takes the key, shows the client ID to delegate and reads the directory', async () => {
  await page.getByLabel('Domain', { exact: true }).fill(run.domain);
  await page.getByLabel('Administrator e-mail').fill(run.domainAdmin);
  await page.getByLabel('Service account key (JSON)').setInputFiles(run.keyFile);
  await record(page, 'domain');
  await page.getByRole('button', { name: 'Continue' }).click();
  await heading('Allow domain-wide delegation').waitFor();
  const clientId = JSON.parse(readFileSync(run.keyFile, 'utf8')).client_id;
  await page.getByText(clientId, { exact: true }).waitFor();
  // The key itself is never shown.
  assert.equal(await page.getByText('PRIVATE KEY').count(), 0);
  await record(page, 'delegation');
  await page.getByRole('button', { name: 'Check access and continue' }).click();
  await heading('Users to back up').waitFor({ timeout: 60000 });
});

step('the users step lists a unit\'s users and keeps the choice across units', async () => {
  const units = page.getByRole('tree', { name: 'Organisational units' });
  const table = page.getByRole('table', { name: 'Users of All Users' });
  for (const user of run.users) await table.getByText(user, { exact: true }).waitFor();

  await units.getByRole('treeitem', { name: 'All Users' }).focus();
  await page.keyboard.press('ArrowRight');
  await units.getByRole('treeitem', { name: 'Staff' }).click();
  const staff = page.getByRole('table', { name: 'Users of Staff' });
  await staff.getByText(run.users[0], { exact: true }).waitFor();
  assert.equal(await staff.getByRole('row').count(), 2, 'the heading row and Staff\'s one user');
  await staff.getByRole('checkbox', { name: `Back up ${run.users[0]}` }).click();
  await page.getByText('1 user chosen').waitFor();
  await record(page, 'users-unit');

  await units.getByRole('treeitem', { name: 'All Users' }).click();
  // The domain's administrator is one of its users too.
  await table.getByText(run.domainAdmin, { exact: true }).waitFor();
  const everyone = (await table.getByRole('row').count()) - 1;
  await page.getByRole('button', { name: 'Choose all in this list' }).click();
  await page.getByText(`${everyone} users chosen`).waitFor();
  assert.ok(await table.getByRole('checkbox', { name: `Back up ${run.users[0]}` }).isChecked());
  await record(page, 'users');
  await page.getByRole('button', { name: 'Continue' }).click();
  await heading('System administrator').waitFor();
});

step('the finish makes the first administrator, who then signs in', async () => {
  await page.getByLabel('Full name').fill(admin.name);
  await page.getByLabel('Sign-in e-mail').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill('short');
  await page.getByLabel('Password again').fill('short');
  await page.getByRole('button', { name: 'Finish set-up' }).click();
  await page.getByText('Choose a longer password: 8 characters or more, with a letter and a digit among them.').waitFor();
  await record(page, 'finish-refused');

  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByLabel('Password again').fill(admin.password);
  await page.getByRole('button', { name: 'Finish set-up' }).click();
  await heading('The server is set up').waitFor({ timeout: 60000 });
  await record(page, 'done');

  await page.getByRole('link', { name: 'Sign in' }).click();
  await page.waitForURL('**/login.html');
  await page.getByLabel('E-mail address').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL('**/overview.html');
  await heading(`Backup of ${run.domain}`).waitFor();
  await page.getByText('Live', { exact: true }).waitFor();
  await record(page, 'overview');
});

const statusLine = () => page.locator('.status-line');
const events = () => page.getByRole('table', { name: 'Latest events' });

step('Backup now runs a backup whose live status goes to running and back, with its event', async () => {
  await page.getByRole('button', { name: 'Backup now' }).click();
  await statusLine().getByText('Running', { exact: true }).waitFor();
  await record(page, 'running');
  await statusLine().getByText('Not running', { exact: true }).waitFor({ timeout: RUN_MS });
  const row = events().getByRole('row').filter({ hasText: 'Backup' }).first();
  await row.waitFor();
  assert.match(await row.innerText(), /Success|Partial success/);
  await record(page, 'backed-up');

  // The run's history row, and its details with every chosen user.
  await page.getByRole('link', { name: 'Backup history' }).click();
  await page.waitForURL('**/history_backup.html');
  // The table's caption names it only once its rows are loaded.
  const runs = page.getByRole('table', { name: 'Backup runs', exact: true }).locator('tbody tr');
  await runs.filter({ hasText: /Success|Partial success/ }).first().waitFor();
  assert.equal(await runs.count(), 1);
  await record(page, 'history');
  await runs.first().getByRole('link', { name: /Details of the backup started/ }).click();
  await page.waitForURL('**/history_details.html?bid=*');
  const accounts = page.getByRole('table', { name: 'Users and shared drives of the run' });
  for (const user of run.users) await accounts.getByText(user).first().waitFor();
  await record(page, 'history-details');
  await page.goto('/overview.html');
  await page.getByText('Live', { exact: true }).waitFor();
});

step('Cancel over an answer the fake holds back ends the run as cancelled', async () => {
  // Longer than the test may take: only the cancel can end the run.
  const held = [];
  for (const user of run.users) {
    const rule = { match: { user }, times: -1, fault: { kind: 'stall', after: 0, ms: 60 * 60 * 1000 } };
    held.push((await fakeAdmin('POST', 'faults', rule)).id);
  }
  try {
    await page.getByRole('button', { name: 'Backup now' }).click();
    await statusLine().getByText('Running', { exact: true }).waitFor();
    await eventually(async () => {
      for (const id of held) if (((await fakeAdmin('GET', `faults/${id}`)).hits || 0) > 0) return true;
      return false;
    }, 'a request of the run waiting for its answer', RUN_MS);

    await page.getByRole('button', { name: 'Cancel', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Stop the running backup' });
    await record(page, 'cancel-dialog');
    await dialog.getByRole('button', { name: `Stop the backup of ${run.domain}` }).click();
    await statusLine().getByText('Not running', { exact: true }).waitFor({ timeout: RUN_MS });
    await events().getByRole('row').filter({ hasText: 'Cancelled' }).first().waitFor();
    await record(page, 'cancelled');
  } finally {
    for (const id of held) await fakeAdmin('DELETE', `faults/${id}`);
  }
});

step('the system administrator adds a domain from the domain menu, without the storage step', async () => {
  await page.locator('#topbar-domain').getByRole('button').click();
  await page.getByRole('menuitem', { name: 'Add domain' }).click();
  await page.waitForURL('**/setup_wizard.html');
  await heading('Add a domain').waitFor();
  await heading('Google Workspace domain').waitFor();
  assert.equal(await page.getByText('Set-up code', { exact: true }).count(), 0);
  assert.equal(await page.getByText('Storage', { exact: true }).count(), 0);
  await record(page, 'add-domain');
});

step('once set up, neither ?db=1 nor raw wizard calls change the settings or the catalogue', async () => {
  const settingsBefore = settingsHash();
  const treeBefore = treeHash(run.index);
  const elsewhere = join(run.folder, 'second-index');

  // The wizard of a set-up server sends a visitor to sign in, the catalogue-failure flag or not.
  const stranger = await openPage(browser);
  await stranger.goto('/setup_wizard.html?db=1');
  await stranger.getByRole('heading', { name: 'Set-up code', exact: true }).waitFor();
  await stranger.getByLabel('Set-up code').fill(run.code);
  await stranger.getByRole('button', { name: 'Continue' }).click();
  await stranger.waitForURL('**/login.html');
  await record(stranger, 'wizard-after-set-up');

  const headers = { 'X-Setup-Code': run.code, Referer: `${new URL('/setup_wizard.html?db=1', page.url())}` };
  const refused = async (answer, what) => {
    if (answer.status() !== 200) return;
    const body = await answer.json().catch(() => null);
    assert.ok(body && typeof body.code === 'number' && body.code !== 200, `${what} answered ${JSON.stringify(body)}`);
  };
  await refused(await stranger.request.post('/api/wizard/WizardWelcome?db=1', { headers }), 'WizardWelcome');
  await refused(
    await stranger.request.post('/api/wizard/WizardStorage?db=1', {
      headers,
      multipart: { Method: '0', IndexPath: elsewhere, IsCompress: 'true', Json: JSON.stringify({ BasePath: elsewhere }) },
    }),
    'WizardStorage',
  );
  await refused(await stranger.request.get(`/api/wizard/WizardCreateFolder?dir=${encodeURIComponent(run.index)}&newfolder=intruder`, { headers }), 'WizardCreateFolder');
  await refused(
    await stranger.request.post('/api/wizard/WizardFinish', {
      headers,
      multipart: { loginfullname: 'Mallory', loginemail: 'mallory@first-run.example', password: 'Mallory-pass-1' },
    }),
    'WizardFinish',
  );
  assert.notEqual((await stranger.request.get('/api/wizard/GetLocalFolders?id=/', { headers })).status(), 200);
  await closePage(stranger);

  // Signed in as the system administrator, with the session's token, the storage step stays shut.
  const storage = await page.evaluate(async ({ folder }) => {
    const form = new FormData();
    form.append('Method', '0');
    form.append('IndexPath', folder);
    form.append('Json', JSON.stringify({ BasePath: folder }));
    const answer = await fetch('/api/wizard/WizardStorage?db=1', {
      method: 'POST',
      body: form,
      headers: { 'X-CSRF-Token': sessionStorage.getItem('rarozurid.formKey') || '' },
    });
    return answer.text();
  }, { folder: elsewhere });
  assert.notEqual(JSON.parse(storage).code, 200, storage);

  assert.ok(!existsSync(elsewhere), 'a refused storage step made its folder');
  assert.ok(!existsSync(join(run.index, 'intruder')), 'a refused folder call made its folder');
  assert.equal(settingsHash(), settingsBefore, 'the settings changed');
  assert.equal(treeHash(run.index), treeBefore, 'the catalogue changed');
  await closePage(page);
});
