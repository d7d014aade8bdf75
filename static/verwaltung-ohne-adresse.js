// Members without an address of their own: a box in the add and edit forms.
// Ticked, the form sends "Default" (the box comes before the address field
// and the server takes the first value, so this holds without script too),
// the address field is set aside, and the administrator box is cleared and
// locked: such a member signs in with the shared address and the day's date,
// so anybody who knows the name could sign in as them.

export function ohneAdresseGewaehlt(form) {
  const box = form.querySelector('[data-ohne-adresse]');
  return !!box && box.checked;
}

function heute() {
  const d = new Date();
  const zwei = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${zwei(d.getMonth() + 1)}${zwei(d.getDate())}`;
}

function einrichten(form) {
  const box = form.querySelector('[data-ohne-adresse]');
  const adresse = form.querySelector('[data-adresse]');
  const admin = form.querySelector('[data-admin]');
  const grund = form.querySelector('[data-admin-grund]');
  const hinweis = form.querySelector('[data-ohne-hinweis]');
  const dummy = box.dataset.dummy ?? '';
  for (const span of form.querySelectorAll('[data-heute]')) span.textContent = `, heute also ${heute()}`;

  function anpassen() {
    const ohne = box.checked;
    adresse.disabled = ohne;
    hinweis.hidden = !ohne;
    if (admin) {
      if (ohne) admin.checked = false;
      admin.disabled = ohne;
    }
    if (grund) grund.hidden = !ohne;
  }

  // The shared address (or the stored word for it) typed into the field
  // means the same as the box.
  adresse.addEventListener('change', () => {
    const getippt = adresse.value.trim().toLowerCase();
    if (getippt === '' || (getippt !== dummy.toLowerCase() && getippt !== 'default')) return;
    adresse.value = '';
    box.checked = true;
    anpassen();
    box.focus();
  });
  box.addEventListener('change', () => {
    anpassen();
    if (!box.checked) adresse.focus();
  });
  anpassen();
}

export function ohneAdresseEinrichten(wurzel) {
  for (const box of wurzel.querySelectorAll('form [data-ohne-adresse]')) einrichten(box.form);
}
