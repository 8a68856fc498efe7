// A data table in its card: a skeleton while the first rows load, an empty state of one
// sentence with the action that fills it, long texts cut with an ellipsis (whole on hover, and
// on focus inside the row), numbers right-aligned. Wide tables scroll inside their card.
import { html } from '../lib/html.js';

const SKELETON_ROWS = 5;

// A text that may be cut: whole in its tooltip, and whole while its row holds the focus.
export function CutText({ text, muted = false, strong = false }) {
  const classes = ['truncate', muted && 'muted', strong && 'cell-strong'].filter(Boolean).join(' ');
  return html`<span class=${classes} title=${text}>${text}</span>`;
}

// columns: [{ key, header, value(row) → text, cell(row) → content?, truncate?, nowrap?,
// wrapsNarrow? (may wrap on narrow screens), numeric?, actions? (its buttons show only their
// icons on narrow screens), headerHidden? }]; a column with `cell` shows that, else its value.
// wide: the table is wider than its card and holds nothing to focus, so its scrolling region
// takes the focus itself, for keyboard users.
export function DataTable({ label, columns, rows, rowKey, loading, emptyText, emptyAction, wide = false }) {
  const classOf = column =>
    [
      column.numeric && 'numeric',
      column.actions && 'actions',
      column.nowrap && 'nowrap',
      column.wrapsNarrow && 'wraps-narrow',
    ]
      .filter(Boolean)
      .join(' ') || undefined;

  const cell = (column, row) => {
    if (column.cell) return column.cell(row);
    const text = column.value(row) ?? '';
    return column.truncate ? html`<${CutText} text=${text} />` : text;
  };

  const head = html`<thead>
    <tr>
      ${columns.map(
        column => html`<th key=${column.key} scope="col" class=${classOf(column)}>
          ${column.headerHidden ? html`<span class="sr-only">${column.header}</span>` : column.header}
        </th>`,
      )}
    </tr>
  </thead>`;

  if (!rows && loading) {
    return html`<div class="table-wrap" aria-busy="true">
      <table class="table">
        <caption class="sr-only">${label} (loading)</caption>
        ${head}
        <tbody>
          ${Array.from(
            { length: SKELETON_ROWS },
            (_, i) => html`<tr key=${i}>
            ${columns.map(column => html`<td key=${column.key}><span class="skeleton w-60"></span></td>`)}
          </tr>`,
          )}
        </tbody>
      </table>
    </div>`;
  }

  if (!rows || rows.length === 0) {
    return html`<div class="table-empty">
      <p>${emptyText}</p>
      ${emptyAction || null}
    </div>`;
  }

  return html`<div class=${loading ? 'table-wrap is-loading' : 'table-wrap'} aria-busy=${loading ? 'true' : undefined}
      tabindex=${wide ? '0' : undefined} role=${wide ? 'region' : undefined} aria-label=${wide ? label : undefined}>
    <table class="table">
      <caption class="sr-only">${label}</caption>
      ${head}
      <tbody>
        ${rows.map(
          row => html`<tr key=${rowKey(row)}>
          ${columns.map(column => html`<td key=${column.key} class=${classOf(column)}>${cell(column, row)}</td>`)}
        </tr>`,
        )}
      </tbody>
    </table>
  </div>`;
}
