// Forms that delete something carry their question in data-frage; nothing is
// sent unless the question is confirmed.
'use strict';

document.addEventListener('submit', function (ev) {
  var form = ev.target;
  if (!(form instanceof HTMLFormElement)) return;
  var frage = form.getAttribute('data-frage');
  if (frage && !window.confirm(frage)) ev.preventDefault();
});
