// The two steps of the sign-in page. Step one asks the server for a code and
// shows its field messages under the fields; step two sends the code in the
// background, so that a wrong or expired code is answered inside the code
// step and a new code can be requested from there. Without this script the
// forms are plain posts to the same routes.
'use strict';

(function () {
  var adresse = document.getElementById('schritt-adresse');
  var codeForm = document.getElementById('schritt-code');
  if (!adresse || !codeForm) return;

  var felder = ['name', 'email'];
  var meldung = document.getElementById('adresse-meldung');
  var absenden = adresse.querySelector('button[type="submit"]');
  var absendenText = absenden.textContent;
  var code = document.getElementById('code');
  var codeFehler = document.getElementById('code-fehler');
  var codeMeldung = document.getElementById('code-meldung');
  var anmelden = codeForm.querySelector('button[type="submit"]');
  var anmeldenText = anmelden.textContent;
  var neuerCode = document.getElementById('code-neu');
  var neuerCodeText = neuerCode.textContent;

  function feld(name) { return document.getElementById(name); }
  function fehlerfeld(name) { return document.getElementById(name + '-fehler'); }

  // The server joins the messages of one field without a separator; each
  // begins with its mark, so the mark is where one message ends.
  function einzelneMeldungen(text) {
    return String(text).split(/(?=❌)/).map(function (t) { return t.trim(); })
      .filter(function (t) { return t !== ''; });
  }

  function meldungenZeigen(ziel, texte) {
    ziel.textContent = '';
    texte.forEach(function (text) {
      var p = document.createElement('p');
      p.textContent = text;
      ziel.appendChild(p);
    });
  }

  function fehlerLeeren() {
    felder.forEach(function (name) {
      fehlerfeld(name).textContent = '';
      feld(name).removeAttribute('aria-invalid');
    });
    meldung.textContent = '';
    meldung.classList.remove('meldung-fehler');
  }

  function allgemeinerFehler(text) {
    meldung.textContent = text;
    meldung.classList.add('meldung-fehler');
  }

  function fehlerZeigen(errors) {
    var erstes = null;
    felder.forEach(function (name) {
      if (!Object.prototype.hasOwnProperty.call(errors, name)) return;
      meldungenZeigen(fehlerfeld(name), einzelneMeldungen(errors[name]));
      feld(name).setAttribute('aria-invalid', 'true');
      if (!erstes) erstes = feld(name);
    });
    Object.keys(errors).forEach(function (name) {
      if (felder.indexOf(name) < 0) allgemeinerFehler(String(errors[name]));
    });
    if (erstes) erstes.focus();
  }

  // Reads a reply as the server's field messages (JSON) or as its plain
  // text; either may be missing.
  function antwortLesen(antwort) {
    return antwort.text().catch(function () { return ''; }).then(function (text) {
      var daten = null;
      try { daten = JSON.parse(text); } catch (e) { daten = null; }
      var errors = daten && daten.errors && typeof daten.errors === 'object' ? daten.errors : {};
      return { status: antwort.status, errors: errors, text: daten ? '' : text.trim() };
    });
  }

  // Why a reply without field messages failed, in words a member can act on.
  function ohneFeldmeldung(ergebnis) {
    if (ergebnis.text) return ergebnis.text;
    return 'Das hat leider nicht geklappt (Fehler ' + ergebnis.status +
      '). Bitte versuch es gleich noch einmal.';
  }

  var nichtErreichbar = 'Der Server ist gerade nicht erreichbar. Bitte prüf deine Verbindung und versuch es noch einmal.';

  function codeAnfordern(name, email) {
    var body = new URLSearchParams();
    body.append('name', name);
    body.append('email', email);
    return fetch('/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
      credentials: 'same-origin'
    }).then(antwortLesen);
  }

  function ohneMail(email) { return email === adresse.getAttribute('data-dummy'); }

  function codeFehlerLeeren() {
    codeFehler.textContent = '';
    code.removeAttribute('aria-invalid');
  }

  function codeFehlerZeigen(text) {
    meldungenZeigen(codeFehler, einzelneMeldungen(text));
    code.setAttribute('aria-invalid', 'true');
    code.focus();
    code.select();
  }

  function zumCode(name, email) {
    document.getElementById('code-name').value = name;
    document.getElementById('code-email').value = email;
    document.getElementById('code-adresse').textContent = email;
    document.getElementById('code-gesendet').hidden = ohneMail(email);
    document.getElementById('code-ohne-mail').hidden = !ohneMail(email);
    codeFehlerLeeren();
    codeMeldung.textContent = '';
    adresse.hidden = true;
    codeForm.hidden = false;
    code.value = '';
    code.focus();
  }

  adresse.addEventListener('submit', function (ev) {
    ev.preventDefault();
    fehlerLeeren();
    var name = feld('name').value;
    var email = feld('email').value;

    absenden.disabled = true;
    absenden.textContent = 'Code wird verschickt …';
    codeAnfordern(name, email).then(function (ergebnis) {
      if (ergebnis.status === 200) {
        zumCode(name, email);
      } else if (Object.keys(ergebnis.errors).length > 0) {
        fehlerZeigen(ergebnis.errors);
      } else {
        allgemeinerFehler(ohneFeldmeldung(ergebnis));
      }
    }).catch(function () {
      allgemeinerFehler(nichtErreichbar);
    }).then(function () {
      absenden.disabled = false;
      absenden.textContent = absendenText;
    });
  });

  // The code goes to the server in the background; only a redirect means
  // success (it carries the session cookie), so it is not followed here but
  // by the page itself.
  codeForm.addEventListener('submit', function (ev) {
    ev.preventDefault();
    codeFehlerLeeren();
    codeMeldung.textContent = '';
    anmelden.disabled = true;
    anmelden.textContent = 'Code wird geprüft …';
    fetch('/verify', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(new FormData(codeForm)).toString(),
      credentials: 'same-origin',
      redirect: 'manual'
    }).then(function (antwort) {
      if (antwort.type === 'opaqueredirect') {
        window.location.assign('/');
        return null;
      }
      return antwortLesen(antwort).then(function (ergebnis) {
        codeFehlerZeigen(ohneFeldmeldung(ergebnis));
      });
    }).catch(function () {
      codeFehlerZeigen(nichtErreichbar);
    }).then(function () {
      anmelden.disabled = false;
      anmelden.textContent = anmeldenText;
    });
  });

  // Sends step one again with the same name and address and stays in the
  // code step; the earlier code stops working once the new one is stored.
  neuerCode.addEventListener('click', function () {
    var name = document.getElementById('code-name').value;
    var email = document.getElementById('code-email').value;
    codeFehlerLeeren();
    codeMeldung.textContent = '';
    neuerCode.disabled = true;
    neuerCode.textContent = 'Neuer Code wird angefordert …';
    codeAnfordern(name, email).then(function (ergebnis) {
      if (ergebnis.status === 200) {
        code.value = '';
        codeMeldung.textContent = ohneMail(email)
          ? 'Du kannst dich jetzt mit dem Code von heute anmelden.'
          : 'Ein neuer Code ist unterwegs an ' + email + '. Nur der neueste Code gilt.';
        code.focus();
        return;
      }
      var texte = [];
      Object.keys(ergebnis.errors).forEach(function (name) {
        texte = texte.concat(einzelneMeldungen(ergebnis.errors[name]));
      });
      codeFehlerZeigen(texte.length > 0 ? texte.join(' ') : ohneFeldmeldung(ergebnis));
    }).catch(function () {
      codeFehlerZeigen(nichtErreichbar);
    }).then(function () {
      neuerCode.disabled = false;
      neuerCode.textContent = neuerCodeText;
    });
  });

  document.getElementById('code-zurueck').addEventListener('click', function () {
    codeForm.hidden = true;
    adresse.hidden = false;
    feld('name').focus();
  });
})();
