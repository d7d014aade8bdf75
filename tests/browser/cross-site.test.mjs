// A page on another origin lures a signed-in administrator into deleting a
// member or an event: by a link, by a form that submits itself. The browser
// sends the session cookie along (SameSite=Lax allows top-level navigations
// and same-site requests), so only the server's refusal stands in the way.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { baseURL, launchBrowser, mailsTo, signInAsAdministrator, sql, watch } from './support.mjs';

const tag = process.pid;
const admin = { name: `Dora Fremdschutz ${tag}`, email: `dora-fremd-${tag}@example.org` };
const victim = { name: `Emil Opfer ${tag}`, email: `emil-opfer-${tag}@example.org` };

let browser;
let page;
let attacker;
let victimId;
let eventId;

// The attacker's site: /link shows a link, /get and /post a form that submits
// itself at once.
function attackerPage(kind, target, fields) {
  const inputs = Object.entries(fields)
    .map(([k, v]) => `<input type="hidden" name="${k}" value="${v}">`)
    .join('');
  if (kind === 'link') {
    const query = new URLSearchParams(fields).toString();
    return `<!DOCTYPE html><a id="los" href="${target}?${query}">Gewinnspiel</a>`;
  }
  return `<!DOCTYPE html><form id="los" method="${kind}" action="${target}">${inputs}</form>
<script>document.getElementById('los').submit()</script>`;
}

before(async () => {
  browser = await launchBrowser();
  page = await browser.context.newPage();
  watch(page, 'cross-site');
  attacker = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://attacker');
    const kind = url.pathname.slice(1);
    const target = `${baseURL}${url.searchParams.get('ziel')}`;
    const fields = JSON.parse(url.searchParams.get('felder') ?? '{}');
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(attackerPage(kind, target, fields));
  });
  await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));

  await signInAsAdministrator(page, admin);
  sql(`INSERT INTO users (name, email) VALUES ('${victim.name}', '${victim.email}')`);
  victimId = sql(`SELECT id FROM users WHERE email = '${victim.email}'`);
  sql(`INSERT INTO events (termin, title) VALUES ('2032-07-08 18:00:00', 'Fremdfest ${tag}')`);
  eventId = sql(`SELECT id FROM events WHERE title = 'Fremdfest ${tag}'`);
});

after(async () => {
  await browser?.close();
  attacker?.close();
});

const port = () => attacker.address().port;
const velundPort = new URL(baseURL).port;

test('another site cannot make the administrator delete anything', async () => {
  const cases = [
    // 127.0.0.1 is another site than localhost; localhost on another port
    // is the same site but another origin.
    { what: 'link from another site', origin: `http://127.0.0.1:${port()}`, kind: 'link', route: '/admin/delete-user', fields: { user_id: victimId, event_id: eventId }, session: true },
    { what: 'self-submitting GET form from another site', origin: `http://127.0.0.1:${port()}`, kind: 'get', route: '/admin/delete-user', fields: { user_id: victimId, event_id: eventId }, session: true },
    { what: 'link from the same site, other origin', origin: `http://localhost:${port()}`, kind: 'link', route: '/admin/delete-user', fields: { user_id: victimId, event_id: eventId }, session: true },
    { what: 'self-submitting POST form from the same site', origin: `http://localhost:${port()}`, kind: 'post', route: '/admin/delete-event', fields: { event_id: eventId }, session: true },
    // SameSite=Lax keeps the cookie from a cross-site POST; refused all the same.
    { what: 'self-submitting POST form from another site', origin: `http://127.0.0.1:${port()}`, kind: 'post', route: '/admin/delete-event', fields: { event_id: eventId }, session: false },
  ];
  assert.notEqual(String(port()), velundPort);
  for (const c of cases) {
    const lure = `${c.origin}/${c.kind}?ziel=${encodeURIComponent(c.route)}&felder=${encodeURIComponent(JSON.stringify(c.fields))}`;
    const reachedVelund = page.waitForRequest((r) => r.url().startsWith(`${baseURL}${c.route}`));
    const answered = page.waitForResponse((r) => r.url().startsWith(`${baseURL}${c.route}`));
    await page.goto(lure);
    if (c.kind === 'link') await page.click('#los');
    const [request, response] = await Promise.all([reachedVelund, answered]);
    const headers = await request.allHeaders();
    // The value stays out of the message: it is a session id.
    assert.equal(/session_token_/.test(headers.cookie ?? ''), c.session, `${c.what}: session cookie sent`);
    assert.equal(response.status(), 403, c.what);
    assert.equal(await response.text(), 'Anfrage von fremder Seite abgelehnt\n', c.what);
    assert.equal(sql(`SELECT COUNT(*) FROM users WHERE id = ${victimId}`), '1', `${c.what}: the member still exists`);
    assert.equal(sql(`SELECT COUNT(*) FROM events WHERE id = ${eventId}`), '1', `${c.what}: the event still exists`);
    assert.equal(mailsTo(victim.email).length, 0, `${c.what}: no deletion mail`);
  }
});

test('the same deletion typed in by the administrator works', async () => {
  // Proves that the links above were real and the session valid: only
  // their origin made the difference.
  const response = await page.goto(`${baseURL}/admin/delete-user?user_id=${victimId}&event_id=${eventId}`);
  assert.equal(response.status(), 200);
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(sql(`SELECT COUNT(*) FROM users WHERE id = ${victimId}`), '0', 'the member is gone');
});
