// The sign-in page: e-mail and password, the captcha once a sign-in was refused (with a new
// image on demand), and the request for a password-reset link.
import { captchaUrl, formKey, login, pageInfo, retrievePassword } from '../api.js';
import { Button } from '../components/button.js';
import { TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { html, render, useEffect, useRef, useState } from '../lib/html.js';

const AFTER_SIGN_IN = '/overview.html';

function Loading() {
  return html`<div class="card-body" aria-busy="true">
    <div><h1>Sign in</h1><p class="lead">to the backup and restore console</p></div>
    <span class="skeleton w-30"></span><span class="skeleton"></span>
    <span class="skeleton w-30"></span><span class="skeleton"></span>
  </div>`;
}

function Unreachable({ text, onRetry }) {
  return html`<div class="card-body">
    <div><h1>Sign in</h1></div>
    <${FormMessage} text=${text} />
    <${Button} kind="primary" block=${true} icon="refresh" onClick=${onRetry}>Try again<//>
  </div>`;
}

function Captcha({ src, value, onValue, error, onNewImage, inputRef }) {
  return html`<div class="field-group">
    <div class="captcha-row">
      <img class="captcha-image" src=${src} width="150" height="50" alt="Security check: characters to type in the field below" />
      <${Button} small=${true} icon="refresh" onClick=${onNewImage}>New image<//>
    </div>
    <${TextField} label="Characters in the image" value=${value} onValue=${onValue} error=${error} inputRef=${inputRef}
      autocomplete="off" autocapitalize="off" spellcheck=${false} />
  </div>`;
}

function SignIn({ showCaptcha, onRefused, signedOut, onForgot }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [captchaSrc, setCaptchaSrc] = useState(() => (showCaptcha ? captchaUrl() : ''));
  const [farewell, setFarewell] = useState(signedOut);
  const [errors, setErrors] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const emailRef = useRef(null);
  const passwordRef = useRef(null);
  const codeRef = useRef(null);

  useEffect(() => {
    if (emailRef.current) emailRef.current.focus();
  }, []);

  const submit = async event => {
    event.preventDefault();
    if (busy) return;
    const found = {};
    if (email.trim() === '') found.email = 'Enter the e-mail address of your account.';
    if (password === '') found.password = 'Enter your password.';
    if (showCaptcha && code.trim() === '') found.code = 'Type the characters shown in the image.';
    setErrors(found);
    setMessage('');
    setFarewell(false);
    if (found.email) return emailRef.current.focus();
    if (found.password) return passwordRef.current.focus();
    if (found.code) return codeRef.current.focus();
    setBusy(true);
    try {
      await login(email.trim(), password, showCaptcha ? code.trim() : undefined);
      window.location.assign(AFTER_SIGN_IN);
    } catch (error) {
      // A refused sign-in spends the code and asks for the captcha from now on.
      setMessage(error.message);
      onRefused();
      setCaptchaSrc(captchaUrl());
      setCode('');
      setPassword('');
      setBusy(false);
      if (passwordRef.current) passwordRef.current.focus();
    }
  };

  const newImage = () => {
    setCaptchaSrc(captchaUrl());
    setCode('');
  };

  return html`<form class="card-body" onSubmit=${submit} novalidate>
    <div>
      <h1>Sign in</h1>
      <p class="lead">to the backup and restore console</p>
    </div>
    ${farewell ? html`<${FormMessage} kind="info" text="You have signed out." />` : null}
    <${FormMessage} text=${message} />
    <${TextField} label="E-mail address" type="email" value=${email} onValue=${setEmail} error=${errors.email}
      inputRef=${emailRef} autocomplete="username" autocapitalize="off" spellcheck=${false} />
    <${TextField} label="Password" type="password" value=${password} onValue=${setPassword} error=${errors.password}
      inputRef=${passwordRef} autocomplete="current-password" />
    ${
      showCaptcha
        ? html`<${Captcha} src=${captchaSrc} value=${code} onValue=${setCode} error=${errors.code} onNewImage=${newImage}
          inputRef=${codeRef} />`
        : null
    }
    <${Button} type="submit" kind="primary" block=${true} busy=${busy}>Sign in<//>
    <div class="auth-links">
      <button type="button" class="link-button" onClick=${() => onForgot(email)}>Forgot password?</button>
    </div>
  </form>`;
}

function Recover({ initialEmail, onBack }) {
  const [email, setEmail] = useState(initialEmail);
  const [error, setError] = useState('');
  const [message, setMessage] = useState({ kind: 'error', text: '' });
  const [busy, setBusy] = useState(false);
  const emailRef = useRef(null);

  useEffect(() => {
    if (emailRef.current) emailRef.current.focus();
  }, []);

  const submit = async event => {
    event.preventDefault();
    if (busy) return;
    const address = email.trim();
    setError(address === '' ? 'Enter the e-mail address of your account.' : '');
    setMessage({ kind: 'error', text: '' });
    if (address === '') return emailRef.current.focus();
    setBusy(true);
    try {
      const answer = await retrievePassword(address);
      setMessage({ kind: 'info', text: answer.msg || 'The request has been sent.' });
    } catch (failure) {
      setMessage({ kind: 'error', text: failure.message });
    }
    setBusy(false);
  };

  return html`<form class="card-body" onSubmit=${submit} novalidate>
    <div>
      <h1>Reset your password</h1>
      <p class="lead">Enter the e-mail address of your account. If it exists, a link to choose a new password is sent to it.</p>
    </div>
    <${FormMessage} kind=${message.kind} text=${message.text} />
    <${TextField} label="E-mail address" type="email" value=${email} onValue=${setEmail} error=${error} inputRef=${emailRef}
      autocomplete="username" autocapitalize="off" spellcheck=${false} />
    <${Button} type="submit" kind="primary" block=${true} busy=${busy}>Send reset link<//>
    <div class="auth-links">
      <button type="button" class="link-button" onClick=${onBack}>Back to sign-in</button>
    </div>
  </form>`;
}

function LoginPage() {
  const [state, setState] = useState({ phase: 'loading' });
  const [view, setView] = useState({ name: 'signin', email: '' });
  const signedOut = new URLSearchParams(window.location.search).has('logout');

  const load = async () => {
    setState({ phase: 'loading' });
    try {
      const info = await pageInfo('login');
      // Signed out: a key left from an earlier session would only be refused.
      formKey.clear();
      setState({ phase: 'ready', showCaptcha: Boolean(info.showCaptcha) });
    } catch (error) {
      setState({ phase: 'failed', text: error.message });
    }
  };

  useEffect(() => {
    load();
  }, []);

  if (state.phase === 'loading') return html`<${Loading} />`;
  if (state.phase === 'failed') return html`<${Unreachable} text=${state.text} onRetry=${load} />`;
  if (view.name === 'recover') {
    return html`<${Recover} initialEmail=${view.email} onBack=${() => setView({ name: 'signin', email: '' })} />`;
  }
  return html`<${SignIn} showCaptcha=${state.showCaptcha} signedOut=${signedOut}
    onRefused=${() => setState({ phase: 'ready', showCaptcha: true })}
    onForgot=${email => setView({ name: 'recover', email: email.trim() })} />`;
}

export function start() {
  const root = document.getElementById('auth-root');
  root.textContent = '';
  root.removeAttribute('aria-busy');
  root.removeAttribute('aria-label');
  render(html`<${LoginPage} />`, root);
}
