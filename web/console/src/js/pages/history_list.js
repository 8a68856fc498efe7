// What the history pages share: the server's badge names as status dots, the counter columns of
// a backup, a search box that settles, and a paged list that loads one page at a time, keeps its
// place while new rows are filed (the newest id of its first page goes with every later page)
// and shows a failure with a way to try again.
import { Button } from '../components/button.js';
import { FormMessage } from '../components/notice.js';
import { Pager } from '../components/pager.js';
import { StatusDot } from '../components/status.js';
import { DataTable } from '../components/table.js';
import { html, useEffect, useRef, useState } from '../lib/html.js';

const states = {
  success: ['success', 'Success'],
  warning: ['partial', 'Partial success'],
  danger: ['failed', 'Failed'],
  brown: ['cancelled', 'Cancelled'],
  default: ['running', 'Running'],
  primary: ['running', 'Running'],
  // Not started yet: the server's own word.
  info: ['pending', null],
};

// icon: the server's badge name; word: its status text, shown where the badge has no word.
export function HistoryStatus({ icon, word }) {
  const [state, label] = states[icon] || ['pending', null];
  return html`<${StatusDot} state=${state} label=${label || word || 'Unknown'} />`;
}

const SEARCH_PAUSE_MS = 300;

// What a backup run, or one user or shared drive of it, saved of each application and in all.
export const BACKUP_COUNTER_COLUMNS = [
  { key: 'gmail', header: 'Gmail', value: r => r.gmail, numeric: true, nowrap: true },
  { key: 'drives', header: 'Drive', value: r => r.drives, numeric: true, nowrap: true },
  { key: 'calendars', header: 'Calendar', value: r => r.calendars, numeric: true, nowrap: true },
  { key: 'contacts', header: 'Contacts', value: r => r.contacts, numeric: true, nowrap: true },
  { key: 'tasks', header: 'Tasks', value: r => r.tasks, numeric: true, nowrap: true },
  { key: 'totals', header: 'Total', value: r => r.totals, numeric: true, nowrap: true },
];

// A search box whose value settles a moment after the last key: [typed, setTyped, settled].
export function useSettled(initial) {
  const [typed, setTyped] = useState(initial);
  const [settled, setSettled] = useState(initial);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(typed.trim()), SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [typed]);
  return [typed, setTyped, settled];
}

// load(page, top) → envelope; rowsOf(data), pageOf(data) read the payload; idOf(row) gives the
// id that anchors paging, or none for lists that only grow at their end. A list with another
// filter is another list: its owner gives it a new key.
export function usePagedList({ load, rowsOf, pageOf, idOf }) {
  const [pageIndex, setPageIndex] = useState(1);
  const [data, setData] = useState(null);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState('');
  const [reload, setReload] = useState(0);
  const top = useRef(0);

  useEffect(() => {
    let current = true;
    setLoading(true);
    load(pageIndex, top.current).then(
      answer => {
        if (!current) return;
        const payload = answer.data || {};
        const rows = rowsOf(payload) || [];
        if (idOf && !top.current && rows.length > 0) top.current = Math.max(...rows.map(idOf));
        setData(payload);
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

  return {
    rows: data ? rowsOf(data) || [] : null,
    page: data ? pageOf(data) : null,
    loading,
    failure,
    goTo: setPageIndex,
    // Back to the first page and the newest rows.
    refresh: () => {
      top.current = 0;
      setPageIndex(1);
      setReload(n => n + 1);
    },
  };
}

export function PagedTable({ list, label, columns, rowKey, emptyText, noun, one, wide }) {
  if (list.failure) {
    return html`<div class="card-body stack">
      <${FormMessage} text=${list.failure} />
      <${Button} icon="refresh" onClick=${list.refresh}>Try again<//>
    </div>`;
  }
  return html`<${DataTable} label=${label} columns=${columns} rows=${list.rows} rowKey=${rowKey} loading=${list.loading}
      emptyText=${emptyText} emptyAction=${null} wide=${wide} />
    ${
      list.page
        ? html`<div class="card-foot">
          <${Pager} page=${list.page} noun=${noun} one=${one} shown=${list.rows.length} onPage=${list.goTo} />
        </div>`
        : null
    }`;
}
