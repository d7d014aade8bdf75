// What an administrator should know before a form is sent: the cases in
// which the server would do something else than the form suggests, or store
// something that cannot work. Each warning is a sentence; the administrator
// may go ahead all the same.

// The login refuses names of fewer than three bytes (UTF-8).
const kKuerzesterName = 3;

// Names and addresses count as equal the way the database compares them:
// letter case and trailing blanks do not matter.
export function gleich(a, b) {
  return String(a).replace(/ +$/, '').toLowerCase() === String(b).replace(/ +$/, '').toLowerCase();
}

export function nameZuKurz(name) {
  return new TextEncoder().encode(name).length < kKuerzesterName;
}

// One plain address as a member would type it at the login: a local part
// and a domain without blanks, brackets or a second @. The login's own check
// follows the full mail syntax; anything beyond this plain form is still
// worth a second look, because the member has to type it exactly so.
export function adresseSchlicht(email) {
  const teile = /^([^\s@<>()[\]\\,;:"]+)@([^\s@<>()[\]\\,;:"]+)$/.exec(email);
  if (!teile) return false;
  const punkteRichtig = (t) => !t.startsWith('.') && !t.endsWith('.') && !t.includes('..');
  return punkteRichtig(teile[1]) && punkteRichtig(teile[2]);
}

function mitAdresse(m) {
  return m.email === '' ? 'ohne Adresse' : m.email === 'Default' ? 'ohne eigene E-Mail-Adresse' : m.email;
}

function adressWarnungen(email, ohneAdresse) {
  if (ohneAdresse) return [];
  if (email === '') {
    return ['Ohne E-Mail-Adresse kann sich das Mitglied nie anmelden. Hat es keine eigene, setz den Haken bei „hat keine eigene E-Mail-Adresse“.'];
  }
  if (!adresseSchlicht(email)) {
    return [`„${email}“ ist keine vollständige E-Mail-Adresse (etwa name@beispiel.de). Mit ihr kann sich das Mitglied nicht anmelden, und Mails an sie kommen nicht an.`];
  }
  return [];
}

function namensWarnung(name) {
  return nameZuKurz(name)
    ? [`Der Name „${name}“ ist kürzer als ${kKuerzesterName} Zeichen. So kurze Namen nimmt die Anmeldung nicht an: Das Mitglied könnte sich nie anmelden.`]
    : [];
}

// Adding: the server stores the new row or, when the name or the address is
// already taken, changes that member instead.
export function beimHinzufuegen({ name, email, ohneAdresse }, mitglieder) {
  const warnungen = namensWarnung(name).concat(adressWarnungen(email, ohneAdresse));
  const gleicherName = mitglieder.find((m) => gleich(m.name, name));
  const gesendet = ohneAdresse ? 'Default' : email;
  const gleicheAdresse = gesendet === 'Default' ? undefined : mitglieder.find((m) => gleich(m.email, gesendet));
  if (gleicherName) {
    let satz = `„${gleicherName.name}“ (${mitAdresse(gleicherName)}) gibt es schon. Es wird kein neues Mitglied angelegt: „${gleicherName.name}“ behält Adresse und Rechte, nur der Anmeldecode wird erneuert.`;
    if (gesendet !== '' && gesendet !== 'Default' && !gleich(gesendet, gleicherName.email)) {
      satz += ` Die Mail über die Neuanlage geht trotzdem an ${gesendet}.`;
    }
    warnungen.push(satz);
  }
  if (gleicheAdresse && gleicheAdresse !== gleicherName) {
    warnungen.push(`Die Adresse ${gesendet === '' ? '(leer)' : gesendet} gehört schon „${gleicheAdresse.name}“. Es wird kein neues Mitglied angelegt: „${gleicheAdresse.name}“ heißt danach „${name}“.`);
  }
  return warnungen;
}

// Editing: a name or an address of another member makes the database refuse
// the change, while the member still gets the mail about it.
export function beimAendern({ id, name, email, ohneAdresse }, mitglieder) {
  const warnungen = namensWarnung(name).concat(adressWarnungen(email, ohneAdresse));
  const andere = mitglieder.filter((m) => m.id !== id);
  const gleicherName = andere.find((m) => gleich(m.name, name));
  if (gleicherName) {
    warnungen.push(`Den Namen „${gleicherName.name}“ hat schon ein anderes Mitglied (${mitAdresse(gleicherName)}). Zwei Mitglieder können nicht gleich heißen: Die Änderung wird nicht gespeichert.`);
  }
  const gesendet = ohneAdresse ? 'Default' : email;
  const gleicheAdresse = gesendet === 'Default' ? undefined : andere.find((m) => gleich(m.email, gesendet));
  if (gleicheAdresse) {
    warnungen.push(`Die Adresse ${gesendet === '' ? '(leer)' : gesendet} gehört schon „${gleicheAdresse.name}“. Eine Adresse kann nur ein Mitglied haben: Die Änderung wird nicht gespeichert.`);
  }
  return warnungen;
}

// The date field's value (YYYY-MM-DDTHH:MM) in the browser's local time.
export function terminVorbei(termin, jetzt = new Date()) {
  const t = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(termin);
  if (!t) return false;
  const wann = new Date(+t[1], +t[2] - 1, +t[3], +t[4], +t[5]);
  return wann.getTime() < jetzt.getTime();
}

export function terminText(termin) {
  const t = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(termin);
  return t ? `${t[3]}.${t[2]}.${t[1]} ${t[4]}:${t[5]} Uhr` : termin;
}

export function beimTreffen({ termin }, neu) {
  if (!terminVorbei(termin)) return [];
  return [`Der Termin ${terminText(termin)} liegt in der Vergangenheit. Vergangene Treffen stehen nicht bei den kommenden Treffen${neu ? ', die Mitglieder bekommen aber trotzdem eine E-Mail' : ''}.`];
}
