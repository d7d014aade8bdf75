// The pages work under their content security policy: the login's script,
// the overview and the participant list's print and back buttons run without
// a single violation, while a handler the policy does not name stays dead.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { baseURL, launchBrowser, signInAsAdministrator, sql, watch } from './support.mjs';

const tag = process.pid;
const admin = { name: `Carla Richtlinie ${tag}`, email: `carla-csp-${tag}@example.org` };

let browser;
let page;
let watcher;
let eventId;

before(async () => {
  browser = await launchBrowser();
  page = await browser.context.newPage();
  watcher = watch(page, 'csp');
  // Printing would open a dialog; counting the calls shows that the
  // button's inline handler ran.
  await page.addInitScript(() => {
    window.__gedruckt = 0;
    window.print = () => {
      window.__gedruckt += 1;
    };
  });
});

after(async () => {
  await browser?.close();
});

function assertPolicies(response, what) {
  const headers = response.headers();
  const policy = headers['content-security-policy'] ?? '';
  for (const part of [
    "default-src 'self'",
    "frame-ancestors 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'self'",
    "script-src 'self' 'unsafe-hashes'",
  ]) {
    assert.ok(policy.includes(part), `${what}: the policy holds ${part}: ${policy}`);
  }
  assert.equal(headers['referrer-policy'], 'same-origin', what);
}

test('the login page and its script work under the policy', async () => {
  assertPolicies(await page.goto(`${baseURL}/login`), 'login page');
  // The two steps of the form are the login's script at work.
  await signInAsAdministrator(page, admin);
  assert.deepEqual(await watcher.all(), []);
});

test('the overview works under the policy', async () => {
  sql(`INSERT INTO events (termin, title) VALUES ('2032-03-04 19:00:00', 'Richtlinienfest ${tag}')`);
  eventId = sql(`SELECT id FROM events WHERE title = 'Richtlinienfest ${tag}'`);
  assertPolicies(await page.goto(`${baseURL}/?event_id=${eventId}`), 'overview');
  await page.getByRole('heading', { name: `Richtlinienfest ${tag}` }).waitFor();
  assert.deepEqual(await watcher.all(), []);
});

test('the participant list prints and goes back under the policy', async () => {
  const [response] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/admin/teilnehmerliste'),
    page.getByRole('link', { name: 'Teilnehmerliste zum Drucken' }).click(),
  ]);
  assertPolicies(response, 'participant list');
  await page.getByRole('heading', { name: 'Teilnehmerliste', level: 1 }).waitFor();

  await page.getByRole('button', { name: 'Seite drucken' }).click();
  assert.equal(await page.evaluate(() => window.__gedruckt), 1, 'the print button ran its handler');
  assert.deepEqual(await watcher.all(), []);

  await Promise.all([page.waitForURL(`${baseURL}/?event_id=${eventId}`), page.getByRole('button', { name: 'zurück' }).click()]);
  assert.deepEqual(await watcher.all(), []);
});

test('an inline handler the policy does not name is refused', async () => {
  // Without this the empty lists above could mean that violations go unseen.
  const other = await browser.context.newPage();
  const otherWatcher = watch(other, 'csp-fremd');
  await other.goto(`${baseURL}/admin/teilnehmerliste?event_id=${eventId}`);
  await other.evaluate(() => {
    window.__eingeschleust = false;
    const b = document.createElement('button');
    b.id = 'eingeschleust';
    b.setAttribute('onclick', 'window.__eingeschleust = true');
    b.textContent = 'eingeschleust';
    document.body.append(b);
  });
  await other.click('#eingeschleust');
  assert.equal(await other.evaluate(() => window.__eingeschleust), false, 'the injected handler did not run');
  // The browser tells of the violation twice, as a console error and as an
  // event delivered in a task of its own; under load either may come first
  // and the event alone has been seen to arrive late, so either will do.
  const told = (seen) =>
    seen.some((p) => p.startsWith('policy: script-src') || /^console: .*Content Security Policy/.test(p));
  let seen = await otherWatcher.all();
  for (let i = 0; i < 50 && !told(seen); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    seen = await otherWatcher.all();
  }
  assert.ok(
    told(seen),
    `the violation was reported: ${JSON.stringify(seen)}`,
  );
  await other.close();
});
