// Restore history: the domain's restore jobs, newest request first, searchable by their summary;
// a job opens the results of its items below the list. Every value is the server's text.
import { getRestoreDetails, getRestoreHistory } from '../api.js';
import { Button } from '../components/button.js';
import { CheckField, TextField } from '../components/field.js';
import { CutText } from '../components/table.js';
import { html, render, useEffect, useRef, useState } from '../lib/html.js';
import { HistoryStatus, PagedTable, usePagedList, useSettled } from './history_list.js';

function JobList({ errorsOnly, keyword, onOpen }) {
  const list = usePagedList({
    load: (page, top) => getRestoreHistory(page, errorsOnly, keyword, top),
    rowsOf: data => data.history,
    pageOf: data => data.page,
    idOf: job => job.tid,
  });
  const columns = [
    { key: 'summary', header: 'Restore', cell: r => html`<${CutText} text=${r.summary} strong=${true} /><${CutText} text=${r.app} muted=${true} />` },
    { key: 'status', header: 'Status', cell: r => html`<${HistoryStatus} icon=${r.icon} word=${r.status} />` },
    { key: 'start', header: 'Started', value: r => r.startAt, nowrap: true },
    { key: 'duration', header: 'Duration', value: r => r.duration, nowrap: true },
    { key: 'items', header: 'Items', value: r => r.items, numeric: true },
    { key: 'errors', header: 'Errors', value: r => r.errors, numeric: true },
    { key: 'sizes', header: 'Written', value: r => r.sizes, numeric: true, nowrap: true },
    {
      key: 'open',
      header: 'Items',
      headerHidden: true,
      actions: true,
      cell: r => html`<${Button} kind="quiet" small=${true} aria-label=${`Items of ${r.summary}`}
          onClick=${() => onOpen(r)}>Items<//>`,
    },
  ];
  const empty = keyword || errorsOnly ? 'No restore matches the search.' : 'Nothing has been restored yet. Start a restore from Restore from: Workspace users or Shared drives.';
  return html`<${PagedTable} list=${list} label="Restore jobs" columns=${columns} rowKey=${r => r.tid}
    emptyText=${empty} noun="restores" one="restore" />`;
}

function ItemList({ tid, keyword }) {
  const list = usePagedList({
    load: page => getRestoreDetails(tid, page, keyword),
    rowsOf: data => data.Details,
    pageOf: data => data.Page,
  });
  const columns = [
    { key: 'desc', header: 'Item', cell: r => html`<${CutText} text=${r.desc} strong=${true} />` },
    { key: 'status', header: 'Result', cell: r => html`<${HistoryStatus} icon=${r.icon} word=${r.status} />` },
    { key: 'at', header: 'Restored', value: r => r.restoreAt, nowrap: true },
    { key: 'err', header: 'Message', cell: r => html`<${CutText} text=${r.err} />` },
  ];
  return html`<${PagedTable} list=${list} label="Items of the restore" columns=${columns}
    rowKey=${r => list.rows.indexOf(r)} emptyText=${keyword ? 'No item matches the search.' : 'This restore has no items yet.'}
    noun="items" one="item" />`;
}

function JobItems({ job, onClose }) {
  const [typed, setTyped, keyword] = useSettled('');
  const heading = useRef(null);
  useEffect(() => {
    if (heading.current) heading.current.focus();
  }, [job.tid]);
  return html`<section class="card" aria-labelledby="items-title">
    <div class="card-head">
      <div>
        <h2 id="items-title" tabindex="-1" ref=${heading}>Items of this restore</h2>
        <p class="card-description truncate" title=${job.summary}>${job.summary}</p>
      </div>
      <${Button} onClick=${onClose}>Close<//>
    </div>
    <div class="history-filters">
      <${TextField} label="Search items" type="search" value=${typed} onValue=${setTyped} />
    </div>
    <${ItemList} key=${`${job.tid}-${keyword}`} tid=${job.tid} keyword=${keyword} />
  </section>`;
}

function RestoreHistoryPage() {
  const [errorsOnly, setErrorsOnly] = useState(false);
  const [typed, setTyped, keyword] = useSettled('');
  const [generation, setGeneration] = useState(0);
  const [open, setOpen] = useState(null);
  return html`<section class="card" aria-labelledby="jobs-title">
      <div class="card-head">
        <div>
          <h2 id="jobs-title">Restores</h2>
          <p class="card-description">Every restore of this domain, newest request first.</p>
        </div>
        <${Button} icon="refresh" onClick=${() => setGeneration(n => n + 1)}>Show newest<//>
      </div>
      <div class="history-filters">
        <${TextField} label="Search restores" type="search" value=${typed} onValue=${setTyped} />
        <${CheckField} label="Only failed or partly restored" checked=${errorsOnly} onValue=${setErrorsOnly} />
      </div>
      <${JobList} key=${`${errorsOnly}-${keyword}-${generation}`} errorsOnly=${errorsOnly} keyword=${keyword} onOpen=${setOpen} />
    </section>
    ${open ? html`<${JobItems} job=${open} onClose=${() => setOpen(null)} />` : null}`;
}

export function mount(root) {
  render(html`<${RestoreHistoryPage} />`, root);
}
