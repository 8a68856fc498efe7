// The setup wizard: on a new server the set-up code, the storage, the first domain with its
// users and the first system administrator, then sign-in; for a signed-in system administrator
// who chose "Add domain", the domain, its users and its administrator. The steps keep their
// work in the server's session, so each one only needs the one before it.
import { formKey, setupCode, wizardWelcome } from '../api.js';
import { Button } from '../components/button.js';
import { Icon } from '../components/icons.js';
import { FormMessage } from '../components/notice.js';
import { html, render, useEffect, useRef, useState } from '../lib/html.js';
import { CodeStep } from './wizard_code.js';
import { DomainStep } from './wizard_domain.js';
import { FinishStep } from './wizard_finish.js';
import { StorageStep } from './wizard_storage.js';
import { UsersStep } from './wizard_users.js';

const firstSetUpSteps = [
  ['code', 'Set-up code'],
  ['storage', 'Storage'],
  ['domain', 'Domain'],
  ['users', 'Users'],
  ['finish', 'Administrator'],
  ['done', 'Sign in'],
];
const addingSteps = [
  ['domain', 'Domain'],
  ['users', 'Users'],
  ['finish', 'Administrator'],
  ['done', 'Done'],
];

function StepList({ steps, current }) {
  const at = steps.findIndex(([name]) => name === current);
  return html`<ol class="wizard-steps">
    ${steps.map(
      ([name, label], index) => html`<li key=${name} class=${index < at ? 'done' : index === at ? 'current' : ''}
          aria-current=${index === at ? 'step' : undefined}>
        <span class="wizard-step-mark" aria-hidden="true">${index < at ? html`<${Icon} name="check" small=${true} />` : index + 1}</span>
        <span>${label}</span>${index < at ? html`<span class="sr-only"> (done)</span>` : null}
      </li>`,
    )}
  </ol>`;
}

function Done({ adding, domain }) {
  const link = useRef(null);
  useEffect(() => {
    setupCode.clear();
    if (link.current) link.current.focus();
  }, []);
  return html`<div class="wizard-form">
    <div class="wizard-done">
      <${Icon} name="check" />
      <h2>${adding ? `${domain} has been added` : 'The server is set up'}</h2>
      <p class="lead">${
        adding
          ? 'Its first backup starts at its scheduled time; you can start one now from the overview.'
          : `Sign in with the account you just made. The first backup of ${domain} starts at its scheduled time, or start one from the overview.`
      }</p>
    </div>
    <a class="button primary block" ref=${link} href=${adding ? '/overview.html' : '/login.html'}>${adding ? 'Open the overview' : 'Sign in'}</a>
  </div>`;
}

function Opening({ message, onRetry }) {
  return html`<div class="wizard-form" aria-busy=${message ? undefined : 'true'}>
    ${
      message
        ? html`<${FormMessage} text=${message} /><${Button} icon="refresh" onClick=${onRetry}>Try again<//>`
        : html`<span class="skeleton w-40"></span><span class="skeleton"></span><span class="skeleton w-60"></span>`
    }
  </div>`;
}

function Wizard() {
  // A signed-in session (a key is kept) or a code typed before a reload opens without asking.
  const resumes = formKey.get() !== '' || setupCode.get() !== '';
  const [step, setStep] = useState(resumes ? 'opening' : 'code');
  const [openingMessage, setOpeningMessage] = useState('');
  const [codeMessage, setCodeMessage] = useState('');
  const [paths, setPaths] = useState({});
  const [domain, setDomain] = useState('');
  const [units, setUnits] = useState([]);
  const adding = Boolean(paths.isAddingDomain);
  const head = useRef(null);
  const card = useRef(null);

  const welcomed = found => {
    setPaths(found);
    setStep(found.isAddingDomain ? 'domain' : 'storage');
  };

  const open = async () => {
    setOpeningMessage('');
    try {
      welcomed((await wizardWelcome()).data || {});
    } catch (error) {
      if (formKey.get() !== '') {
        setOpeningMessage(error.message);
        return;
      }
      // The kept code no longer opens the wizard: ask for it again.
      setupCode.clear();
      setCodeMessage(error.message);
      setStep('code');
    }
  };

  useEffect(() => {
    if (step === 'opening') open();
  }, []);

  // Each new step is announced and takes the focus at its heading unless a field takes it.
  useEffect(() => {
    if (head.current && !card.current.contains(document.activeElement)) head.current.focus();
  }, [step]);

  const steps = adding ? addingSteps : firstSetUpSteps;
  const body = {
    opening: () => html`<${Opening} message=${openingMessage} onRetry=${open} />`,
    code: () => html`<${CodeStep} onWelcome=${welcomed} initialMessage=${codeMessage} />`,
    storage: () => html`<${StorageStep} paths=${paths} onDone=${() => setStep('domain')} />`,
    domain: () => html`<${DomainStep} onDone=${(name, found) => {
      setDomain(name);
      setUnits(found);
      setStep('users');
    }} />`,
    users: () => html`<${UsersStep} units=${units} onDone=${() => setStep('finish')} />`,
    finish: () => html`<${FinishStep} domain=${domain} adding=${adding} onDone=${() => setStep('done')} />`,
    done: () => html`<${Done} adding=${adding} domain=${domain} />`,
  }[step];

  return html`<div class="card-body wizard-body" ref=${card}>
    <div>
      <h1 tabindex="-1" ref=${head}>${adding ? 'Add a domain' : 'Set up the server'}</h1>
      <p class="lead">${adding ? 'Back up one more Google Workspace domain.' : 'A few steps to the first backup of your Google Workspace domain.'}</p>
    </div>
    ${step === 'opening' ? null : html`<${StepList} steps=${steps} current=${step} />`}
    ${body()}
  </div>`;
}

export function start() {
  const root = document.getElementById('auth-root');
  root.textContent = '';
  root.removeAttribute('aria-busy');
  render(html`<${Wizard} />`, root);
}
