// The top bar's two menus: the domain the console works on, with the switch to another, and the
// signed-in account, with the password change and sign-out.
import { addNewDomain, logout, switchDomain } from '../api.js';
import { Spinner } from '../components/button.js';
import { Icon } from '../components/icons.js';
import { MenuButton } from '../components/menu.js';
import { notify } from '../components/notice.js';
import { html, useState } from '../lib/html.js';
import { ChangePasswordDialog } from './change_password.js';

const roleNames = {
  SystemAdmin: 'System Administrator',
  DomainAdmin: 'Domain Administrator',
  DomainOperator: 'Domain Operator',
};

// The domains the account may switch to, from the page information's JSON list; none when absent.
export function domainNames(text) {
  try {
    const names = JSON.parse(text || '[]');
    return Array.isArray(names) ? names.filter(n => typeof n === 'string' && n !== '') : [];
  } catch {
    return [];
  }
}

// A system administrator's menu also adds a domain: the server opens its window for the wizard.
async function addDomain() {
  try {
    await addNewDomain();
    window.location.assign('/setup_wizard.html');
  } catch (error) {
    notify.error(error.message);
  }
}

export function DomainSwitch({ current, names, role }) {
  const [switching, setSwitching] = useState('');
  const shown = names.find(n => n.toLowerCase() === current.toLowerCase()) || current.toLowerCase();
  const adds = role === 'SystemAdmin';

  if (names.length < 2 && !adds) {
    return html`<span class="topbar-static">
      <${Icon} name="globe" />
      ${
        shown
          ? html`<span class="label-small">Domain </span><span class="value">${shown}</span>`
          : html`<span class="label-small">No domain</span>`
      }
    </span>`;
  }

  const choose = async name => {
    if (name.toLowerCase() === current.toLowerCase()) return;
    setSwitching(name);
    try {
      await switchDomain(name);
      window.location.reload();
    } catch (error) {
      setSwitching('');
      notify.error(error.message);
    }
  };

  const content = html`${switching ? html`<${Spinner} label=${`Switching to ${switching}`} />` : html`<${Icon} name="globe" />`}
    <span class="label-small">Domain </span>
    <span class="value">${switching || shown}</span>
    <span class="sr-only">, switch domain</span>
    <${Icon} name="chevronDown" small=${true} />`;

  return html`<${MenuButton} buttonClass="topbar-button" content=${content} heading="Switch domain"
    items=${names
      .map(name => ({
        key: name,
        label: name,
        checked: name.toLowerCase() === current.toLowerCase(),
        onSelect: () => choose(name),
      }))
      .concat(adds ? [{ key: '+add', label: 'Add domain', icon: 'plus', onSelect: addDomain }] : [])} />`;
}

// The first letter or digit of the first two words that have one: punctuation makes no initial.
function initials(name) {
  const letters = name
    .split(/\s+/)
    .map(word => word.match(/[\p{L}\p{N}]/u)?.[0])
    .filter(Boolean)
    .slice(0, 2)
    .join('');
  return letters.toUpperCase() || '?';
}

export function AccountMenu({ fullName, role }) {
  const [changing, setChanging] = useState(false);
  const name = fullName || 'Signed in';
  const roleName = roleNames[role] || role || '';

  const signOut = () => {
    logout().catch(error => notify.error(error.message));
  };

  const content = html`<span class="avatar" aria-hidden="true">${initials(name)}</span>
    <span class="account-text">
      <span class="value">${name} </span>
      ${roleName ? html`<span class="label-small">${roleName}</span>` : null}
    </span>
    <${Icon} name="chevronDown" small=${true} />`;

  return html`<div>
    <${MenuButton} buttonClass="topbar-button" heading="Account" showHeading=${false} content=${content}
      items=${[
        { key: 'password', label: 'Change password', icon: 'key', onSelect: () => setChanging(true) },
        { key: 'signout', label: 'Sign out', icon: 'signOut', onSelect: signOut },
      ]} />
    ${changing ? html`<${ChangePasswordDialog} onDone=${() => setChanging(false)} />` : null}
  </div>`;
}
