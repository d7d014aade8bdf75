// Signing in as a person would: a stranger is sent from the overview to the
// login page, the form shows its field messages, the code arrives by mail
// and leads to the overview with the member's name and the group name.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { baseURL, launchBrowser, mailsTo, maildir } from './support.mjs';

const group = process.env.VELUND_GROUP;

let browser;
let context;

before(async () => {
  browser = await launchBrowser();
  context = browser.context;
});

after(async () => {
  await browser?.close();
});

test('the overview sends a stranger to the login page', async () => {
  const page = await context.newPage();
  await page.goto(`${baseURL}/`);
  assert.equal(page.url(), `${baseURL}/login`);
  assert.match(await page.locator('h1').innerText(), new RegExp(group));
  await page.close();
});

test('a short name and a bad address get their messages beside the fields', async () => {
  const page = await context.newPage();
  await page.goto(`${baseURL}/login`);
  await page.getByLabel('Dein Name').fill('ab');
  await page.getByLabel('Deine E-Mail-Adresse').fill('kein-at-zeichen');
  await page.getByRole('button', { name: 'Code anfordern' }).click();

  const nameMessage = page.locator('#name-fehler');
  const emailMessage = page.locator('#email-fehler');
  await nameMessage.filter({ hasText: 'mindestens 3 Zeichen' }).waitFor();
  await emailMessage.filter({ hasText: 'ungültige Email-Adresse: kein-at-zeichen' }).waitFor();
  assert.equal(await page.getByLabel('Dein Name').getAttribute('aria-invalid'), 'true');
  assert.ok(await page.locator('#schritt-code').isHidden(), 'the code step stays hidden');
  await page.close();
});

test('a member signs in with the mailed code and sees the overview', async () => {
  const name = `Anna Browser ${process.pid}`;
  const address = `anna-browser-${process.pid}@example.org`;
  const page = await context.newPage();
  await page.goto(`${baseURL}/login`);
  await page.getByLabel('Dein Name').fill(name);
  await page.getByLabel('Deine E-Mail-Adresse').fill(address);
  await page.getByRole('button', { name: 'Code anfordern' }).click();
  await page.locator('#schritt-code').waitFor({ state: 'visible' });

  // The login answers only after the mail server accepted the mail.
  const mail = mailsTo(address).at(-1);
  assert.ok(mail, `no mail to ${address} in ${maildir}`);
  const code = mail.match(/lautet: <b>([0-9]{8})<\/b>/)?.[1];
  assert.ok(code, 'the mail carries an eight-digit code');

  await page.getByLabel('Zugangscode').fill(code);
  await Promise.all([
    page.waitForURL(`${baseURL}/`),
    page.getByRole('button', { name: 'Anmelden', exact: true }).click(),
  ]);
  const text = await page.locator('body').innerText();
  assert.ok(text.includes(name), `the overview names the member: ${text}`);
  assert.ok(text.includes(group), `the overview names the group: ${text}`);

  // The session holds: the overview opens again without a detour.
  await page.goto(`${baseURL}/`);
  assert.equal(page.url(), `${baseURL}/`);
  await page.close();
});
