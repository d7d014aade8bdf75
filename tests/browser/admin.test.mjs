// An administrator at work, as a person would do it in the browser: creates,
// changes and deletes an event, adds, changes and deletes a member and opens
// the participant list. Each form must send exactly the fields its handler
// reads (the member deletion only in the query string), and each step must
// show its result on the page and in the mails.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { baseURL, launchBrowser, receivedMails, sender, signInAsAdministrator } from './support.mjs';

const group = process.env.VELUND_GROUP;

const tag = process.pid;
const admin = { name: `Ada Verwalterin ${tag}`, email: `ada-admin-${tag}@example.org` };
const member = { name: `Bert Neu ${tag}`, email: `bert-neu-${tag}@example.org` };
const renamed = `Berta Umbenannt ${tag}`;
const firstTitle = `Sommerfest ${tag}`;
const secondTitle = `Herbstfest ${tag}`;

let browser;
let page;
let eventId;

before(async () => {
  browser = await launchBrowser();
  page = await browser.context.newPage();
});

after(async () => {
  await browser?.close();
});

// Notifications go out in the background: wait a little for them.
async function waitForMail(address, subject) {
  for (let i = 0; i < 100; i++) {
    const mail = receivedMails(address).find((m) => m.subject === `[${group}] ${subject}`);
    if (mail) return mail.text;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`no mail "${subject}" to ${address}`);
}

// The fields a request carried: the body of a POST, the query of a GET.
function sentFields(request) {
  const params =
    request.method() === 'POST'
      ? new URLSearchParams(request.postData() ?? '')
      : new URL(request.url()).searchParams;
  return Object.fromEntries(params.entries());
}

// Clicks the button and returns the request it sent to the route, once the
// browser has followed the redirect.
async function submit(route, button) {
  const [request] = await Promise.all([
    page.waitForRequest((r) => new URL(r.url()).pathname === route),
    page.waitForEvent('framenavigated', { predicate: (f) => f === page.mainFrame() && new URL(f.url()).pathname !== route }),
    button.click(),
  ]);
  await page.waitForLoadState();
  return request;
}

// A destructive form asks first; the question must name what goes.
function acceptNextQuestion() {
  return new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const message = dialog.message();
      await dialog.accept();
      resolve(message);
    });
  });
}

const section = (summary) => page.locator('details.bereich', { has: page.locator('summary', { hasText: summary }) });

async function open(summary) {
  const details = section(summary);
  if ((await details.getAttribute('open')) === null) await details.locator('summary').first().click();
  return details;
}

function memberEntry(name) {
  return page.locator('details.mitglied', { has: page.locator('.person-name', { hasText: name }) });
}

test('the administrator signs in with a mailed code', async () => {
  await signInAsAdministrator(page, admin);
});

test('creating an event', async () => {
  const form = (await open('Neues Treffen anlegen')).locator('form');
  await form.getByLabel('Titel').fill(firstTitle);
  await form.getByLabel('Datum und Uhrzeit').fill('2031-05-01T18:00');
  const request = await submit('/admin/create-event', form.getByRole('button', { name: 'Treffen anlegen' }));

  assert.equal(request.method(), 'POST');
  assert.deepEqual(sentFields(request), { title: firstTitle, termin: '2031-05-01T18:00' });
  eventId = new URL(page.url()).searchParams.get('event_id');
  assert.match(eventId ?? '', /^[0-9]+$/, `redirected to the new event: ${page.url()}`);
  await page.getByRole('heading', { name: firstTitle }).waitFor();
  const mail = await waitForMail(admin.email, `Neue Veranstaltung: ${firstTitle}`);
  assert.ok(mail.includes(`<b>01.05.2031 18:00</b>&nbsp;<b>${firstTitle}</b>`), mail);
});

test('changing the event', async () => {
  const form = (await open('Dieses Treffen ändern oder löschen')).locator('form[action="/admin/edit-event"]');
  assert.equal(await form.getByLabel('Titel').inputValue(), firstTitle, 'the form shows the stored title');
  assert.equal(await form.getByLabel('Datum und Uhrzeit').inputValue(), '2031-05-01T18:00');
  await form.getByLabel('Titel').fill(secondTitle);
  await form.getByLabel('Datum und Uhrzeit').fill('2031-05-02T19:30');
  const request = await submit('/admin/edit-event', form.getByRole('button', { name: 'Änderung speichern' }));

  assert.equal(request.method(), 'POST');
  assert.deepEqual(sentFields(request), { event_id: eventId, title: secondTitle, termin: '2031-05-02T19:30' });
  assert.equal(page.url(), `${baseURL}/?event_id=${eventId}`);
  await page.getByRole('heading', { name: secondTitle }).waitFor();
  const mail = await waitForMail(admin.email, `geänderte Veranstaltung: ${secondTitle}`);
  assert.ok(mail.includes(`alt: 01.05.2031 18:00&nbsp;${firstTitle}<br><b>neu: 02.05.2031 19:30&nbsp;${secondTitle}`), mail);
});

test('adding a member', async () => {
  const form = (await open('Mitglied hinzufügen')).locator('form');
  await form.getByLabel('Name').fill(member.name);
  await form.getByLabel('E-Mail-Adresse', { exact: true }).fill(member.email);
  await form.getByLabel('Darf verwalten (Admin)').check();
  const request = await submit('/admin/add-user', form.getByRole('button', { name: 'Mitglied hinzufügen' }));

  assert.equal(request.method(), 'POST');
  assert.deepEqual(sentFields(request), { event_id: eventId, name: member.name, email: member.email, is_admin: '1' });
  assert.equal(page.url(), `${baseURL}/?event_id=${eventId}`);
  await open('Mitglieder');
  await memberEntry(member.name).waitFor();
  const mail = await waitForMail(member.email, 'Neuanlage eines Datensatzes');
  assert.ok(mail.includes(`<tr><td>Name</td><td>${member.name}</td></tr>`), mail);
  assert.ok(mail.includes('<tr><td>Adminzugriff</td><td>ja</td></tr>'), mail);
});

test('changing the member', async () => {
  await open('Mitglieder');
  const entry = memberEntry(member.name);
  await entry.locator('summary').click();
  const form = entry.locator('form[action="/admin/edit-user"]');
  assert.ok(await form.getByLabel('Darf verwalten (Admin)').isChecked(), 'the member was added as administrator');
  await form.getByLabel('Name').fill(renamed);
  await form.getByLabel('Darf verwalten (Admin)').uncheck();
  const request = await submit('/admin/edit-user', form.getByRole('button', { name: 'Speichern' }));

  assert.equal(request.method(), 'POST');
  const fields = sentFields(request);
  assert.match(fields.user_id ?? '', /^[0-9]+$/);
  // An unticked box sends nothing, which takes the flag away.
  assert.deepEqual(fields, { user_id: fields.user_id, event_id: eventId, name: renamed, email: member.email });
  assert.equal(page.url(), `${baseURL}/?event_id=${eventId}`);
  await open('Mitglieder');
  await memberEntry(renamed).waitFor();
  assert.equal(await memberEntry(renamed).locator('.abzeichen', { hasText: 'Admin' }).count(), 0);
  const mail = await waitForMail(member.email, 'Aktualisierung Benutzerdaten');
  assert.ok(mail.includes(`Login:${renamed}</br>E-Mail: ${member.email}`), mail);
});

test('opening the participant list', async () => {
  await open('Wer hat geantwortet?');
  await Promise.all([
    page.waitForURL(`${baseURL}/admin/teilnehmerliste?event_id=${eventId}`),
    page.getByRole('link', { name: 'Teilnehmerliste zum Drucken' }).click(),
  ]);
  await page.getByRole('heading', { name: 'Teilnehmerliste', level: 1 }).waitFor();
  assert.equal(await page.locator('h2').first().innerText(), `02.05.2031 19:30 ${secondTitle}`);
  // The administrator was entered when the event was created and has not answered.
  const undecided = page.locator('.spalte table', { hasText: 'Unentschlossene' });
  assert.match(await undecided.innerText(), new RegExp(`\\d\\d: ${admin.name}`));
  assert.ok(await page.getByRole('button', { name: 'Seite drucken' }).isVisible());
  await page.goBack();
  assert.equal(page.url(), `${baseURL}/?event_id=${eventId}`);
});

test('deleting the member', async () => {
  await open('Mitglieder');
  const entry = memberEntry(renamed);
  await entry.locator('summary').click();
  const question = acceptNextQuestion();
  const request = await submit('/admin/delete-user', entry.getByRole('button', { name: `„${renamed}“ löschen` }));

  assert.ok((await question).includes(renamed), 'the question names the member');
  assert.equal(request.method(), 'GET');
  const fields = sentFields(request);
  assert.deepEqual(Object.keys(fields).sort(), ['event_id', 'user_id']);
  assert.equal(fields.event_id, eventId);
  assert.equal(page.url(), `${baseURL}/?event_id=${eventId}`);
  await open('Mitglieder');
  assert.equal(await memberEntry(renamed).count(), 0, 'the member is gone');
  const mail = await waitForMail(member.email, 'Löschung eines Datensatzes');
  assert.ok(mail.includes(`<tr><td>Name</td><td>${renamed}</td></tr>`), mail);
  await waitForMail(sender, 'Löschung eines Datensatzes copy');
});

test('deleting the event', async () => {
  const form = (await open('Dieses Treffen ändern oder löschen')).locator('form[action="/admin/delete-event"]');
  const question = acceptNextQuestion();
  const request = await submit('/admin/delete-event', form.getByRole('button', { name: `Treffen „${secondTitle}“ löschen` }));

  assert.ok((await question).includes(secondTitle), 'the question names the event');
  assert.equal(request.method(), 'POST');
  assert.deepEqual(sentFields(request), { event_id: eventId });
  assert.equal(page.url(), `${baseURL}/`);
  assert.equal(await page.getByRole('link', { name: secondTitle }).count(), 0, 'the event is no longer offered');
  const mail = await waitForMail(admin.email, `gelöschte Veranstaltung: ${secondTitle}`);
  assert.ok(mail.includes(`<b>02.05.2031 19:30</b>&nbsp;<b>${secondTitle}</b>`), mail);
});
