// System settings, Accounts: the console's accounts in pages of the server's size, with add,
// edit and delete. The list reloads after every change, so it always shows what is stored.
import { delAccount, getAccounts } from '../api.js';
import { Button } from '../components/button.js';
import { Dialog } from '../components/dialog.js';
import { FormMessage, notify } from '../components/notice.js';
import { Pager } from '../components/pager.js';
import { StatusDot } from '../components/status.js';
import { CutText, DataTable } from '../components/table.js';
import { html, render, useEffect, useRef, useState } from '../lib/html.js';
import { AccountDialog } from './account_dialog.js';

const FIRST_ACCOUNT = 1;

function DeleteDialog({ email, onDeleted, onDismiss }) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const confirm = async () => {
    setBusy(true);
    setMessage('');
    try {
      await delAccount(email);
      onDeleted(email);
    } catch (failure) {
      setMessage(failure.message);
      setBusy(false);
    }
  };
  const footer = html`<${Button} onClick=${onDismiss} disabled=${busy} data-autofocus>Cancel<//>
    <${Button} type="submit" kind="danger" busy=${busy}>Delete account ${email}<//>`;
  return html`<${Dialog} title="Delete account" onDismiss=${onDismiss} onSubmit=${confirm} busy=${busy} footer=${footer}>
    <${FormMessage} text=${message} />
    <p class="dialog-text">The account <strong>${email}</strong> will be removed and can no longer sign in. This cannot be undone.</p>
  <//>`;
}

function AccountsPage() {
  const [pageIndex, setPageIndex] = useState(1);
  const [data, setData] = useState(null);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState('');
  const [dialog, setDialog] = useState(null);
  const [reload, setReload] = useState(0);
  const addButton = useRef(null);
  // A deleted account's row, which held the focus, is gone once the list reloads.
  const focusAddAfterLoad = useRef(false);

  useEffect(() => {
    let current = true;
    setLoading(true);
    getAccounts(pageIndex).then(
      answer => {
        if (!current) return;
        setData(answer.data || {});
        setFailure('');
        setLoading(false);
      },
      error => {
        if (!current) return;
        setFailure(error.message);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [pageIndex, reload]);

  useEffect(() => {
    if (loading || !focusAddAfterLoad.current) return;
    focusAddAfterLoad.current = false;
    if (addButton.current) addButton.current.focus();
  }, [loading]);

  const refresh = () => setReload(n => n + 1);
  const accounts = data ? data.accounts || [] : null;
  const domains = data ? (data.domains || []).filter(Boolean) : [];
  const page = data && data.page;

  const saved = (email, isNew) => {
    setDialog(null);
    notify.success(isNew ? `Account ${email} added.` : `Account ${email} saved.`);
    refresh();
  };
  const deleted = email => {
    focusAddAfterLoad.current = true;
    setDialog(null);
    notify.success(`Account ${email} deleted.`);
    refresh();
  };

  const columns = [
    {
      key: 'account',
      header: 'Account',
      cell: a => html`<${CutText} text=${a.Uname} strong=${true} /><${CutText} text=${a.Email} muted=${true} />`,
    },
    { key: 'role', header: 'Role', value: a => a.RoleName, nowrap: true, wrapsNarrow: true },
    { key: 'created', header: 'Created', value: a => a.CreatedAt, nowrap: true },
    {
      key: 'state',
      header: 'Sign-in',
      nowrap: true,
      cell: a =>
        a.IsActived
          ? html`<${StatusDot} state="success" label="Allowed" />`
          : html`<${StatusDot} state="cancelled" label="Turned off" />`,
    },
    {
      key: 'actions',
      header: 'Actions',
      headerHidden: true,
      actions: true,
      cell: a => html`<${Button} kind="quiet" small=${true} icon="pencil" aria-label=${`Edit account ${a.Email}`}
          onClick=${() => setDialog({ kind: 'edit', email: a.Email })}>Edit<//>
        ${
          a.UID === FIRST_ACCOUNT
            ? null
            : html`<${Button} kind="quiet danger-text" small=${true} icon="trash" aria-label=${`Delete account ${a.Email}`}
              onClick=${() => setDialog({ kind: 'delete', email: a.Email })}>Delete<//>`
        }`,
    },
  ];

  const add = html`<${Button} kind="primary" icon="plus" onClick=${() => setDialog({ kind: 'edit', email: '' })}
    buttonRef=${addButton}>Add account<//>`;

  return html`<section class="card" aria-labelledby="accounts-title">
    <div class="card-head">
      <div>
        <h2 id="accounts-title">Accounts</h2>
        <p class="card-description">The people who can sign in to this console.</p>
      </div>
      ${add}
    </div>
    ${
      failure
        ? html`<div class="card-body stack">
          <${FormMessage} text=${failure} />
          <${Button} icon="refresh" onClick=${refresh}>Try again<//>
        </div>`
        : html`<${DataTable} label="Accounts" columns=${columns} rows=${accounts} rowKey=${a => a.UID} loading=${loading}
          emptyText="No accounts yet." emptyAction=${null} />`
    }
    ${
      page && !failure
        ? html`<div class="card-foot">
          <${Pager} page=${page} noun="accounts" one="account" shown=${accounts.length} onPage=${setPageIndex} />
        </div>`
        : null
    }
    ${
      dialog && dialog.kind === 'edit'
        ? html`<${AccountDialog} email=${dialog.email} domains=${domains} onSaved=${saved} onDismiss=${() => setDialog(null)} />`
        : null
    }
    ${
      dialog && dialog.kind === 'delete'
        ? html`<${DeleteDialog} email=${dialog.email} onDeleted=${deleted} onDismiss=${() => setDialog(null)} />`
        : null
    }
  </section>`;
}

export function mount(root) {
  render(html`<${AccountsPage} />`, root);
}
