// The wizard's first step: the one-time set-up code that the server printed when it started,
// which proves that whoever sets the server up can reach its console or its files.
import { setupCode, wizardWelcome } from '../api.js';
import { Button } from '../components/button.js';
import { TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { html, useEffect, useRef, useState } from '../lib/html.js';

// onWelcome(paths): the server opened the wizard and suggested its folders.
export function CodeStep({ onWelcome, initialMessage = '' }) {
  const [code, setCode] = useState('');
  const [error, setError] = useState('');
  const [message, setMessage] = useState(initialMessage);
  const [busy, setBusy] = useState(false);
  const field = useRef(null);

  useEffect(() => {
    if (field.current) field.current.focus();
  }, []);

  const submit = async event => {
    event.preventDefault();
    if (busy) return;
    const typed = code.trim();
    setMessage('');
    if (typed === '') {
      setError('Type the set-up code the server printed when it started.');
      return field.current.focus();
    }
    setError('');
    setBusy(true);
    setupCode.set(typed);
    try {
      const answer = await wizardWelcome();
      onWelcome(answer.data || {});
    } catch (failure) {
      setupCode.clear();
      setMessage(failure.message);
      setBusy(false);
      if (field.current) field.current.focus();
    }
  };

  return html`<form class="wizard-form" onSubmit=${submit} novalidate>
    <div>
      <h2>Set-up code</h2>
      <p class="lead">The server printed a one-time set-up code when it started. It is also in the file named in the server's log, next to appsettings.json, which only the server's account can read.</p>
    </div>
    <${FormMessage} text=${message} />
    <${TextField} label="Set-up code" value=${code} onValue=${setCode} error=${error} inputRef=${field}
      autocomplete="off" autocapitalize="characters" spellcheck=${false} class="code-input"
      help="Groups of letters and digits, as XXXX-XXXX-…; case and hyphens do not matter." />
    <div class="wizard-actions">
      <span class="wizard-progress" role="status">${busy ? 'Checking the code…' : ''}</span>
      <${Button} type="submit" kind="primary" busy=${busy}>Continue<//>
    </div>
  </form>`;
}
