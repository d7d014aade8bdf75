// A member's calendar and an organiser's reminders and lists, in the
// browser: the calendar button downloads a file a real parser accepts, the
// personal feed address works without a session and dies when replaced, the
// reminder button reports its count and then when the next is possible, and
// the CSV downloads open as spreadsheets expect. Feed addresses are secrets:
// no assertion message prints one.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { baseURL, launchBrowser, mailsTo, signInAsAdministrator, sql, watch } from './support.mjs';

const tag = process.pid;
const admin = { name: `Olga Organisatorin ${tag}`, email: `olga-${tag}@example.org` };
const undecided = { name: `Paul Unentschlossen ${tag}`, email: `paul-${tag}@example.org` };
const title = `Klassentreffen, Grillen; am See ${tag}`;
const checker = path.resolve('../pages/ical_check.py');

let browser;
let page;
let problems;
let eventId;

before(async () => {
  browser = await launchBrowser();
  page = await browser.context.newPage();
  problems = watch(page, 'kalender');
});

after(async () => {
  await browser?.close();
});

// The events of a calendar file as the icalendar package reads them.
function parse(text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velund-ics-'));
  try {
    const file = path.join(dir, 'kalender.ics');
    fs.writeFileSync(file, text);
    const out = execFileSync('/usr/bin/python3', [checker, file], { encoding: 'utf8' });
    return out.trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function download(link) {
  const [file] = await Promise.all([page.waitForEvent('download'), link.click()]);
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
}

const section = (summary) => page.locator('details', { has: page.locator('summary', { hasText: summary }) });

async function open(summary) {
  const details = section(summary).first();
  if ((await details.getAttribute('open')) === null) await details.locator('summary').first().click();
  return details;
}

test('an organiser signs in; an event and an undecided member exist', async () => {
  await signInAsAdministrator(page, admin);
  sql(`INSERT INTO events (termin, title) VALUES ('2032-07-03 18:30:00', '${title.replace(/'/g, "''")}')`);
  eventId = sql(`SELECT MAX(id) FROM events`);
  sql(`INSERT INTO users (name, email) VALUES ('${undecided.name}', '${undecided.email}')`);
  sql(`INSERT INTO registrations (event_id, user_id, status)
       SELECT ${eventId}, id, 'zugesagt' FROM users WHERE email = '${admin.email}'`);
  sql(`INSERT INTO registrations (event_id, user_id, status)
       SELECT ${eventId}, id, 'offen' FROM users WHERE email = '${undecided.email}'`);
  await page.goto(`${baseURL}/?event_id=${eventId}`);
  await page.getByRole('heading', { name: title }).waitFor();
});

test('the calendar button downloads a file the parser accepts', async () => {
  const file = await download(page.getByRole('link', { name: 'In meinen Kalender' }));
  assert.equal(file.name, `treffen-${eventId}.ics`);
  const events = parse(file.bytes.toString('utf8'));
  assert.equal(events.length, 1);
  assert.equal(events[0].summary, title);
  // The portal's host is the one learned first (run.sh's probe may use another name).
  const portal = new URL(events[0].url);
  assert.equal(`${portal.pathname}${portal.search}`, `/?event_id=${eventId}`);
  assert.equal(events[0].uid, `event-${eventId}@${portal.host}`);
  // The server runs in the machine's zone; stored 18:30 there, three hours long.
  assert.equal(Date.parse(events[0].end) - Date.parse(events[0].start), 3 * 3600 * 1000);
});

test('the personal feed works without a session and dies when replaced', async () => {
  const details = await open('Alle Treffen in deinem Kalender');
  await details.getByRole('button', { name: 'Meine Kalender-Adresse anzeigen' }).click();
  await page.waitForURL(/kalender=neu#kalender-abo$/);
  const address = page.getByLabel('Adresse zum Kopieren');
  await address.waitFor();
  const first = await address.inputValue();
  assert.ok(/^http:\/\/[^/]+\/kalender\/[0-9a-f]{64}\.ics$/.test(first), 'the feed address has its form');
  const webcal = await page.getByRole('link', { name: 'Im Kalender abonnieren' }).getAttribute('href');
  assert.ok(webcal === first.replace(/^http:/, 'webcal:'), 'the subscribe link is the webcal form of the address');

  const reply = await fetch(first);  // no cookie at all
  assert.equal(reply.status, 200);
  const mine = parse(await reply.text()).find((e) => e.uid.startsWith(`event-${eventId}@`));
  assert.ok(mine, 'the feed lists the event');
  assert.equal(mine.summary, `${title} (✓ zugesagt)`);

  page.once('dialog', (dialog) => dialog.accept());
  await page.getByRole('button', { name: 'Neue Adresse erzeugen' }).click();
  await page.waitForLoadState();
  await page.getByLabel('Adresse zum Kopieren').waitFor();
  const second = await page.getByLabel('Adresse zum Kopieren').inputValue();
  assert.ok(second !== first, 'a new address');
  assert.equal((await fetch(first)).status, 404);
  assert.equal((await fetch(second)).status, 200);
});

test('the reminder button reports its count, then when the next is possible', async () => {
  await page.goto(`${baseURL}/?event_id=${eventId}`);
  // Everyone with an own address who has not answered this event.
  const expected = Number(
    sql(`SELECT COUNT(*) FROM users u LEFT JOIN registrations r ON r.user_id = u.id AND r.event_id = ${eventId}
         WHERE (r.status IS NULL OR r.status = 'offen') AND u.email <> 'Default' AND u.email <> ''`),
  );
  assert.ok(expected >= 1);
  const before = mailsTo(undecided.email).length;
  const details = await open('Wer hat geantwortet?');
  const button = details.getByRole('button', { name: `Unentschlossene erinnern (${expected})` });
  assert.equal(await button.isEnabled(), true);
  await Promise.all([page.waitForURL(/erinnert=/), button.click()]);

  const said = expected === 1 ? '1 Mitglied wurde erinnert.' : `${expected} Mitglieder wurden erinnert.`;
  await page.getByRole('status').filter({ hasText: said }).waitFor();
  const again = page.getByRole('button', { name: /^Unentschlossene erinnern/ });
  assert.equal(await again.isDisabled(), true, 'a second reminder must wait');
  const hint = await page.locator('#erinnern-hinweis').textContent();
  assert.match(hint, /^Die nächste Erinnerung ist ab \d\d\.\d\d\.\d{4} \d\d:\d\d Uhr möglich\.$/);

  for (let i = 0; i < 100 && mailsTo(undecided.email).length === before; i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(mailsTo(undecided.email).length, before + 1, 'the undecided member got one reminder');
});

test('the CSV downloads open as spreadsheets expect', async () => {
  await page.goto(`${baseURL}/admin/teilnehmerliste?event_id=${eventId}`);
  let file = await download(page.getByRole('link', { name: 'Als Tabelle herunterladen' }));
  assert.equal(file.name, `teilnehmerliste-${eventId}.csv`);
  let text = file.bytes.toString('utf8');
  assert.ok(text.startsWith('\uFEFFName;E-Mail;Antwort\r\n'), 'byte order mark and header');
  assert.ok(text.includes(`\r\n${undecided.name};${undecided.email};offen\r\n`));
  assert.ok(text.includes(`\r\n${admin.name};${admin.email};zugesagt\r\n`));

  await page.goto(`${baseURL}/?event_id=${eventId}`);
  const members = await open('Mitglieder');
  file = await download(members.getByRole('link', { name: 'Mitgliederliste als Tabelle herunterladen' }));
  assert.equal(file.name, 'mitglieder.csv');
  text = file.bytes.toString('utf8');
  assert.ok(text.startsWith('\uFEFFName;E-Mail;Admin\r\n'));
  assert.ok(text.includes(`\r\n${admin.name};${admin.email};ja\r\n`));
  assert.deepEqual(await problems.all(), []);
});
