// The two steps of the sign-in page. Step one asks the server for a code and
// shows its field messages beside the fields; step two submits normally, so
// the server's redirect and session cookie take effect.
'use strict';

(function () {
  var adresse = document.getElementById('schritt-adresse');
  var codeForm = document.getElementById('schritt-code');
  if (!adresse || !codeForm) return;

  var felder = ['name', 'email'];
  var meldung = document.getElementById('adresse-meldung');
  var absenden = adresse.querySelector('button[type="submit"]');
  var absendenText = absenden.textContent;

  function feld(name) { return document.getElementById(name); }
  function fehlerfeld(name) { return document.getElementById(name + '-fehler'); }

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
      fehlerfeld(name).textContent = String(errors[name]);
      feld(name).setAttribute('aria-invalid', 'true');
      if (!erstes) erstes = feld(name);
    });
    Object.keys(errors).forEach(function (name) {
      if (felder.indexOf(name) < 0) allgemeinerFehler(String(errors[name]));
    });
    if (erstes) erstes.focus();
  }

  function zumCode(name, email) {
    document.getElementById('code-name').value = name;
    document.getElementById('code-email').value = email;
    document.getElementById('code-adresse').textContent = email;
    var ohneMail = email === adresse.getAttribute('data-dummy');
    document.getElementById('code-gesendet').hidden = ohneMail;
    document.getElementById('code-ohne-mail').hidden = !ohneMail;
    adresse.hidden = true;
    codeForm.hidden = false;
    var code = document.getElementById('code');
    code.value = '';
    code.focus();
  }

  adresse.addEventListener('submit', function (ev) {
    ev.preventDefault();
    fehlerLeeren();
    var name = feld('name').value;
    var email = feld('email').value;
    var body = new URLSearchParams();
    body.append('name', name);
    body.append('email', email);

    absenden.disabled = true;
    absenden.textContent = 'Code wird verschickt …';
    fetch('/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
      credentials: 'same-origin'
    }).then(function (antwort) {
      return antwort.json().catch(function () { return null; }).then(function (daten) {
        if (antwort.status === 200) {
          zumCode(name, email);
          return;
        }
        var errors = daten && daten.errors ? daten.errors : {};
        if (Object.keys(errors).length > 0) {
          fehlerZeigen(errors);
        } else {
          allgemeinerFehler('Das hat leider nicht geklappt (Fehler ' + antwort.status +
            '). Bitte versuch es gleich noch einmal.');
        }
      });
    }).catch(function () {
      allgemeinerFehler('Der Server ist gerade nicht erreichbar. Bitte prüf deine Verbindung und versuch es noch einmal.');
    }).then(function () {
      absenden.disabled = false;
      absenden.textContent = absendenText;
    });
  });

  document.getElementById('code-zurueck').addEventListener('click', function () {
    codeForm.hidden = true;
    adresse.hidden = false;
    feld('name').focus();
  });
})();
