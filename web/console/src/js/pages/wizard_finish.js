// The wizard's last step: the administrator's console account, then the finish that creates
// the domain and starts its backup schedule.
import { wizardFinish } from '../api.js';
import { Button } from '../components/button.js';
import { TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { html, useEffect, useRef, useState } from '../lib/html.js';

const PASSWORD_HELP = 'At least 8 characters, with at least one letter and one digit.';

const fieldOfCode = { 5028: 'fullName', 5029: 'password', 5030: 'email', 5031: 'password' };

function problems(v) {
  const found = {};
  if (v.fullName.trim() === '') found.fullName = 'Enter the name of the person who will sign in.';
  if (!/^[^@\s]+@[^@\s]+$/.test(v.email.trim())) found.email = 'Enter the e-mail address to sign in with, e.g. it@example.com.';
  if (v.password.length < 8 || !/[A-Za-z]/.test(v.password) || !/[0-9]/.test(v.password)) {
    found.password = 'Choose a longer password: 8 characters or more, with a letter and a digit among them.';
  }
  if (v.again !== v.password) found.again = 'Type the same password again.';
  return found;
}

// adding: the account is a domain administrator of the new domain, not the system's first
// administrator; onDone() once the domain exists.
export function FinishStep({ domain, adding, onDone }) {
  const [values, setValues] = useState({ fullName: '', email: '', password: '', again: '', company: '' });
  const [errors, setErrors] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const form = useRef(null);
  const set = name => value => setValues(v => ({ ...v, [name]: value }));

  useEffect(() => {
    const first = form.current && form.current.querySelector('input');
    if (first) first.focus();
  }, []);

  useEffect(() => {
    const invalid = form.current && form.current.querySelector('[aria-invalid="true"]');
    if (invalid) invalid.focus();
  }, [errors]);

  const submit = async event => {
    event.preventDefault();
    if (busy) return;
    const found = problems(values);
    setErrors(found);
    setMessage('');
    if (Object.keys(found).length > 0) return;
    setBusy(true);
    try {
      await wizardFinish({
        fullName: values.fullName.trim(),
        email: values.email.trim(),
        password: values.password,
        company: values.company.trim(),
      });
      onDone();
    } catch (error) {
      const field = fieldOfCode[error.code];
      if (field) setErrors({ [field]: error.message });
      else setMessage(`${error.message} Correct what it names and finish again; what was done so far is kept.`);
      setBusy(false);
    }
  };

  return html`<form class="wizard-form" onSubmit=${submit} novalidate ref=${form}>
    <div>
      <h2>${adding ? 'Domain administrator' : 'System administrator'}</h2>
      <p class="lead">${
        adding
          ? `This account signs in to the console to manage ${domain}.`
          : `This account signs in to the console and manages the server and ${domain}.`
      }</p>
    </div>
    <${FormMessage} text=${message} />
    <div class="form-row">
      <${TextField} label="Full name" value=${values.fullName} onValue=${set('fullName')} error=${errors.fullName} autocomplete="name" />
      <${TextField} label="Company" optional=${true} value=${values.company} onValue=${set('company')} autocomplete="organization" />
    </div>
    <${TextField} label="Sign-in e-mail" type="email" value=${values.email} onValue=${set('email')} error=${errors.email}
      autocomplete="username" autocapitalize="off" spellcheck=${false} />
    <div class="form-row">
      <${TextField} label="Password" type="password" value=${values.password} onValue=${set('password')} error=${errors.password}
        help=${PASSWORD_HELP} autocomplete="new-password" />
      <${TextField} label="Password again" type="password" value=${values.again} onValue=${set('again')} error=${errors.again}
        autocomplete="new-password" />
    </div>
    <div class="wizard-actions">
      <span class="wizard-progress" role="status">${busy ? `Creating ${domain}: saving its settings, users and key…` : ''}</span>
      <${Button} type="submit" kind="primary" busy=${busy}>Finish set-up<//>
    </div>
  </form>`;
}
