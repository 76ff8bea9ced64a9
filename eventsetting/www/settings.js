// The e-mail notification settings page: loads the settings from
// eventsetting (GET), lets a person change them and applies them (POST).
// The password never reaches the page: the handler sends a placeholder,
// and the placeholder sent back means "unchanged".
'use strict';

const api = '/webapi/eventsetting.cgi';
const form = document.getElementById('settings');
const status = document.getElementById('status');

// The page's texts for the handler's form errors.
const formErrors = {
  error_smtp_server: 'The SMTP server name must not contain line breaks or other control characters.',
  error_smtp_port: 'The port must be a number from 1 to 65535.',
  error_email: 'Each e-mail address must be one plain address, such as name@example.com, without spaces, "<", ">" or line breaks.',
  error_user_name: 'The user name must not contain line breaks or other control characters.',
  error_password: 'The SMTP server, port or user name changed: type the password again.',
  error_system: 'The system could not apply the settings.',
};

function show(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

function field(id) { return document.getElementById(id); }

function updateEnabled() {
  const custom = field('opt_custom').checked;
  field('custom').disabled = !custom;
  for (const id of ['user', 'pswd', 'confirm_pswd']) field(id).disabled = !field('auth').checked;
}

function fill(data) {
  for (const id of ['smtp', 'pri_email', 'sec_email', 'user', 'pswd', 'confirm_pswd']) field(id).value = data[id] ?? '';
  field('port').value = data.port ?? 25;
  for (const id of ['ssl', 'auth', 'test_mail']) field(id).checked = !!data[id];
  const opt = form.querySelector(`input[name=mail_opt][value="${data.mail_opt}"]`);
  for (const radio of form.querySelectorAll('input[name=mail_opt]')) radio.checked = radio === opt;
  field('opt_system').disabled = !data.hasSysMail && data.mail_opt !== 1;
  field('no_sys_mail').hidden = !!data.hasSysMail;
  updateEnabled();
}

// The message of a refused or failed request.
function errorText(reply, httpStatus) {
  const error = reply && reply.error;
  if (error && error.key && formErrors[error.key]) return formErrors[error.key];
  if (error && error.message) return error.message + ` (HTTP ${httpStatus})`;
  return `The request failed (HTTP ${httpStatus}).`;
}

async function call(options) {
  const response = await fetch(location.origin + api, { credentials: 'same-origin', cache: 'no-store', ...options });
  let reply = null;
  try { reply = await response.json(); } catch (e) { reply = null; }
  if (!response.ok || !reply || reply.success !== true) throw new Error(errorText(reply, response.status));
  return reply.data;
}

async function load(message) {
  show('loading', 'Loading the settings...');
  try {
    fill(await call({ method: 'GET' }));
    show(message ? 'saved' : 'loaded', message || 'Settings loaded.');
  } catch (e) {
    show('error', 'Cannot load the settings: ' + e.message);
  }
}

async function apply(event) {
  event.preventDefault();
  if (field('auth').checked && field('pswd').value !== field('confirm_pswd').value) {
    show('error', 'The passwords do not match.');
    return;
  }
  const opt = form.querySelector('input[name=mail_opt]:checked');
  const body = new URLSearchParams();
  body.set('mail_opt', opt ? opt.value : '0');
  if (opt && opt.value === '2') {
    for (const id of ['smtp', 'port', 'pri_email', 'sec_email']) body.set(id, field(id).value);
    for (const id of ['auth', 'ssl', 'test_mail']) if (field(id).checked) body.set(id, 'on');
    if (field('auth').checked) {
      body.set('user', field('user').value);
      body.set('pswd', field('pswd').value);
    }
  }
  show('saving', 'Saving...');
  try {
    await call({ method: 'POST', body });
    await load(field('test_mail').checked && opt && opt.value === '2'
      ? 'Settings saved; a test mail was requested.' : 'Settings saved.');
  } catch (e) {
    show('error', 'The settings were not saved: ' + e.message);
  }
}

form.addEventListener('submit', apply);
field('reload').addEventListener('click', () => load());
for (const input of form.querySelectorAll('input[name=mail_opt], #auth')) input.addEventListener('change', updateEnabled);
load();
