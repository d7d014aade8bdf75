// The administration on the overview answers every action in the page: the
// forms are sent in the background, warnings come before a surprise, an
// error reply is shown beside the form that caused it, and after success the
// page is loaded anew with the used section open, in view and saying what
// happened. Without this script every form is a plain post.

import { beimAendern, beimHinzufuegen, beimTreffen, gleich, terminText } from './verwaltung-warnungen.js';
import { ohneAdresseEinrichten, ohneAdresseGewaehlt } from './verwaltung-ohne-adresse.js';

const kNotizSchluessel = 'verwaltung-meldung';

function mitglieder() {
  return [...document.querySelectorAll('details.mitglied')].map((d) => ({
    id: d.dataset.id,
    name: d.dataset.name,
    email: d.dataset.email,
  }));
}

function wert(form, name) {
  const feld = form.querySelector(`[name="${name}"]:not([type="checkbox"])`);
  return feld ? feld.value : '';
}

function route(form) {
  return new URL(form.action, window.location.href).pathname;
}

// Where a form's answers go: the message line of its member or section.
function meldungsort(form) {
  const mitglied = form.closest('details.mitglied');
  const bereich = form.closest('details.bereich');
  return (mitglied || bereich)?.querySelector('[data-meldung]') ?? document.getElementById('verwaltung-meldung');
}

function melden(ort, texte, art) {
  ort.textContent = '';
  ort.classList.remove('meldung-erfolg', 'meldung-fehler', 'meldung-warnung');
  ort.classList.add(`meldung-${art}`);
  for (const text of [].concat(texte)) {
    const zeile = document.createElement('span');
    zeile.className = 'meldung-zeile';
    zeile.textContent = text;
    ort.append(zeile);
  }
}

function zeigen(ort) {
  for (let d = ort.closest('details'); d; d = d.parentElement?.closest('details')) d.open = true;
  ort.scrollIntoView({ block: 'center' });
  ort.focus({ preventScroll: true });
}

// What each form is about to do, as the page will say it once it is done,
// and how the reloaded page can tell whether it really happened.
function vorhaben(form) {
  const name = wert(form, 'name');
  const titel = wert(form, 'title');
  const termin = wert(form, 'termin');
  switch (route(form)) {
    case '/admin/create-event':
      return { bereich: 'bereich-neu', text: `Treffen „${titel}“ am ${terminText(termin)} angelegt. Alle Mitglieder sind eingetragen und bekommen eine E-Mail.` };
    case '/admin/edit-event':
      return { bereich: 'bereich-treffen', text: `Änderung gespeichert: „${titel}“ am ${terminText(termin)}. Alle Mitglieder mit E-Mail-Adresse bekommen eine E-Mail.` };
    case '/admin/delete-event':
      // The overview then shows another event: the answer goes to the top.
      return { bereich: null, text: `Treffen „${form.dataset.titel ?? ''}“ gelöscht.` };
    case '/admin/add-user': {
      const email = ohneAdresseGewaehlt(form) ? 'Default' : wert(form, 'email');
      return { bereich: 'bereich-hinzufuegen', text: hinzufuegenText(name, email), pruefen: { art: 'da', name, email } };
    }
    case '/admin/edit-user': {
      const id = wert(form, 'user_id');
      const email = ohneAdresseGewaehlt(form) ? 'Default' : wert(form, 'email');
      return { bereich: 'bereich-mitglieder', mitglied: id, text: `Änderungen an ${name} gespeichert.`, pruefen: { art: 'geaendert', id, name, email } };
    }
    case '/admin/delete-user':
      return { bereich: 'bereich-mitglieder', text: `${form.dataset.name ?? ''} gelöscht.`, pruefen: { art: 'weg', id: wert(form, 'user_id') } };
    default:
      return null;
  }
}

// Adding a name or an address that is taken changes that member instead;
// the answer says so rather than announcing a new member.
function hinzufuegenText(name, email) {
  const liste = mitglieder();
  const gleicherName = liste.find((m) => gleich(m.name, name));
  if (gleicherName) return `Kein neues Mitglied: „${gleicherName.name}“ gab es schon; Adresse und Rechte sind unverändert.`;
  const gleicheAdresse = email === 'Default' ? undefined : liste.find((m) => gleich(m.email, email));
  if (gleicheAdresse) return `Kein neues Mitglied: „${gleicheAdresse.name}“ heißt jetzt „${name}“.`;
  return `${name} hinzugefügt.`;
}

function warnungen(form) {
  const ohneAdresse = ohneAdresseGewaehlt(form);
  switch (route(form)) {
    case '/admin/create-event':
      return beimTreffen({ termin: wert(form, 'termin') }, true);
    case '/admin/edit-event':
      return beimTreffen({ termin: wert(form, 'termin') }, false);
    case '/admin/add-user':
      return beimHinzufuegen({ name: wert(form, 'name'), email: wert(form, 'email'), ohneAdresse }, mitglieder());
    case '/admin/edit-user':
      return beimAendern({ id: wert(form, 'user_id'), name: wert(form, 'name'), email: wert(form, 'email'), ohneAdresse }, mitglieder());
    default:
      return [];
  }
}

function formularDaten(form) {
  return new URLSearchParams(new FormData(form));
}

function warnungenZeigen(form, liste) {
  const box = form.querySelector('.warnungen');
  box.textContent = '';
  const titel = document.createElement('p');
  titel.className = 'warnungen-titel';
  titel.textContent = 'Bitte prüf das, bevor du absendest:';
  const ul = document.createElement('ul');
  for (const text of liste) {
    const li = document.createElement('li');
    li.textContent = text;
    ul.append(li);
  }
  const trotzdem = document.createElement('button');
  trotzdem.type = 'button';
  trotzdem.className = 'knopf knopf-leise';
  trotzdem.textContent = 'Trotzdem absenden';
  trotzdem.addEventListener('click', () => {
    form.dataset.bestaetigt = formularDaten(form).toString();
    form.requestSubmit();
  });
  const oder = document.createElement('p');
  oder.className = 'hinweis';
  oder.textContent = 'Oder ändere die Angaben oben und sende das Formular neu ab.';
  box.append(titel, ul, trotzdem, oder);
  box.hidden = false;
  box.setAttribute('tabindex', '-1');
  box.scrollIntoView({ block: 'center' });
  trotzdem.focus();
}

function warnungenWeg(form) {
  const box = form.querySelector('.warnungen');
  if (box) {
    box.hidden = true;
    box.textContent = '';
  }
}

// The error page of member editing is a whole page; only its words are
// taken over, never its markup.
function fehlerTexte(status, typ, text) {
  if (typ.includes('text/html')) {
    const doc = new DOMParser().parseFromString(text, 'text/html');
    const karte = doc.querySelector('.karte-fehler') ?? doc.body;
    const texte = [...karte.querySelectorAll('h1, p')]
      .filter((e) => !e.querySelector('a'))
      .map((e) => e.textContent.trim())
      .filter((t) => t !== '' && t !== 'Meldung beim Versand:');
    if (texte.length > 0) return texte;
  }
  const klar = text.trim();
  if (klar !== '') return [`${klar} (Fehler ${status})`];
  return [`Das hat leider nicht geklappt (Fehler ${status}). Bitte lade die Seite neu und sieh nach, was gespeichert ist.`];
}

async function absenden(form, knopf) {
  const ort = meldungsort(form);
  const plan = vorhaben(form);
  const daten = formularDaten(form);
  const url = new URL(form.action, window.location.href);
  const post = form.method.toLowerCase() === 'post';
  if (!post) url.search = daten.toString();

  // The answer of an earlier action no longer fits once a new one starts.
  ort.textContent = '';
  ort.classList.remove('meldung-erfolg', 'meldung-fehler', 'meldung-warnung');
  const knopfText = knopf?.textContent;
  if (knopf) {
    knopf.disabled = true;
    knopf.textContent = 'Wird gesendet …';
  }
  try {
    const antwort = await fetch(url, {
      method: post ? 'POST' : 'GET',
      headers: post ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {},
      body: post ? daten.toString() : undefined,
      credentials: 'same-origin',
    });
    const ziel = new URL(antwort.url);
    if (ziel.pathname === '/login') {
      if (form.hasAttribute('data-selbst')) {
        window.location.assign(ziel.href);
        return;
      }
      melden(ort, ['Deine Anmeldung ist abgelaufen; nichts wurde geändert. Bitte melde dich neu an (am besten in einem neuen Tab, dann bleiben deine Eingaben hier stehen).'], 'fehler');
      const link = document.createElement('a');
      link.href = '/login';
      link.target = '_blank';
      link.textContent = 'Neu anmelden';
      ort.append(' ', link);
      zeigen(ort);
      return;
    }
    if (antwort.ok && antwort.redirected) {
      sessionStorage.setItem(kNotizSchluessel, JSON.stringify(plan));
      window.location.assign(ziel.href);
      return;
    }
    const text = await antwort.text().catch(() => '');
    const texte = fehlerTexte(antwort.status, antwort.headers.get('Content-Type') ?? '', text);
    if (antwort.status === 422 && route(form) === '/admin/edit-user') {
      texte.push('Die Änderung selbst ist gespeichert; lade die Seite neu, um sie zu sehen.');
    }
    melden(ort, texte, 'fehler');
    zeigen(ort);
  } catch {
    melden(ort, ['Der Server ist gerade nicht erreichbar; vermutlich wurde nichts geändert. Bitte prüf die Verbindung und versuch es noch einmal.'], 'fehler');
    zeigen(ort);
  } finally {
    if (knopf) {
      knopf.disabled = false;
      knopf.textContent = knopfText;
    }
  }
}

document.addEventListener('submit', (ev) => {
  const form = ev.target;
  // A deletion whose question was not confirmed has been stopped already.
  if (ev.defaultPrevented || !(form instanceof HTMLFormElement)) return;
  if (!vorhaben(form)) return;
  ev.preventDefault();
  // A second Enter while the first request is on its way sends nothing.
  if (form.dataset.unterwegs) return;

  const bestaetigt = form.dataset.bestaetigt === formularDaten(form).toString();
  delete form.dataset.bestaetigt;
  const liste = bestaetigt ? [] : warnungen(form);
  if (liste.length > 0) {
    warnungenZeigen(form, liste);
    return;
  }
  warnungenWeg(form);
  form.dataset.unterwegs = '1';
  absenden(form, ev.submitter ?? form.querySelector('button[type="submit"]')).finally(() => {
    delete form.dataset.unterwegs;
  });
});

// Whether the reloaded page shows what was asked for; an action the server
// answered with its redirect may still have changed nothing (a refused
// change of a member is only written to its log).
function geschehen(pruefen) {
  const liste = mitglieder();
  switch (pruefen?.art) {
    case 'da':
      return liste.some((m) => gleich(m.name, pruefen.name));
    case 'geaendert': {
      const m = liste.find((x) => x.id === pruefen.id);
      return !!m && m.name === pruefen.name && m.email === pruefen.email;
    }
    case 'weg':
      return !liste.some((m) => m.id === pruefen.id);
    default:
      return true;
  }
}

function notizZeigen() {
  let plan = null;
  try {
    plan = JSON.parse(sessionStorage.getItem(kNotizSchluessel) ?? 'null');
  } catch {
    plan = null;
  }
  sessionStorage.removeItem(kNotizSchluessel);
  if (!plan) return;

  const mitglied = plan.mitglied ? document.getElementById(`mitglied-${plan.mitglied}`) : null;
  const bereich = plan.bereich ? document.getElementById(plan.bereich) : null;
  const ort = (mitglied ?? bereich)?.querySelector('[data-meldung]') ?? document.getElementById('verwaltung-meldung');
  if (geschehen(plan.pruefen)) {
    melden(ort, [plan.text], 'erfolg');
  } else if (plan.pruefen.art === 'geaendert') {
    melden(ort, ['Die Änderung wurde nicht gespeichert: Name oder Adresse gehört schon einem anderen Mitglied, oder die Datenbank hat sie abgelehnt.'], 'fehler');
  } else if (plan.pruefen.art === 'da') {
    melden(ort, [`„${plan.pruefen.name}“ steht nicht in der Mitgliederliste. Bitte sieh nach, ob ein anderes Mitglied geändert wurde.`], 'fehler');
  } else {
    melden(ort, ['Das Mitglied steht noch in der Liste: Die Löschung hat nicht geklappt.'], 'fehler');
  }
  zeigen(ort);
}

// A warning speaks of the values it saw; once they change it is stale.
document.addEventListener('input', (ev) => {
  const form = ev.target.form;
  if (form) warnungenWeg(form);
});
document.addEventListener('change', (ev) => {
  const form = ev.target.form;
  if (form) warnungenWeg(form);
});

ohneAdresseEinrichten(document);
notizZeigen();
