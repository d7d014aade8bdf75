// The code step of the sign-in page answers inside itself: a wrong code is
// said under the code field, which keeps the focus, a new code can be
// requested from there, and the right code leads on to the overview. The
// first step shows each field message on its own line under its field.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { baseURL, launchBrowser, mailsTo, sql, watch } from './support.mjs';

const tag = process.pid;

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// The stored code, read where the server keeps it; never printed.
function storedCode(address) {
  return sql(`SELECT otp_code FROM users WHERE email = '${address}'`);
}

// A code that is certainly not the stored one.
function wrongCode(code) {
  return code.slice(0, 7) + String((Number(code[7]) + 1) % 10);
}

test('each message of a field stands on its own line under the field', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${baseURL}/login`);
  await page.getByLabel('Dein Name').fill('Bo');
  await page.getByRole('button', { name: 'Code anfordern' }).click();

  const emailMessages = page.locator('#email-fehler p');
  await emailMessages.first().waitFor();
  assert.deepEqual(await emailMessages.allInnerTexts(), [
    '❌ Angaben zur E-Mail sind erforderlich',
    '❌ ungültige Email-Adresse:',
  ]);
  assert.deepEqual(await page.locator('#name-fehler p').allInnerTexts(), ['❌ Name muss mindestens 3 Zeichen lang sein.']);
  for (const [field, messages] of [['email', 'email-fehler'], ['name', 'name-fehler']]) {
    const describedBy = (await page.locator(`#${field}`).getAttribute('aria-describedby')) ?? '';
    assert.ok(describedBy.split(' ').includes(messages), `#${field} is described by #${messages}: ${describedBy}`);
    assert.equal(await page.locator(`#${messages}`).getAttribute('aria-live'), 'polite');
  }
  // The first field of the form with a message has the focus.
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'name');
  await page.close();
});

test('a wrong code is told in the code step, and a new code can be requested from there', async () => {
  const name = `Greta Codeschritt ${tag}`;
  const address = `greta-code-${tag}@example.org`;
  const page = await browser.context.newPage();
  const watcher = watch(page, 'code-step');
  await page.goto(`${baseURL}/login`);
  await page.getByLabel('Dein Name').fill(name);
  await page.getByLabel('Deine E-Mail-Adresse').fill(address);
  await page.getByRole('button', { name: 'Code anfordern' }).click();
  await page.locator('#schritt-code').waitFor({ state: 'visible' });
  assert.equal(mailsTo(address).length, 1, 'one code mail');

  const first = storedCode(address);
  await page.getByLabel('Zugangscode').fill(wrongCode(first));
  await page.getByRole('button', { name: 'Anmelden', exact: true }).click();
  const message = page.locator('#code-fehler');
  await message.filter({ hasText: 'Code falsch oder abgelaufen' }).waitFor();
  assert.equal(page.url(), `${baseURL}/login`, 'the page stays');
  assert.ok(await page.locator('#schritt-code').isVisible(), 'the code step stays');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'code', 'the code field keeps the focus');
  assert.equal(await page.getByLabel('Zugangscode').getAttribute('aria-invalid'), 'true');
  assert.ok(((await page.getByLabel('Zugangscode').getAttribute('aria-describedby')) ?? '').includes('code-fehler'));

  await page.getByRole('button', { name: 'Neuen Code anfordern' }).click();
  await page.locator('#code-meldung').filter({ hasText: `Ein neuer Code ist unterwegs an ${address}` }).waitFor();
  assert.equal(mailsTo(address).length, 2, 'a second code mail');
  assert.equal(await message.innerText(), '', 'the old message is gone');
  assert.ok(await page.locator('#schritt-code').isVisible(), 'still in the code step');

  const second = storedCode(address);
  await page.getByLabel('Zugangscode').fill(second);
  await Promise.all([
    page.waitForURL(`${baseURL}/`),
    page.getByRole('button', { name: 'Anmelden', exact: true }).click(),
  ]);
  assert.ok((await page.locator('.angemeldet').innerText()).includes(name));
  // The refused code is a failed request on the console, nothing else.
  assert.deepEqual((await watcher.all()).filter((p) => !p.includes('status of 401')), []);
  await page.close();
});

test('without script the code step is a plain form to the same route', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${baseURL}/login`);
  const form = page.locator('#schritt-code');
  assert.equal(await form.getAttribute('method'), 'post');
  assert.equal(await form.getAttribute('action'), '/verify');
  assert.deepEqual(
    await form.locator('input[name]').evaluateAll((inputs) => inputs.map((i) => i.name)),
    ['name', 'email', 'code'],
  );
  await page.close();
});
