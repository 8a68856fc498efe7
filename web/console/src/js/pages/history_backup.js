// Backup history: the domain's backup runs, newest first, with what each run saved and its
// errors; a run's start time opens its details. Every value is the server's text, as text.
import { getBackupHistory } from '../api.js';
import { Button } from '../components/button.js';
import { CheckField } from '../components/field.js';
import { html, render, useState } from '../lib/html.js';
import { BACKUP_COUNTER_COLUMNS, HistoryStatus, PagedTable, usePagedList } from './history_list.js';

function RunList({ errorsOnly }) {
  const list = usePagedList({
    load: (page, top) => getBackupHistory(page, errorsOnly, top),
    rowsOf: data => data.history,
    pageOf: data => data.page,
    idOf: run => run.bid,
  });
  const columns = [
    {
      key: 'start',
      header: 'Started',
      nowrap: true,
      cell: r => html`<a href=${`/history_details.html?bid=${encodeURIComponent(r.bid)}`}
          aria-label=${`Details of the backup started ${r.startAt}`}>${r.startAt}</a>`,
    },
    {
      key: 'status',
      header: 'Status',
      cell: r => html`<${HistoryStatus} icon=${r.icon} word=${r.status} />
        ${r.errmsg ? html`<span class="history-note" title=${r.errmsg}>${r.errmsg}</span>` : null}`,
    },
    { key: 'users', header: 'Users & shared drives', value: r => r.usercount, numeric: true },
    { key: 'duration', header: 'Duration', value: r => r.duration, nowrap: true },
    { key: 'errors', header: 'Errors', value: r => r.errorcount, numeric: true },
    ...BACKUP_COUNTER_COLUMNS,
  ];
  return html`<${PagedTable} list=${list} label="Backup runs" columns=${columns} rowKey=${r => r.bid}
    emptyText=${errorsOnly ? 'No backup run ended with errors.' : 'No backup has run yet. The first one starts at its scheduled time, or with Backup now on the overview.'}
    noun="runs" one="run" />`;
}

function BackupHistoryPage() {
  const [errorsOnly, setErrorsOnly] = useState(false);
  // A new list starts again from the newest run.
  const [generation, setGeneration] = useState(0);
  return html`<section class="card" aria-labelledby="runs-title">
    <div class="card-head">
      <div>
        <h2 id="runs-title">Backup runs</h2>
        <p class="card-description">Every backup of this domain, newest first.</p>
      </div>
      <${Button} icon="refresh" onClick=${() => setGeneration(n => n + 1)}>Show newest<//>
    </div>
    <div class="history-filters">
      <${CheckField} label="Only runs with errors" checked=${errorsOnly} onValue=${setErrorsOnly} />
    </div>
    <${RunList} key=${`${errorsOnly}-${generation}`} errorsOnly=${errorsOnly} />
  </section>`;
}

export function mount(root) {
  render(html`<${BackupHistoryPage} />`, root);
}
