// The administration answers every action in the page: after each create,
// edit or delete the used section is open, in view and says what happened;
// an error reply appears beside the form; a surprise is warned of before the
// form goes out, and the administrator may go ahead all the same. A member
// added without an address of their own signs in with the shared address and
// the day's date as code.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { baseURL, launchBrowser, signInAsAdministrator, sql, watch } from './support.mjs';

const tag = process.pid;
const admin = { name: `Hilde Antwort ${tag}`, email: `hilde-antwort-${tag}@example.org` };
const bernd = { name: `Bernd Schulz ${tag}`, email: `bernd-schulz-${tag}@example.org` };
const title = `Klassentreffen ${tag}`;
const dummy = process.env.VELUND_DUMMY;

let browser;
let page;
let watcher;
let sent = [];

before(async () => {
  browser = await launchBrowser();
  page = await browser.context.newPage();
  watcher = watch(page, 'admin-answers');
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith('/admin/')) sent.push({ path, fields: fieldsOf(r) });
  });
});

after(async () => {
  await browser?.close();
});

function fieldsOf(request) {
  const params =
    request.method() === 'POST' ? new URLSearchParams(request.postData() ?? '') : new URL(request.url()).searchParams;
  return [...params.entries()];
}

const section = (id) => page.locator(`#${id}`);

async function open(id) {
  const details = section(id);
  if ((await details.getAttribute('open')) === null) await details.locator('summary').first().click();
  return details;
}

// Clicks and waits until the page has been loaded anew.
async function submitAndReload(button) {
  await Promise.all([
    page.waitForEvent('framenavigated', { predicate: (f) => f === page.mainFrame() }),
    button.click(),
  ]);
  await page.waitForLoadState();
}

// What went wrong in the page, apart from the error replies the tests ask
// for on purpose (the browser reports each failed request on its console).
async function problems() {
  return (await watcher.all()).filter((p) => !p.startsWith('console: Failed to load resource'));
}

async function inView(locator) {
  return locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
  });
}

// The answer of an action: its text, whether it is in view and has the
// focus, and whether every details element around it is open.
async function answer(locator, awaited = /\S/) {
  await locator.filter({ hasText: awaited }).waitFor();
  return {
    text: await locator.innerText(),
    inView: await inView(locator),
    focused: await locator.evaluate((e) => document.activeElement === e),
    open: await locator.evaluate((e) => {
      for (let d = e.closest('details'); d; d = d.parentElement?.closest('details')) if (!d.open) return false;
      return true;
    }),
  };
}

function assertAnswer(got, pattern, what) {
  assert.match(got.text, pattern, what);
  assert.ok(got.inView, `${what}: the answer is in view`);
  assert.ok(got.focused, `${what}: the answer has the focus, so screen readers read it`);
  assert.ok(got.open, `${what}: the used section is open`);
}

// Opens a member's entry unless the page has opened it already.
async function openEntry(id) {
  await open('bereich-mitglieder');
  const entry = page.locator(`#mitglied-${id}`);
  if ((await entry.getAttribute('open')) === null) await entry.locator('summary').first().click();
  return entry;
}

function memberId(name) {
  return sql(`SELECT id FROM users WHERE name = '${name}'`);
}

test('the administrator signs in', async () => {
  await signInAsAdministrator(page, admin);
});

test('creating an event in the past is warned of, and goes ahead when told to', async () => {
  const form = (await open('bereich-neu')).locator('form');
  await form.getByLabel('Titel').fill(`Alt ${title}`);
  await form.getByLabel('Datum und Uhrzeit').fill('2020-05-01T18:00');
  sent = [];
  await form.getByRole('button', { name: 'Treffen anlegen' }).click();
  const warning = form.locator('.warnungen');
  await warning.waitFor();
  assert.match(await warning.innerText(), /01\.05\.2020 18:00 Uhr liegt in der Vergangenheit/);
  assert.deepEqual(sent, [], 'nothing was sent yet');

  await submitAndReload(form.getByRole('button', { name: 'Trotzdem absenden' }));
  assertAnswer(await answer(section('bereich-neu').locator('[data-meldung]')), new RegExp(`Treffen „Alt ${title}“ am 01\\.05\\.2020 18:00 Uhr angelegt`), 'past event');
  assert.equal(sent.length, 1);
});

test('creating, changing and deleting an event each say what happened', async () => {
  let form = (await open('bereich-neu')).locator('form');
  await form.getByLabel('Titel').fill(title);
  await form.getByLabel('Datum und Uhrzeit').fill('2031-06-07T18:30');
  await submitAndReload(form.getByRole('button', { name: 'Treffen anlegen' }));
  assertAnswer(await answer(section('bereich-neu').locator('[data-meldung]')), /angelegt\. Alle Mitglieder sind eingetragen/, 'create');
  await page.getByRole('heading', { name: title }).waitFor();

  form = (await open('bereich-treffen')).locator('form[action="/admin/edit-event"]');
  await form.getByLabel('Datum und Uhrzeit').fill('2031-06-08T19:00');
  await submitAndReload(form.getByRole('button', { name: 'Änderung speichern' }));
  assertAnswer(await answer(section('bereich-treffen').locator('[data-meldung]')), /Änderung gespeichert: .* am 08\.06\.2031 19:00 Uhr/, 'edit');

  form = (await open('bereich-treffen')).locator('form[action="/admin/delete-event"]');
  page.once('dialog', (d) => d.accept());
  await submitAndReload(form.getByRole('button', { name: `Treffen „${title}“ löschen` }));
  assertAnswer(await answer(page.locator('#verwaltung-meldung')), new RegExp(`Treffen „${title}“ gelöscht`), 'delete');
});

test('adding a member says so in the used section', async () => {
  const form = (await open('bereich-hinzufuegen')).locator('form');
  await form.getByLabel('Name').fill(bernd.name);
  await form.getByLabel('E-Mail-Adresse', { exact: true }).fill(bernd.email);
  await submitAndReload(form.getByRole('button', { name: 'Mitglied hinzufügen' }));
  assertAnswer(await answer(section('bereich-hinzufuegen').locator('[data-meldung]')), new RegExp(`^✓? ?${bernd.name} hinzugefügt\\.$`), 'add');
});

// Each warning of the add form: what is typed, what the page must say
// before anything is sent, and, once the administrator goes ahead, what it
// says then and what the database holds.
const addWarnings = [
  {
    what: 'a name of a listed member',
    name: () => bernd.name,
    email: () => `anders-${tag}@example.org`,
    warns: /„Bernd Schulz \d+“ \(bernd-schulz-\d+@example\.org\) gibt es schon\. Es wird kein neues Mitglied angelegt/,
    answers: () => new RegExp(`Kein neues Mitglied: „${bernd.name}“ gab es schon`),
    stored: () => [`SELECT email FROM users WHERE name = '${bernd.name}'`, bernd.email],
  },
  {
    what: 'an address of a listed member',
    name: () => `Berta Neu ${tag}`,
    email: () => bernd.email,
    warns: /gehört schon „Bernd Schulz \d+“\. Es wird kein neues Mitglied angelegt: „Bernd Schulz \d+“ heißt danach „Berta Neu \d+“/,
    answers: () => new RegExp(`Kein neues Mitglied: „${bernd.name}“ heißt jetzt „Berta Neu ${tag}“`),
    stored: () => [`SELECT name FROM users WHERE email = '${bernd.email}'`, `Berta Neu ${tag}`],
    // Back to the old name for the tests below.
    cleanup: () => sql(`UPDATE users SET name = '${bernd.name}' WHERE email = '${bernd.email}'`),
  },
  {
    what: 'an address the login refuses',
    name: () => `Dieter Halb ${tag}`,
    email: () => 'dieter@',
    warns: /„dieter@“ ist keine vollständige E-Mail-Adresse/,
    answers: () => new RegExp(`Dieter Halb ${tag} hinzugefügt`),
    stored: () => [`SELECT email FROM users WHERE name = 'Dieter Halb ${tag}'`, 'dieter@'],
  },
  {
    what: 'no address at all',
    name: () => `Dora Leer ${tag}`,
    email: () => '',
    warns: /Ohne E-Mail-Adresse kann sich das Mitglied nie anmelden/,
    answers: () => new RegExp(`Dora Leer ${tag} hinzugefügt`),
    stored: () => [`SELECT COUNT(*) FROM users WHERE name = 'Dora Leer ${tag}' AND email = ''`, '1'],
  },
  {
    what: 'a name shorter than the login accepts',
    name: () => 'Al',
    email: () => `al-${tag}@example.org`,
    warns: /Der Name „Al“ ist kürzer als 3 Zeichen/,
    answers: () => /Al hinzugefügt/,
    stored: () => [`SELECT name FROM users WHERE email = 'al-${tag}@example.org'`, 'Al'],
  },
];

for (const c of addWarnings) {
  test(`adding warns of ${c.what} before sending, and goes ahead when told to`, async () => {
    const form = (await open('bereich-hinzufuegen')).locator('form');
    await form.getByLabel('Name').fill(c.name());
    await form.getByLabel('E-Mail-Adresse', { exact: true }).fill(c.email());
    sent = [];
    await form.getByRole('button', { name: 'Mitglied hinzufügen' }).click();
    const warning = form.locator('.warnungen');
    await warning.waitFor();
    assert.match(await warning.innerText(), c.warns, c.what);
    assert.ok(await inView(warning), `${c.what}: the warning is in view`);
    assert.deepEqual(sent, [], `${c.what}: nothing was sent`);

    await submitAndReload(form.getByRole('button', { name: 'Trotzdem absenden' }));
    assert.equal(sent.length, 1, `${c.what}: sent once`);
    assertAnswer(await answer(section('bereich-hinzufuegen').locator('[data-meldung]')), c.answers(), c.what);
    const [query, expected] = c.stored();
    assert.equal(sql(query), expected, `${c.what}: stored`);
    if (c.cleanup) {
      c.cleanup();
      await page.reload();
    }
  });
}

test('changing a member answers in that member\'s entry', async () => {
  const id = memberId(bernd.name);
  const entry = await openEntry(id);
  const form = entry.locator('form[action="/admin/edit-user"]');
  const newAddress = `bernd-neu-${tag}@example.org`;
  await form.getByLabel('E-Mail-Adresse', { exact: true }).fill(newAddress);
  await submitAndReload(form.getByRole('button', { name: 'Speichern' }));
  assertAnswer(await answer(page.locator(`#mitglied-${id} [data-meldung]`)), new RegExp(`Änderungen an ${bernd.name} gespeichert`), 'edit member');
  bernd.email = newAddress;
});

test('changing a member to the name of another is warned of, and the page tells that nothing was stored', async () => {
  const id = memberId(bernd.name);
  const entry = await openEntry(id);
  const form = entry.locator('form[action="/admin/edit-user"]');
  await form.getByLabel('Name').fill(admin.name);
  await form.getByRole('button', { name: 'Speichern' }).click();
  const warning = form.locator('.warnungen');
  await warning.waitFor();
  assert.match(await warning.innerText(), new RegExp(`Den Namen „${admin.name}“ hat schon ein anderes Mitglied`));

  await submitAndReload(form.getByRole('button', { name: 'Trotzdem absenden' }));
  assertAnswer(await answer(page.locator(`#mitglied-${id} [data-meldung]`)), /Die Änderung wurde nicht gespeichert/, 'refused edit');
  assert.equal(sql(`SELECT name FROM users WHERE id = ${id}`), bernd.name);
});

test('an error reply is shown inside the page, beside the form', async () => {
  const form = (await open('bereich-hinzufuegen')).locator('form');
  await form.getByLabel('Name').fill(`Erna Fehler ${tag}`);
  await form.getByLabel('E-Mail-Adresse', { exact: true }).fill(`erna-${tag}@example.org`);
  sql(`UPDATE users SET is_admin = 0 WHERE email = '${admin.email}'`);
  try {
    await form.getByRole('button', { name: 'Mitglied hinzufügen' }).click();
    const got = await answer(section('bereich-hinzufuegen').locator('[data-meldung]'), /Nur für Administratoren \(Fehler 403\)/);
    assert.ok(got.inView && got.focused, 'the error is in view and has the focus');
  } finally {
    sql(`UPDATE users SET is_admin = 1 WHERE email = '${admin.email}'`);
  }
  assert.equal(page.url().startsWith(`${baseURL}/`), true);
  assert.equal(await form.getByLabel('Name').inputValue(), `Erna Fehler ${tag}`, 'the typed values stay');
});

test('the error page of member editing is shown inside the member\'s entry', async () => {
  const id = memberId(bernd.name);
  const entry = await openEntry(id);
  const form = entry.locator('form[action="/admin/edit-user"]');
  // The test mail server refuses recipients whose local part begins so.
  const refused = `refuse-bernd-${tag}@example.org`;
  await form.getByLabel('E-Mail-Adresse', { exact: true }).fill(refused);
  await form.getByRole('button', { name: 'Speichern' }).click();
  const got = await answer(entry.locator('[data-meldung]'), /Das Mitglied wurde nicht benachrichtigt/);
  assert.match(got.text, /550 5\.1\.1 Mailbox unavailable/);
  assert.match(got.text, /Die Änderung selbst ist gespeichert/);
  assert.ok(got.inView && got.focused, 'the error is in view and has the focus');
  assert.equal(await page.getByRole('heading', { name: 'Verwaltung' }).count(), 1, 'the overview is still there');
  // The database holds the change; back to the old address.
  assert.equal(sql(`SELECT email FROM users WHERE id = ${id}`), refused);
  sql(`UPDATE users SET email = '${bernd.email}' WHERE id = ${id}`);
  await page.reload();
});

test('without the script the box for members without an address still sends "Default"', async () => {
  const name = `Olga Ohneskript ${tag}`;
  await page.route('**/static/verwaltung*.js', (route) => route.abort());
  try {
    await page.reload();
    const form = (await open('bereich-hinzufuegen')).locator('form');
    await form.getByLabel('Name').fill(name);
    await form.getByLabel('hat keine eigene E-Mail-Adresse').check();
    await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === '/admin/add-user'),
      form.getByRole('button', { name: 'Mitglied hinzufügen' }).click(),
    ]);
    await page.waitForLoadState();
    assert.equal(sql(`SELECT email FROM users WHERE name = '${name}'`), 'Default');
  } finally {
    await page.unroute('**/static/verwaltung*.js');
    await page.reload();
  }
});

test('deleting a member says so in the members\' section', async () => {
  const id = memberId(bernd.name);
  const entry = await openEntry(id);
  page.once('dialog', (d) => d.accept());
  await submitAndReload(entry.getByRole('button', { name: `„${bernd.name}“ löschen` }));
  assertAnswer(await answer(page.locator('#bereich-mitglieder > .bereich-inhalt > [data-meldung]')), new RegExp(`${bernd.name} gelöscht`), 'delete member');
  assert.equal(memberId(bernd.name), '');
});

test('a member without an address: one box sends "Default" and locks the administrator box', async () => {
  const name = `Paul Ohne ${tag}`;
  const form = (await open('bereich-hinzufuegen')).locator('form');
  await form.getByLabel('Name').fill(name);
  await form.getByLabel('Darf verwalten (Admin)').check();
  // Typing the shared address means the same as the box.
  await form.getByLabel('E-Mail-Adresse', { exact: true }).fill(dummy);
  await form.getByLabel('E-Mail-Adresse', { exact: true }).blur();
  const box = form.getByLabel('hat keine eigene E-Mail-Adresse');
  assert.ok(await box.isChecked(), 'the box is ticked');
  const adminBox = form.getByLabel('Darf verwalten (Admin)');
  assert.ok(!(await adminBox.isChecked()) && (await adminBox.isDisabled()), 'the administrator box is cleared and locked');
  assert.match(await form.locator('[data-admin-grund]').innerText(), /Wer den Namen kennt, könnte sich sonst als dieses Mitglied anmelden/);
  assert.ok(await form.getByLabel('E-Mail-Adresse', { exact: true }).isDisabled());
  assert.ok((await form.locator('[data-ohne-hinweis]').innerText()).includes(dummy), 'the form names the address to sign in with');

  sent = [];
  await submitAndReload(form.getByRole('button', { name: 'Mitglied hinzufügen' }));
  assert.deepEqual(
    sent[0]?.fields.filter(([k]) => k !== 'event_id'),
    [['name', name], ['email', 'Default']],
  );
  assertAnswer(await answer(section('bereich-hinzufuegen').locator('[data-meldung]')), new RegExp(`${name} hinzugefügt`), 'add without address');
  assert.equal(sql(`SELECT CONCAT(email, ' ', is_admin) FROM users WHERE name = '${name}'`), 'Default 0');

  // The edit form of such a member shows the box ticked and the address empty.
  const entry = await openEntry(memberId(name));
  assert.ok(await entry.getByLabel('hat keine eigene E-Mail-Adresse').isChecked());
  assert.ok(await entry.getByLabel('Darf verwalten (Admin)').isDisabled());
  assert.deepEqual(await problems(), []);
});

test('the member added without an address signs in with the shared address and the day\'s date', async () => {
  const name = `Paul Ohne ${tag}`;
  // A browser of its own: the administrator's session cookie would be read
  // first in this one.
  const own = await launchBrowser();
  const other = await own.context.newPage();
  await other.goto(`${baseURL}/login`);
  const hint = await other.locator('#email-hinweis').innerText();
  assert.ok(hint.includes(`Du hast keine eigene E-Mail-Adresse? Dann trag diese ein: ${dummy}`), hint);
  await other.getByLabel('Dein Name').fill(name);
  await other.getByLabel('Deine E-Mail-Adresse').fill(dummy);
  await other.getByRole('button', { name: 'Code anfordern' }).click();
  await other.locator('#code-ohne-mail').waitFor({ state: 'visible' });
  const d = new Date();
  const dateCode = `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
  await other.getByLabel('Zugangscode').fill(dateCode);
  await Promise.all([
    other.waitForURL(`${baseURL}/`),
    other.getByRole('button', { name: 'Anmelden', exact: true }).click(),
  ]);
  const signedIn = await other.locator('.angemeldet').innerText();
  assert.ok(signedIn.includes(name), signedIn);
  await own.close();
});
