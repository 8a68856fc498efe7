// The wizard's users step: the domain's organisational units as a tree, the users of the unit
// chosen there, and the choice of whom to back up, kept while other units are looked at.
import { wizardGetUsers, wizardSaveUsers } from '../api.js';
import { Button } from '../components/button.js';
import { FormMessage } from '../components/notice.js';
import { StatusDot } from '../components/status.js';
import { CutText, DataTable } from '../components/table.js';
import { Tree } from '../components/tree.js';
import { html, useEffect, useState } from '../lib/html.js';

const ALL_USERS = 'TOTAL';

// units: [{ id, pId, name }] with "/" as the parent of the two top entries.
function unitTree(units) {
  const below = parent =>
    units.filter(u => u.pId === parent).map(u => ({ id: u.id, name: u.name, isParent: units.some(c => c.pId === u.id) }));
  return { roots: below('/'), childrenOf: node => Promise.resolve(below(node.id)) };
}

function useUsers(unit) {
  const [state, setState] = useState({ users: null, loading: true, failure: '' });
  useEffect(() => {
    let current = true;
    // Another unit's rows under this unit's name would mislead, and move under the pointer.
    setState({ users: null, loading: true, failure: '' });
    wizardGetUsers(unit).then(
      answer => current && setState({ users: Array.isArray(answer.data) ? answer.data : [], loading: false, failure: '' }),
      error => current && setState({ users: null, loading: false, failure: error.message }),
    );
    return () => {
      current = false;
    };
  }, [unit]);
  return state;
}

// onDone(count): the choice of `count` users is kept.
export function UsersStep({ units, onDone }) {
  const [{ roots, childrenOf }] = useState(() => unitTree(units));
  const [unit, setUnit] = useState(ALL_USERS);
  const [chosen, setChosen] = useState(() => new Set());
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const { users, loading, failure } = useUsers(unit);
  const unitName = (units.find(u => u.id === unit) || {}).name || unit;

  const toggle = (id, on) =>
    setChosen(before => {
      const next = new Set(before);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const shown = users || [];
  const allShownChosen = shown.length > 0 && shown.every(u => chosen.has(u.UserID));
  const chooseShown = on =>
    setChosen(before => {
      const next = new Set(before);
      for (const u of shown) {
        if (on) next.add(u.UserID);
        else next.delete(u.UserID);
      }
      return next;
    });

  const save = async () => {
    if (chosen.size === 0) {
      setMessage('Choose at least one user to back up: tick the users in the list, or "Choose all in this list".');
      return;
    }
    setMessage('');
    setBusy(true);
    try {
      await wizardSaveUsers(Array.from(chosen));
      onDone(chosen.size);
    } catch (error) {
      setMessage(error.message);
      setBusy(false);
    }
  };

  const columns = [
    {
      key: 'pick',
      header: 'Back up',
      cell: u => html`<input type="checkbox" checked=${chosen.has(u.UserID)} aria-label=${`Back up ${u.PrimaryEmail}`}
        onChange=${event => toggle(u.UserID, event.currentTarget.checked)} />`,
    },
    {
      key: 'user',
      header: 'User',
      cell: u => html`<${CutText} text=${u.FullName || u.PrimaryEmail} strong=${true} /><${CutText} text=${u.PrimaryEmail} muted=${true} />`,
    },
    {
      key: 'state',
      header: 'State',
      nowrap: true,
      cell: u =>
        u.IsDeleted
          ? html`<${StatusDot} state="failed" label="Deleted" />`
          : u.IsSuspended
            ? html`<${StatusDot} state="cancelled" label="Suspended" />`
            : html`<${StatusDot} state="success" label="Active" />`,
    },
  ];

  return html`<div class="wizard-form">
    <div>
      <h2>Users to back up</h2>
      <p class="lead">Choose an organisational unit to see its users, and tick the users whose mail, files, calendars, contacts and tasks are backed up. You can change this later in the backup settings.</p>
    </div>
    <${FormMessage} text=${message} />
    <div class="wizard-split">
      <div class="unit-tree">
        <${Tree} label="Organisational units" nodes=${roots} loadChildren=${childrenOf} selected=${unit}
          onSelect=${node => setUnit(node.id)} />
      </div>
      <div class="unit-users">
        <div class="unit-users-head">
          <h3>${unitName}</h3>
          <${Button} small=${true} disabled=${shown.length === 0} onClick=${() => chooseShown(!allShownChosen)}>
            ${allShownChosen ? 'Clear this list' : 'Choose all in this list'}
          <//>
        </div>
        ${
          failure
            ? html`<${FormMessage} text=${failure} />`
            : html`<${DataTable} label=${`Users of ${unitName}`} columns=${columns} rows=${users} rowKey=${u => u.UserID}
                loading=${loading} emptyText="No users directly in this unit. Choose another unit, or All Users." />`
        }
      </div>
    </div>
    <div class="wizard-actions">
      <span class="wizard-progress" role="status">${busy ? 'Keeping the choice…' : `${chosen.size} ${chosen.size === 1 ? 'user' : 'users'} chosen`}</span>
      <${Button} kind="primary" busy=${busy} onClick=${save}>Continue<//>
    </div>
  </div>`;
}
