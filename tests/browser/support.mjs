// Shared by the browser tests: the browser, the database of the run, the
// mails of this server and a signed-in administrator.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const baseURL = process.env.VELUND_URL;
export const sender = process.env.VELUND_SENDER;
export const maildir = process.env.TEST_SMTP_MAILDIR;

export async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velund-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  context.setDefaultTimeout(15000);
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Runs a statement on the database of this run; returns the rows as text.
export function sql(statement) {
  return execFileSync(
    'mariadb',
    [
      '--no-defaults',
      '-N',
      '-B',
      '-h', process.env.TEST_DB_HOST,
      '-P', process.env.TEST_DB_PORT,
      '-u', process.env.TEST_DB_USER,
      `-p${process.env.TEST_DB_PASSWORD}`,
      process.env.VELUND_DATABASE,
      '-e', statement,
    ],
    { encoding: 'utf8' },
  ).trim();
}

const unbracket = (s) => s.trim().replace(/^<(.*)>$/, '$1');

// Quoted-printable (RFC 2045) to bytes: soft breaks removed, =XX decoded,
// CR LF line ends as "\n".
export function decodeQuotedPrintable(text) {
  const bytes = [];
  const plain = text.replace(/=\r?\n/g, '').replace(/\r\n/g, '\n');
  for (let i = 0; i < plain.length; i++) {
    const hex = plain.slice(i + 1, i + 3);
    if (plain[i] === '=' && /^[0-9A-Fa-f]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(plain[i], 'latin1'));
    }
  }
  return Buffer.from(bytes).toString('utf8');
}

// An unstructured header value with its RFC 2047 encoded-words (UTF-8, B or
// Q) decoded; blanks between adjacent encoded-words vanish. The value is
// taken as bytes (one character per byte, as read in 'latin1').
export function decodeEncodedWords(value) {
  const word = /=\?([^?]+)\?([BbQq])\?([^?]*)\?=/g;
  const parts = [];
  let last = 0;
  let previousEncoded = false;
  for (const m of value.matchAll(word)) {
    const between = value.slice(last, m.index);
    if (!(previousEncoded && /^[ \t]*$/.test(between))) parts.push(Buffer.from(between, 'latin1'));
    const q = m[3].replace(/_/g, ' ').replace(/=([0-9A-Fa-f]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
    parts.push(m[2].toUpperCase() === 'B' ? Buffer.from(m[3], 'base64') : Buffer.from(q, 'latin1'));
    last = m.index + m[0].length;
    previousEncoded = true;
  }
  parts.push(Buffer.from(value.slice(last), 'latin1'));
  return Buffer.concat(parts).toString('utf8');
}

// One mail as the test SMTP server saved it (envelope lines, a blank line,
// the message as received), decoded: { file, envelopeFrom, envelopeTo,
// headers: [[name, unfolded value]], header(name), subject, body, raw, text }.
// `text` is the decoded header lines and body as one string, for searching.
export function readMail(file) {
  const data = fs.readFileSync(file).toString('latin1');
  const envelopeEnd = data.indexOf('\n\n');
  const envelope = data.slice(0, envelopeEnd);
  const raw = data.slice(envelopeEnd + 2);
  const from = envelope.match(/^X-Envelope-From: (.*)$/m);
  const envelopeTo = [...envelope.matchAll(/^X-Envelope-To: (.*)$/gm)].map((m) => unbracket(m[1]));
  let headEnd = raw.indexOf('\r\n\r\n');
  if (headEnd < 0) headEnd = raw.length;
  const headers = [];
  for (const line of raw.slice(0, headEnd).split('\r\n')) {
    if (/^[ \t]/.test(line) && headers.length) headers.at(-1)[1] += line;
    else if (line.includes(':')) headers.push([line.slice(0, line.indexOf(':')), line.slice(line.indexOf(':') + 1).replace(/^ /, '')]);
  }
  const header = (name) => headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1] ?? '';
  const subject = decodeEncodedWords(header('Subject'));
  let body = raw.slice(headEnd + 4);
  body =
    header('Content-Transfer-Encoding').toLowerCase() === 'quoted-printable'
      ? decodeQuotedPrintable(body)
      : Buffer.from(body.replace(/\r\n/g, '\n'), 'latin1').toString('utf8');
  body = body.replace(/\n$/, '');
  const text =
    headers.map(([n, v]) => `${n}: ${n.toLowerCase() === 'subject' ? subject : v}`).join('\n') + '\n\n' + body;
  return { file, envelopeFrom: from ? unbracket(from[1]) : '', envelopeTo, headers, header, subject, body, raw, text };
}

// Mails of this server to the address, oldest first, decoded (see readMail).
export function receivedMails(address) {
  const mails = [];
  for (const file of fs.readdirSync(maildir).filter((f) => !f.startsWith('.')).sort()) {
    const mail = readMail(path.join(maildir, file));
    if (mail.envelopeFrom === sender && mail.envelopeTo.includes(address)) mails.push(mail);
  }
  return mails;
}

// The decoded text of each mail of this server to the address, oldest
// first: header lines (subject decoded), a blank line, the body.
export function mailsTo(address) {
  return receivedMails(address).map((m) => m.text);
}

// Collects what the page reports as going wrong: console errors, uncaught
// exceptions and content security policy violations (recorded by an init
// script, which the policy itself does not affect). Console lines are also
// printed, so that the run's captured output holds what the browser said.
export function watch(page, label) {
  const problems = [];
  page.on('console', (m) => {
    console.log(`[${label} console.${m.type()}] ${m.text()}`);
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.addInitScript(() => {
    window.__verstoesse = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__verstoesse.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`);
    });
  });
  return {
    async all() {
      let violations = [];
      try {
        violations = await page.evaluate(() => window.__verstoesse ?? []);
      } catch {
        // A page that is gone has nothing more to tell.
      }
      return [...problems, ...violations.map((v) => `policy: ${v}`)];
    },
  };
}

// Signs in through the login page with the mailed code and makes the member
// an administrator. Leaves the page on the overview.
export async function signInAsAdministrator(page, who) {
  await page.goto(`${baseURL}/login`);
  await page.getByLabel('Dein Name').fill(who.name);
  await page.getByLabel('Deine E-Mail-Adresse').fill(who.email);
  await page.getByRole('button', { name: 'Code anfordern' }).click();
  await page.locator('#schritt-code').waitFor({ state: 'visible' });
  const code = mailsTo(who.email).at(-1)?.match(/lautet: <b>([0-9]{8})<\/b>/)?.[1];
  assert.ok(code, `the code mail to ${who.email} arrived`);
  sql(`UPDATE users SET is_admin = 1 WHERE email = '${who.email}'`);
  await page.getByLabel('Zugangscode').fill(code);
  await Promise.all([
    page.waitForURL(`${baseURL}/`),
    page.getByRole('button', { name: 'Anmelden', exact: true }).click(),
  ]);
  await page.getByRole('heading', { name: 'Verwaltung' }).waitFor();
}
