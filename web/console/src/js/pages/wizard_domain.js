// The wizard's domain step: the Workspace domain, its administrator and the service account's
// key; then the client ID and scopes to allow for domain-wide delegation, and the check that
// reads the domain's users and units with them.
import { wizardDomain, wizardGrantAccess } from '../api.js';
import { Button } from '../components/button.js';
import { FileField, TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { html, useEffect, useRef, useState } from '../lib/html.js';

// What the server asks Google for; the same list the server checks a key against.
const SCOPES = [
  'https://www.googleapis.com/auth/admin.directory.domain.readonly',
  'https://www.googleapis.com/auth/admin.directory.orgunit.readonly',
  'https://www.googleapis.com/auth/admin.directory.user.readonly',
  'https://mail.google.com/',
  'https://www.googleapis.com/auth/drive',
  'https://www.googleapis.com/auth/contacts',
  'https://www.googleapis.com/auth/calendar',
  'https://www.googleapis.com/auth/calendar.events',
  'https://www.googleapis.com/auth/tasks',
].join(',');

const fieldOfCode = { 5019: 'file', 5020: 'domain', 5021: 'administrator', 5022: 'file' };

// A DNS name of two labels or more, as the server takes it.
const DOMAIN_NAME = /^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]([a-z0-9-]{0,61}[a-z0-9])?$/i;

function problems(domain, administrator, file) {
  const found = {};
  if (domain.trim() === '') found.domain = 'Enter the primary domain of the Workspace account, e.g. example.com.';
  else if (!DOMAIN_NAME.test(domain.trim())) found.domain = 'Enter a domain name such as example.com, without "https://" or "@".';
  if (!/^[^@\s]+@[^@\s]+$/.test(administrator.trim())) {
    found.administrator = 'Enter the e-mail address of a super administrator of the domain.';
  }
  if (!file) found.file = "Choose the service account's JSON key file that you downloaded from the Cloud console.";
  return found;
}

// The values to copy into the admin console, each with its copy button.
function CopyValue({ label, value }) {
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };
  return html`<div class="copy-value">
    <span class="label">${label}</span>
    <code>${value}</code>
    ${navigator.clipboard ? html`<${Button} small=${true} onClick=${copy} aria-label=${`Copy the ${label.toLowerCase()}`}>${copied ? 'Copied' : 'Copy'}<//>` : null}
  </div>`;
}

function Delegation({ clientId, onChecked, onBack }) {
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const check = async () => {
    setBusy(true);
    setMessage('');
    try {
      const answer = await wizardGrantAccess();
      onChecked(Array.isArray(answer.data) ? answer.data : []);
    } catch (error) {
      setMessage(error.message);
      setBusy(false);
    }
  };
  return html`<div class="wizard-form">
    <div>
      <h2>Allow domain-wide delegation</h2>
      <p class="lead">In the Google Admin console, open Security › Access and data control › API controls › Manage domain-wide delegation, add a new entry with this client ID and these scopes, then check the access.</p>
    </div>
    <${FormMessage} text=${message} />
    <${CopyValue} label="Client ID" value=${clientId} />
    <${CopyValue} label="OAuth scopes" value=${SCOPES} />
    <div class="wizard-actions">
      <span class="wizard-progress" role="status">${busy ? "Reading the domain's users and organisational units…" : ''}</span>
      <${Button} onClick=${onBack} disabled=${busy}>Back<//>
      <${Button} kind="primary" busy=${busy} onClick=${check}>Check access and continue<//>
    </div>
  </div>`;
}

// onDone(domain, units): the access works; units are the tree of organisational units.
export function DomainStep({ onDone }) {
  const [domain, setDomain] = useState('');
  const [administrator, setAdministrator] = useState('');
  const [file, setFile] = useState(null);
  const [errors, setErrors] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [clientId, setClientId] = useState('');
  const form = useRef(null);

  useEffect(() => {
    const first = form.current && form.current.querySelector('input');
    if (first) first.focus();
  }, [clientId]);

  useEffect(() => {
    const invalid = form.current && form.current.querySelector('[aria-invalid="true"]');
    if (invalid) invalid.focus();
  }, [errors]);

  if (clientId) {
    return html`<${Delegation} clientId=${clientId} onBack=${() => setClientId('')}
      onChecked=${units => onDone(domain.trim().toLowerCase(), units)} />`;
  }

  const submit = async event => {
    event.preventDefault();
    if (busy) return;
    const found = problems(domain, administrator, file);
    setErrors(found);
    setMessage('');
    if (Object.keys(found).length > 0) return;
    setBusy(true);
    try {
      const answer = await wizardDomain(domain.trim(), administrator.trim(), file);
      const data = answer.data;
      setClientId(typeof data === 'string' ? data : (data && (data.clientId || data.ClientId)) || '');
    } catch (error) {
      const field = fieldOfCode[error.code];
      if (field) setErrors({ [field]: error.message });
      else setMessage(error.message);
    }
    setBusy(false);
  };

  return html`<form class="wizard-form" onSubmit=${submit} novalidate ref=${form}>
    <div>
      <h2>Google Workspace domain</h2>
      <p class="lead">The server reads the domain through a service account with domain-wide delegation. Create one in the Google Cloud console and download its JSON key.</p>
    </div>
    <${FormMessage} text=${message} />
    <${TextField} label="Domain" value=${domain} onValue=${setDomain} error=${errors.domain}
      autocomplete="off" autocapitalize="off" spellcheck=${false} help="The primary domain, e.g. example.com." />
    <${TextField} label="Administrator e-mail" type="email" value=${administrator} onValue=${setAdministrator}
      error=${errors.administrator} autocomplete="off" autocapitalize="off" spellcheck=${false}
      help="A super administrator of the domain; the server acts as this account to read the directory." />
    <${FileField} label="Service account key (JSON)" accept=".json,application/json" onFile=${setFile} error=${errors.file}
      help="The key is stored encrypted; it is never shown again." />
    <div class="wizard-actions">
      <span class="wizard-progress" role="status">${busy ? 'Reading the key…' : ''}</span>
      <${Button} type="submit" kind="primary" busy=${busy}>Continue<//>
    </div>
  </form>`;
}
