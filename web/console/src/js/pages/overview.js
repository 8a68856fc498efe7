// The overview of the current domain: whether a backup runs (live), Backup now and Cancel, the
// counts and sizes, the storage each application takes as a ring with its table, the five
// newest backup and restore events and the largest users. The figures are read again when a
// run ends.
import { backupNow, cancelNow, pageInfo } from '../api.js';
import { Button } from '../components/button.js';
import { Dialog } from '../components/dialog.js';
import { FormMessage, notify } from '../components/notice.js';
import { PieChart } from '../components/pie_chart.js';
import { StatusDot } from '../components/status.js';
import { CutText, DataTable } from '../components/table.js';
import { html, render, useEffect, useRef, useState } from '../lib/html.js';
import { serverRows } from '../lib/server_rows.js';
import { useStatusChannel } from './overview_channel.js';

const BACKING_UP = 'Backing up, please wait...';

// The ring's colours, in the order of the server's six entries; each meets 3:1 on white.
const sliceColors = ['#1a5fb4', '#7b4fc9', '#0f7b6c', '#c2410c', '#be185d', '#3f7d20'];

// The event's status word as the server writes it, and the dot that shows it.
const eventStates = {
  Success: ['success', 'Success'],
  Partial: ['partial', 'Partial success'],
  Error: ['failed', 'Failed'],
  Cancelled: ['cancelled', 'Cancelled'],
  Processing: ['running', 'Running'],
};

// "[{"label": "Gmail: 1.2 MB", "value": 1234, …}, …]" as [{ name, size, value, color }].
function pieSlices(text) {
  let entries = [];
  try {
    entries = JSON.parse(text || '[]');
  } catch {
    entries = [];
  }
  if (!Array.isArray(entries)) return [];
  return entries.map((entry, index) => {
    const label = String(entry.label ?? '');
    const colon = label.lastIndexOf(': ');
    return {
      name: colon >= 0 ? label.slice(0, colon) : label,
      size: colon >= 0 ? label.slice(colon + 2) : '',
      value: Number(entry.value) || 0,
      color: sliceColors[index % sliceColors.length],
    };
  });
}

function events(text) {
  return serverRows(text).map(({ cells }, index) => ({
    key: `${index}-${cells[0]}`,
    time: cells[0] || '',
    kind: cells[1] || '',
    status: cells[2] || '',
    duration: cells[3] || '',
    details: cells[4] || '',
  }));
}

function largestUsers(text) {
  return serverRows(text).map(({ data, cells }, index) => {
    const who = (cells[0] || '').match(/^(.*) <([^<>]*)>$/);
    return { key: data.uid || String(index), name: who ? who[1] : cells[0] || '', email: who ? who[2] : '', size: cells[1] || '' };
  });
}

const afterPrefix = (text, prefix) => (text || '').replace(prefix, '').trim();

function Figure({ label, value, detail }) {
  return html`<div class="figure">
    <p class="figure-label">${label}</p>
    <p class="figure-value">${value}</p>
    ${detail ? html`<p class="figure-detail">${detail}</p>` : null}
  </div>`;
}

function Figures({ words }) {
  return html`<section class="card" aria-label="Figures">
    <div class="figures">
      <${Figure} label="Users backed up" value=${words.totalUsers || '0 / 0'} detail=${words.totalOUs} />
      <${Figure} label="Shared drives backed up" value=${words.totalDrives || '0 / 0'} detail=${words.totalDrivesSize} />
      <${Figure} label="Catalogue" value=${words.indexUsage} detail=${`Free space: ${afterPrefix(words.indexDriveFree, 'free space:') || '-'}`} />
      <${Figure} label="Backup storage" value=${words.dataUsage} detail=${`Free space: ${afterPrefix(words.dataDriveFree, 'free space:') || '-'}`} />
    </div>
  </section>`;
}

function StorageCard({ slices }) {
  const total = slices.reduce((sum, s) => sum + s.value, 0);
  return html`<section class="card" aria-labelledby="storage-title">
    <div class="card-head"><div><h2 id="storage-title">Storage by application</h2>
      <p class="card-description">What the domain's backups take in the storage.</p></div></div>
    <div class="card-body storage-split">
      <${PieChart} label=${total === 0 ? 'Nothing is stored yet' : 'Storage by application; the table beside gives the figures'} slices=${slices} />
      <table class="table compact">
        <caption class="sr-only">Storage by application</caption>
        <thead><tr><th scope="col">Application</th><th scope="col" class="numeric">Size</th></tr></thead>
        <tbody>
          ${slices.map(
            s => html`<tr key=${s.name}>
              <td><span class="swatch" style=${{ background: s.color }} aria-hidden="true"></span>${s.name}</td>
              <td class="numeric">${s.size}</td>
            </tr>`,
          )}
        </tbody>
      </table>
    </div>
  </section>`;
}

function EventsCard({ rows }) {
  const columns = [
    { key: 'time', header: 'Started', value: e => e.time, nowrap: true },
    { key: 'kind', header: 'Kind', value: e => e.kind },
    {
      key: 'status',
      header: 'Status',
      nowrap: true,
      cell: e => {
        const [state, word] = eventStates[e.status] || [];
        return state ? html`<${StatusDot} state=${state} label=${word} />` : e.status;
      },
    },
    { key: 'duration', header: 'Duration', value: e => e.duration, nowrap: true, numeric: true },
    { key: 'details', header: 'Details', value: e => e.details, truncate: true },
  ];
  return html`<section class="card" aria-labelledby="events-title">
    <div class="card-head"><div><h2 id="events-title">Latest events</h2>
      <p class="card-description">The five newest backups and restores.</p></div>
      <a class="button quiet" href="/history_backup.html">Backup history</a></div>
    <${DataTable} label="Latest events" columns=${columns} rows=${rows} rowKey=${e => e.key}
      emptyText="No backup or restore has run yet. Start the first backup with Backup now." />
  </section>`;
}

function UsersCard({ rows }) {
  const columns = [
    { key: 'user', header: 'User', cell: u => html`<${CutText} text=${u.name} strong=${true} /><${CutText} text=${u.email} muted=${true} />` },
    { key: 'size', header: 'Stored', value: u => u.size, numeric: true, nowrap: true },
  ];
  return html`<section class="card" aria-labelledby="users-title">
    <div class="card-head"><div><h2 id="users-title">Largest users</h2>
      <p class="card-description">The ten users whose backups take the most room.</p></div></div>
    <${DataTable} label="Largest users" columns=${columns} rows=${rows} rowKey=${u => u.key}
      emptyText="Nothing is stored yet: sizes show after the first backup." />
  </section>`;
}

function CancelDialog({ domain, onDismiss, onCancelled }) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const confirm = async () => {
    setBusy(true);
    setMessage('');
    try {
      await cancelNow();
      onCancelled();
    } catch (error) {
      setMessage(error.message);
      setBusy(false);
    }
  };
  const footer = html`<${Button} onClick=${onDismiss} disabled=${busy} data-autofocus>Keep it running<//>
    <${Button} type="submit" kind="danger" busy=${busy}>Stop the backup of ${domain}<//>`;
  return html`<${Dialog} title="Stop the running backup" onDismiss=${onDismiss} onSubmit=${confirm} busy=${busy} footer=${footer}>
    <${FormMessage} text=${message} />
    <p class="dialog-text">The backup of <strong>${domain}</strong> stops after the items it is saving now. What it saved so far is kept; the next backup goes on from there.</p>
  <//>`;
}

function StatusCard({ domain, running, remain, live, onBackup, starting, cancelling, onCancel }) {
  const liveText = { connecting: 'Connecting to live status…', live: 'Live', reconnecting: 'Live status lost: reconnecting…' }[live];
  return html`<section class="card" aria-labelledby="status-title">
    <div class="card-head">
      <div>
        <h2 id="status-title">Backup of ${domain}</h2>
        <p class="card-description live-state"><span class=${`live-dot ${live}`} aria-hidden="true"></span>${liveText}</p>
      </div>
      <div class="card-actions">
        ${running ? html`<${Button} kind="danger" busy=${cancelling} onClick=${onCancel}>${cancelling ? 'Cancelling…' : 'Cancel'}<//>` : null}
        <${Button} kind="primary" icon="refresh" busy=${starting} disabled=${running} onClick=${onBackup}>Backup now<//>
      </div>
    </div>
    <div class="card-body status-line" role="status" aria-live="polite">
      ${running ? html`<${StatusDot} state="running" label="Running" />` : html`<${StatusDot} state="cancelled" label="Not running" />`}
      <span class="status-text">${running ? remain || BACKING_UP : remain}</span>
    </div>
  </section>`;
}

function Overview({ info }) {
  const [words, setWords] = useState(info.keyWords || {});
  const [slices, setSlices] = useState(() => pieSlices((info.paraKey || {}).pieChartData));
  const [starting, setStarting] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const domain = String((info.paraKey || {}).domain || words.domain || '').toLowerCase();
  const { status, live } = useStatusChannel(domain);
  const running = status ? !status.IsDone : words.isRunning === '1';
  const remain = status && status.RemainMinutes !== undefined ? status.RemainMinutes : words.remainMinutes;
  const recent = status && status.RecentHistories !== undefined ? status.RecentHistories : words.recentHistories;
  const wasRunning = useRef(running);

  // A run that ended changed the figures: read them again.
  useEffect(() => {
    if (wasRunning.current && !running) {
      setCancelling(false);
      pageInfo('overview').then(
        fresh => {
          setWords(fresh.keyWords || {});
          setSlices(pieSlices((fresh.paraKey || {}).pieChartData));
        },
        error => notify.error(error.message),
      );
    }
    wasRunning.current = running;
  }, [running]);

  const backup = async () => {
    setStarting(true);
    try {
      await backupNow();
      notify.success(`A backup of ${domain} has been started.`);
    } catch (error) {
      notify.error(error.message);
    }
    setStarting(false);
  };

  return html`<div class="overview">
    ${words.lowDiskSpace ? html`<div class="notice error" role="alert"><p class="notice-text">${words.lowDiskSpace}</p></div>` : null}
    <${StatusCard} domain=${domain} running=${running} remain=${remain} live=${live} onBackup=${backup} starting=${starting}
      cancelling=${cancelling} onCancel=${() => setConfirming(true)} />
    <${Figures} words=${words} />
    <${EventsCard} rows=${events(recent)} />
    <div class="overview-split">
      <${StorageCard} slices=${slices} />
      <${UsersCard} rows=${largestUsers(words.userUsageList)} />
    </div>
    ${
      confirming
        ? html`<${CancelDialog} domain=${domain} onDismiss=${() => setConfirming(false)}
            onCancelled=${() => {
              setConfirming(false);
              setCancelling(true);
              notify.success(`The backup of ${domain} is being stopped.`);
            }} />`
        : null
    }
  </div>`;
}

export function mount(root, info) {
  render(html`<${Overview} info=${info} />`, root);
}
