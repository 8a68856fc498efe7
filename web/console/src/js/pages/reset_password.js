// The page a reset link opens: the key comes from the link (?key=), the new password is typed
// twice, and the answer says whether the person can now sign in.
import { resetPassword } from '../api.js';
import { Button } from '../components/button.js';
import { TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { html, render, useEffect, useRef, useState } from '../lib/html.js';
import { PASSWORD_HELP, passwordProblem } from '../lib/password_rule.js';

// The server's terse refusals of a key, in words that say what to do.
const keyRefusals = {
  'Invalid key.':
    'This reset link is no longer valid: it has been used already or is more than two hours old. Ask for a new link on the sign-in page.',
  'Invalid authorization key.': 'This reset link is not complete. Ask for a new link on the sign-in page.',
};

function MissingKey() {
  return html`<div class="card-body">
    <div><h1>Choose a new password</h1></div>
    <${FormMessage} text="This link is not complete: it lacks its reset key. Open the link from the e-mail again, or ask for a new link on the sign-in page." />
    <a class="button primary block" href="/login.html">Go to sign-in</a>
  </div>`;
}

function Done() {
  const link = useRef(null);
  useEffect(() => {
    if (link.current) link.current.focus();
  }, []);
  return html`<div class="card-body">
    <div><h1>Password changed</h1></div>
    <${FormMessage} kind="success" text="Your password has been changed. Sign in with your new password." />
    <a class="button primary block" href="/login.html" ref=${link}>Go to sign-in</a>
  </div>`;
}

function ResetForm({ resetKey, onDone }) {
  const [password, setPassword] = useState('');
  const [again, setAgain] = useState('');
  const [errors, setErrors] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const first = useRef(null);
  const second = useRef(null);

  useEffect(() => {
    if (first.current) first.current.focus();
  }, []);

  const submit = async event => {
    event.preventDefault();
    if (busy) return;
    const found = {};
    if (password === '') found.password = 'Enter a new password.';
    else if (passwordProblem(password)) found.password = passwordProblem(password);
    else if (again !== password) found.again = 'Type the same password again.';
    setErrors(found);
    setMessage('');
    if (found.password) return first.current.focus();
    if (found.again) return second.current.focus();
    setBusy(true);
    try {
      await resetPassword(resetKey, password);
      onDone();
    } catch (error) {
      setMessage(keyRefusals[error.message] || error.message);
      setBusy(false);
    }
  };

  return html`<form class="card-body" onSubmit=${submit} novalidate>
    <div>
      <h1>Choose a new password</h1>
      <p class="lead">for your console account</p>
    </div>
    <${FormMessage} text=${message} />
    <${TextField} label="New password" type="password" value=${password} onValue=${setPassword} error=${errors.password}
      help=${PASSWORD_HELP} inputRef=${first} autocomplete="new-password" />
    <${TextField} label="New password again" type="password" value=${again} onValue=${setAgain} error=${errors.again}
      inputRef=${second} autocomplete="new-password" />
    <${Button} type="submit" kind="primary" block=${true} busy=${busy}>Set new password<//>
  </form>`;
}

function ResetPage() {
  const resetKey = new URLSearchParams(window.location.search).get('key') || '';
  const [done, setDone] = useState(false);
  if (resetKey === '') return html`<${MissingKey} />`;
  if (done) return html`<${Done} />`;
  return html`<${ResetForm} resetKey=${resetKey} onDone=${() => setDone(true)} />`;
}

export function start() {
  const root = document.getElementById('auth-root');
  root.textContent = '';
  root.removeAttribute('aria-busy');
  root.removeAttribute('aria-label');
  render(html`<${ResetPage} />`, root);
}
