// The signed-in account's password change, in a dialog opened from the account menu.
import { changePassword } from '../api.js';
import { Button } from '../components/button.js';
import { Dialog } from '../components/dialog.js';
import { TextField } from '../components/field.js';
import { FormMessage, notify } from '../components/notice.js';
import { html, useState } from '../lib/html.js';
import { PASSWORD_HELP, passwordProblem } from '../lib/password_rule.js';

function problems(current, next, again) {
  const found = {};
  if (current === '') found.current = 'Enter your current password.';
  if (next === '') found.next = 'Enter a new password.';
  else if (passwordProblem(next)) found.next = passwordProblem(next);
  if (next !== '' && again !== next) found.again = 'Type the same new password again.';
  return found;
}

export function ChangePasswordDialog({ onDone }) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const [errors, setErrors] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    const found = problems(current, next, again);
    setErrors(found);
    setMessage('');
    if (Object.keys(found).length > 0) return;
    setBusy(true);
    try {
      await changePassword(current, next);
      notify.success('Your password has been changed.');
      onDone();
    } catch (error) {
      setMessage(error.message);
      setBusy(false);
    }
  };

  return html`<${Dialog} title="Change your password" onDismiss=${onDone} onSubmit=${submit} busy=${busy}
      footer=${html`<${Button} onClick=${onDone} disabled=${busy}>Cancel<//>
        <${Button} type="submit" kind="primary" busy=${busy}>Change password<//>`}>
    <${FormMessage} text=${message} />
    <${TextField} label="Current password" type="password" autocomplete="current-password" value=${current}
      onValue=${setCurrent} error=${errors.current} data-autofocus />
    <${TextField} label="New password" type="password" autocomplete="new-password" value=${next} onValue=${setNext}
      error=${errors.next} help=${PASSWORD_HELP} />
    <${TextField} label="New password again" type="password" autocomplete="new-password" value=${again}
      onValue=${setAgain} error=${errors.again} />
  <//>`;
}
