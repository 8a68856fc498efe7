// Signing in and out of the console in Chromium: the sign-in page, the captcha after a refused
// password, the password change from the account menu, and password recovery through the link
// the recovery service was sent.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  captchaCode,
  chooseFromAccountMenu,
  closePage,
  fillSignIn,
  launchBrowser,
  openPage,
  openSignIn,
  record,
  recoveryRequests,
  resetLinkFor,
  signIn,
  signOut,
  site,
} from './console_support.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const refusal = page => page.getByRole('alert').filter({ hasText: /\S/ });

test('an administrator signs in, sees the console and signs out', async () => {
  const page = await openPage(browser);
  await openSignIn(page);
  await record(page, 'sign-in');

  await signIn(page, site.admin.email, site.admin.password);
  await page.getByRole('heading', { level: 1 }).waitFor();
  await record(page, 'overview');

  await signOut(page);
  await record(page, 'signed-out');
  // The session is gone: a console page sends the browser to sign in again.
  await page.goto('/setting_system.html');
  await page.waitForURL('**/login.html*');
  await closePage(page);
});

test('a wrong password is refused, then the captcha is required, and a new image brings a new code', async () => {
  const page = await openPage(browser);
  await openSignIn(page);
  await fillSignIn(page, site.admin.email, 'Not-the-password-9');
  let image = page.waitForResponse(r => r.url().includes('/api/account/Captcha') && r.ok());
  await page.getByRole('button', { name: 'Sign in' }).click();
  await refusal(page).waitFor();
  assert.match(page.url(), /\/login\.html$/);
  await image;
  const field = page.getByLabel('Characters in the image');
  await field.waitFor();
  await record(page, 'sign-in-captcha');

  // Without the code the right password is not enough.
  await page.getByLabel('Password', { exact: true }).fill(site.admin.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByText('Type the characters shown in the image.').waitFor();
  assert.match(page.url(), /\/login\.html$/);

  const first = await captchaCode(page);
  image = page.waitForResponse(r => r.url().includes('/api/account/Captcha') && r.ok());
  await page.getByRole('button', { name: 'New image' }).click();
  await image;
  const second = await captchaCode(page);
  assert.notEqual(second, first);
  await field.fill(second);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL('**/overview.html');
  await closePage(page);
});

test('an account changes its password and signs in with the new one only', async () => {
  const changed = 'Changed-pass-2';
  const page = await openPage(browser);
  await signIn(page, site.changer, site.password);
  await chooseFromAccountMenu(page, 'Change password');
  const dialog = page.getByRole('dialog', { name: 'Change your password' });
  await dialog.waitFor();
  await dialog.getByLabel('Current password').fill(site.password);
  await dialog.getByLabel('New password', { exact: true }).fill(changed);
  await dialog.getByLabel('New password again').fill(changed);
  await record(page, 'change-password');
  await dialog.getByRole('button', { name: 'Change password' }).click();
  await page.getByText('Your password has been changed.').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await record(page, 'password-changed');
  await signOut(page);

  await fillSignIn(page, site.changer, site.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await refusal(page).waitFor();
  assert.match(page.url(), /\/login\.html/);
  await closePage(page);

  const again = await openPage(browser);
  await signIn(again, site.changer, changed);
  await closePage(again);
});

test('a forgotten password is reset through the link that was sent, once', async () => {
  const chosen = 'Reset-pass-3';
  const earlier = (await recoveryRequests()).length;
  const page = await openPage(browser);
  await openSignIn(page);
  await page.getByLabel('E-mail address').fill(site.resetter);
  await page.getByRole('button', { name: 'Forgot password?' }).click();
  await page.getByRole('heading', { name: 'Reset your password' }).waitFor();
  assert.equal(await page.getByLabel('E-mail address').inputValue(), site.resetter);
  await record(page, 'recover');
  await page.getByRole('button', { name: 'Send reset link' }).click();
  await page.getByText('If the account exists, a reset link has been sent.').waitFor();
  await record(page, 'recover-sent');

  const link = await resetLinkFor(site.resetter, earlier);
  assert.ok(link.startsWith(`${site.url}/resetpassword.html?key=`), link);
  await page.goto(link);
  await page.getByRole('heading', { name: 'Choose a new password' }).waitFor();
  await page.getByLabel('New password', { exact: true }).fill(chosen);
  await page.getByLabel('New password again').fill(chosen);
  await record(page, 'reset-password');
  await page.getByRole('button', { name: 'Set new password' }).click();
  await page.getByRole('heading', { name: 'Password changed' }).waitFor();
  await record(page, 'reset-done');

  // The key is spent.
  await page.goto(link);
  await page.getByLabel('New password', { exact: true }).fill('Reset-pass-4');
  await page.getByLabel('New password again').fill('Reset-pass-4');
  await page.getByRole('button', { name: 'Set new password' }).click();
  await page.getByText('This reset link is no longer valid').waitFor();
  await record(page, 'reset-link-spent');
  await closePage(page);

  const again = await openPage(browser);
  await signIn(again, site.resetter, chosen);
  await closePage(again);
});
