// The participant list as Chromium prints it on A4: the summary at the top,
// no buttons, the three groups across the page's width, and not one address
// broken inside. The text of the PDF is read with pdftotext, which keeps the
// layout of the page, so a broken address would lose its one-line form.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { baseURL, launchBrowser, signInAsAdministrator, sql } from './support.mjs';

const tag = process.pid;
const admin = { name: `Ida Druck ${tag}`, email: `ida-druck-${tag}@example.org` };
const statuses = ['zugesagt', 'abgesagt', 'offen'];

let browser;
let page;
let work;

before(async () => {
  browser = await launchBrowser();
  page = await browser.context.newPage();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velund-druck-'));
  await signInAsAdministrator(page, admin);
});

after(async () => {
  await browser?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// An event with the members, each registered with the status of its place
// (zugesagt, abgesagt, offen, zugesagt, ...).
function seedEvent(title, members) {
  sql(`INSERT INTO events (termin, title) VALUES ('2031-09-12 18:00:00', '${title}')`);
  const eventId = sql(`SELECT id FROM events WHERE title = '${title}'`);
  members.forEach((m, i) => {
    sql(`INSERT INTO users (name, email, is_admin) VALUES ('${m.name}', '${m.email}', 0)`);
    sql(`INSERT INTO registrations (event_id, user_id, status)
         SELECT ${eventId}, id, '${statuses[i % 3]}' FROM users WHERE email = '${m.email}'`);
  });
  return eventId;
}

async function printedText(eventId, file) {
  await page.goto(`${baseURL}/admin/teilnehmerliste?event_id=${eventId}`);
  const pdf = path.join(work, `${file}.pdf`);
  await page.pdf({ path: pdf, format: 'A4' });
  if (process.env.VELUND_KEEP_PRINTS) fs.copyFileSync(pdf, path.join(process.env.VELUND_KEEP_PRINTS, `${file}.pdf`));
  return execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
}

const lists = [
  {
    what: 'a class of everyday names and addresses',
    sideBySide: true,
    members: [
      ['Anna-Lena Müller-Lüdenscheidt', 'anna.mueller'],
      ['Jürgen Oberhauser', 'j.oberhauser'],
      ['Katharina von Bredow', 'kathi.bredow'],
      ['Özlem Yıldırım', 'oezlem.y'],
      ['Hans-Peter Schmidt', 'hp.schmidt'],
      ['Maximilian Fürstenberg', 'max.fuerstenberg'],
      ['Lea Wu', 'lea.wu'],
      ['Bernd Schulz', 'bernd.schulz'],
      ['Friederike Großmann', 'f.grossmann'],
    ],
  },
  {
    what: 'one address as long as a line of a third of the page',
    sideBySide: false,
    members: [
      ['Wilhelmine Hohenzollern-Sigmaringen', 'wilhelmine.hohenzollern-sigmaringen.privat'],
      ['Tom Li', 'tom.li'],
      ['Ute Berg', 'ute.berg'],
    ],
  },
];

for (const [index, list] of lists.entries()) {
  test(`printed on A4: ${list.what}`, async () => {
    const members = list.members.map(([name, local]) => ({
      name: `${name} ${tag}${index}`,
      email: `${local}.${tag}${index}@web.de`,
    }));
    const eventId = seedEvent(`Drucktreffen ${tag} ${index}`, members);
    const text = await printedText(eventId, `liste-${index}`);

    for (const m of members) {
      assert.ok(text.includes(m.email), `${list.what}: the address ${m.email} stands whole on one line:\n${text}`);
      // A double name may go on after its hyphen, as on any printed page.
      for (const word of m.name.split(/(?<=-)| /)) {
        assert.ok(text.includes(word), `${list.what}: the word ${word} of a name stands whole:\n${text}`);
      }
    }
    const summary = text.indexOf('Zusammenfassung');
    assert.ok(summary >= 0 && summary < text.indexOf(members[0].email), `${list.what}: the summary comes first:\n${text}`);
    assert.ok(!text.includes('Seite drucken') && !text.includes('zurück'), `${list.what}: no buttons on paper`);
    if (list.sideBySide) {
      assert.match(text, /Zusagen\s{2,}Absagen\s{2,}Unentschlossene/, `${list.what}: the three groups stand side by side`);
    }
  });
}
