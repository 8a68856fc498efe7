// One backup run: its users and shared drives (searchable, or only those that failed or were
// cancelled) and its errors. The run is named by "bid" in the address.
import { getBackupDetails, getBackupErrors } from '../api.js';
import { CheckField, TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { CutText } from '../components/table.js';
import { html, render, useState } from '../lib/html.js';
import { BACKUP_COUNTER_COLUMNS, HistoryStatus, PagedTable, usePagedList, useSettled } from './history_list.js';

function AccountList({ bid, failedOnly, keyword }) {
  const list = usePagedList({
    load: page => getBackupDetails(bid, page, failedOnly, keyword),
    rowsOf: data => data.history,
    pageOf: data => data.page,
  });
  const columns = [
    { key: 'account', header: 'User or shared drive', cell: r => html`<${CutText} text=${r.useremail} strong=${true} />` },
    { key: 'status', header: 'Status', cell: r => html`<${HistoryStatus} icon=${r.icon} word=${r.status} />` },
    { key: 'start', header: 'Started', value: r => r.startAt, nowrap: true },
    { key: 'duration', header: 'Duration', value: r => r.duration, nowrap: true },
    { key: 'errors', header: 'Errors', value: r => r.errorcount, numeric: true },
    ...BACKUP_COUNTER_COLUMNS,
  ];
  const empty = keyword || failedOnly ? 'Nothing in this run matches the search.' : 'This run has backed up no user or shared drive yet.';
  return html`<${PagedTable} list=${list} label="Users and shared drives of the run" columns=${columns}
    rowKey=${r => list.rows.indexOf(r)} emptyText=${empty} noun="users and shared drives" one="user or shared drive"
    wide=${true} />`;
}

function ErrorList({ bid }) {
  const list = usePagedList({
    load: page => getBackupErrors(bid, page),
    rowsOf: data => data.history,
    pageOf: data => data.page,
  });
  const columns = [
    { key: 'at', header: 'When', value: r => r.startAt, nowrap: true },
    { key: 'app', header: 'Application', value: r => r.app, nowrap: true },
    { key: 'account', header: 'Account', cell: r => html`<${CutText} text=${r.account} />` },
    { key: 'message', header: 'Message', cell: r => html`<${CutText} text=${r.message} />` },
  ];
  return html`<${PagedTable} list=${list} label="Errors of the run" columns=${columns} rowKey=${r => list.rows.indexOf(r)}
    emptyText="This run met no error." noun="errors" one="error" />`;
}

function DetailsPage({ bid }) {
  const [failedOnly, setFailedOnly] = useState(false);
  const [typed, setTyped, keyword] = useSettled('');

  if (!(bid > 0)) {
    return html`<section class="card"><div class="card-body stack">
      <${FormMessage} text="No backup run is named in the address. Open a run from the backup history." />
      <a class="button" href="/history_backup.html">Backup history</a>
    </div></section>`;
  }
  return html`<section class="card" aria-labelledby="accounts-title">
      <div class="card-head">
        <div>
          <h2 id="accounts-title">Users and shared drives</h2>
          <p class="card-description">What backup run ${bid} did for each of them.</p>
        </div>
        <a class="button" href="/history_backup.html">All backup runs</a>
      </div>
      <div class="history-filters">
        <${TextField} label="Search by e-mail or name" type="search" value=${typed} onValue=${setTyped} />
        <${CheckField} label="Only failed or cancelled" checked=${failedOnly} onValue=${setFailedOnly} />
      </div>
      <${AccountList} key=${`${failedOnly}-${keyword}`} bid=${bid} failedOnly=${failedOnly} keyword=${keyword} />
    </section>
    <section class="card" aria-labelledby="errors-title">
      <div class="card-head">
        <div>
          <h2 id="errors-title">Errors</h2>
          <p class="card-description">What went wrong in this run, in the order it happened.</p>
        </div>
      </div>
      <${ErrorList} bid=${bid} />
    </section>`;
}

export function mount(root) {
  const bid = Number.parseInt(new URLSearchParams(window.location.search).get('bid') || '', 10);
  render(html`<${DetailsPage} bid=${bid} />`, root);
}
