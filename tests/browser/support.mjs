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

// Mails of this server to the address, oldest first.
export function mailsTo(address) {
  const mails = [];
  for (const file of fs.readdirSync(maildir).filter((f) => !f.startsWith('.')).sort()) {
    const text = fs.readFileSync(path.join(maildir, file), 'utf8');
    const head = text.slice(0, text.indexOf('\n\n'));
    const from = head.match(/^X-Envelope-From: (.*)$/m);
    const to = [...head.matchAll(/^X-Envelope-To: (.*)$/gm)].map((m) => unbracket(m[1]));
    if (from && unbracket(from[1]) === sender && to.includes(address)) mails.push(text);
  }
  return mails;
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
