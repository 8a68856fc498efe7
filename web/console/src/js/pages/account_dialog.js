// The dialog that adds an account or edits one: name, address, role, the domains it may work on,
// whether it may sign in, and a password (required for a new account, optional for an edit).
import { getAccount, saveAccount } from '../api.js';
import { Button } from '../components/button.js';
import { Dialog } from '../components/dialog.js';
import { CheckField, CheckListField, SelectField, TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { html, useEffect, useRef, useState } from '../lib/html.js';
import { PASSWORD_HELP, passwordProblem } from '../lib/password_rule.js';

const ROLES = [
  { value: '80', label: 'Domain Operator' },
  { value: '90', label: 'Domain Administrator' },
  { value: '99', label: 'System Administrator' },
];
const SYSTEM_ADMIN = '99';
// The first account, made by the setup wizard, keeps its role and cannot be turned off.
const FIRST_ACCOUNT = 1;

const blank = { UID: 0, Uname: '', Email: '', Role: '80', IsActived: true, Domains: [] };

function check(form, isNew) {
  const found = {};
  if (form.Uname.trim() === '') found.Uname = 'Enter the name of the person.';
  if (form.Email.indexOf('@') < 1) found.Email = 'Enter an e-mail address such as name@example.com.';
  if (isNew && form.Password === '') found.Password = 'Enter a password for the new account.';
  else if (form.Password !== '' && passwordProblem(form.Password)) found.Password = passwordProblem(form.Password);
  if (form.Password !== form.Again) found.Again = 'Type the same password again.';
  if (form.Role !== SYSTEM_ADMIN && form.Domains.length === 0) found.Domains = 'Choose at least one domain.';
  return found;
}

function Loading() {
  return html`<div class="skeleton-block" aria-busy="true">
    <span class="skeleton w-30"></span><span class="skeleton"></span>
    <span class="skeleton w-30"></span><span class="skeleton"></span>
  </div>`;
}

// email: the account to edit, or empty for a new one; domains: the installation's domains.
export function AccountDialog({ email, domains, onSaved, onDismiss }) {
  const isNew = email === '';
  const [form, setForm] = useState(isNew ? { ...blank, Password: '', Again: '' } : null);
  const [errors, setErrors] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const refs = {
    Uname: useRef(null),
    Email: useRef(null),
    Password: useRef(null),
    Again: useRef(null),
    Domains: useRef(null),
  };

  useEffect(() => {
    if (isNew) return;
    getAccount(email).then(
      answer => {
        const account = answer.data || {};
        const known = new Map(domains.map(d => [d.toLowerCase(), d]));
        setForm({
          UID: account.UID,
          Uname: account.Uname || '',
          Email: account.Email || email,
          Role: String(account.Role),
          IsActived: Boolean(account.IsActived),
          Domains: (account.Domains || []).map(d => known.get(d.toLowerCase()) || d),
          Password: '',
          Again: '',
        });
      },
      failure => setMessage(failure.message),
    );
  }, []);

  // Focus the first field in the dialog once the account has loaded.
  useEffect(() => {
    if (form && !isNew && refs.Uname.current) refs.Uname.current.focus();
  }, [form === null]);

  const set = name => value => setForm(current => ({ ...current, [name]: value }));
  const first = form && form.UID === FIRST_ACCOUNT;
  // Domains the account holds that the installation no longer has stay listed, to be removed.
  const choices = form ? domains.concat(form.Domains.filter(d => !domains.includes(d))) : domains;

  const submit = async () => {
    if (!form) return;
    const found = check(form, isNew);
    setErrors(found);
    setMessage('');
    const wrong = ['Uname', 'Email', 'Password', 'Again', 'Domains'].find(name => found[name]);
    if (wrong) {
      if (refs[wrong].current) refs[wrong].current.focus();
      return;
    }
    setBusy(true);
    try {
      await saveAccount({
        ...form,
        Uname: form.Uname.trim(),
        Email: form.Email.trim(),
        Domains: form.Role === SYSTEM_ADMIN ? [] : form.Domains,
      });
      onSaved(form.Email.trim(), isNew);
    } catch (failure) {
      setMessage(failure.message);
      setBusy(false);
    }
  };

  const title = isNew ? 'Add account' : `Edit account ${email}`;
  const footer = html`<${Button} onClick=${onDismiss} disabled=${busy}>Cancel<//>
    <${Button} type="submit" kind="primary" busy=${busy} disabled=${!form}>${isNew ? 'Add account' : 'Save changes'}<//>`;

  return html`<${Dialog} title=${title} wide=${true} onDismiss=${onDismiss} onSubmit=${submit} busy=${busy} footer=${footer}>
    <${FormMessage} text=${message} />
    ${
      form
        ? html`
        <div class="form-row">
          <${TextField} label="Name" value=${form.Uname} onValue=${set('Uname')} error=${errors.Uname}
            inputRef=${refs.Uname} autocomplete="off" />
          <${TextField} label="E-mail address" type="email" value=${form.Email} onValue=${set('Email')} error=${errors.Email}
            inputRef=${refs.Email} readOnly=${!isNew} autocomplete="off" spellcheck=${false}
            help=${isNew ? 'The person signs in with this address.' : 'The address names the account and cannot be changed.'} />
        </div>
        <${SelectField} label="Role" value=${form.Role} onValue=${set('Role')} options=${ROLES} disabled=${first}
          help=${
            first
              ? 'The first system administrator keeps this role.'
              : 'Domain operators use the console on their domains; domain administrators also change their backup settings; system administrators manage everything, on every domain.'
          } />
        ${
          form.Role === SYSTEM_ADMIN
            ? html`<p class="field-help">System administrators work on every domain.</p>`
            : choices.length > 0
              ? html`<${CheckListField} legend="Domains" choices=${choices} selected=${form.Domains} onValue=${set('Domains')}
                error=${errors.Domains} help="The domains this account may work on." firstRef=${refs.Domains} />`
              : html`<${FormMessage} text="No domain has been set up yet, so only system administrators can be added." />`
        }
        <div class="form-row">
          <${TextField} label=${isNew ? 'Password' : 'New password'} type="password" value=${form.Password}
            onValue=${set('Password')} error=${errors.Password} inputRef=${refs.Password} autocomplete="new-password"
            optional=${!isNew} help=${isNew ? PASSWORD_HELP : 'Leave empty to keep the current password.'} />
          <${TextField} label=${isNew ? 'Password again' : 'New password again'} type="password" value=${form.Again}
            onValue=${set('Again')} error=${errors.Again} inputRef=${refs.Again} autocomplete="new-password"
            optional=${!isNew} />
        </div>
        <${CheckField} label="This account can sign in" checked=${form.IsActived} onValue=${set('IsActived')}
          disabled=${first} help=${first ? 'The first system administrator can always sign in.' : 'Turn this off to keep the account without letting it sign in.'} />`
        : message
          ? null
          : html`<${Loading} />`
    }
  <//>`;
}
