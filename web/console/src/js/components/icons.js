// The console's one set of icons, drawn inline (no icon font, nothing fetched). Icons are
// decoration: a button that shows only an icon carries its own text for screen readers.
import { html } from '../lib/html.js';

const shapes = {
  alert: () => html`<circle cx="12" cy="12" r="8.5" /><path d="M12 7.5v5.5" /><path d="M12 16.2v.3" />`,
  check: () => html`<path d="m5 12.5 4.5 4.5L19 7.5" />`,
  chevronDown: () => html`<path d="m6 9 6 6 6-6" />`,
  chevronLeft: () => html`<path d="m15 18-6-6 6-6" />`,
  chevronRight: () => html`<path d="m9 18 6-6-6-6" />`,
  chevronsLeft: () => html`<path d="m12 17-5-5 5-5" /><path d="m18 17-5-5 5-5" />`,
  chevronsRight: () => html`<path d="m6 17 5-5-5-5" /><path d="m12 17 5-5-5-5" />`,
  globe: () =>
    html`<circle cx="12" cy="12" r="8.5" /><path d="M3.5 12h17" /><path d="M12 3.5c2.4 2.3 3.6 5.1 3.6 8.5s-1.2 6.2-3.6 8.5c-2.4-2.3-3.6-5.1-3.6-8.5S9.6 5.8 12 3.5z" />`,
  info: () => html`<circle cx="12" cy="12" r="8.5" /><path d="M12 11v5.5" /><path d="M12 7.8v.3" />`,
  key: () =>
    html`<circle cx="8" cy="15.5" r="3.5" /><path d="m10.6 13 8.4-8.5" /><path d="m16.2 7.3 2.6 2.6" /><path d="m13.8 9.8 2 2" />`,
  pencil: () =>
    html`<path d="M4.5 19.5h3.8L19 8.8a2.7 2.7 0 0 0-3.8-3.8L4.5 15.7v3.8z" /><path d="m13.8 6.5 3.7 3.7" />`,
  plus: () => html`<path d="M12 5v14" /><path d="M5 12h14" />`,
  refresh: () => html`<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3" /><path d="M19.5 4.5v4.2h-4.2" />`,
  signOut: () =>
    html`<path d="M14.5 4.5h3.5a1.5 1.5 0 0 1 1.5 1.5v12a1.5 1.5 0 0 1-1.5 1.5h-3.5" /><path d="m9.5 16.5-4.5-4.5 4.5-4.5" /><path d="M5 12h10" />`,
  trash: () =>
    html`<path d="M4.5 7h15" /><path d="M10 11v6" /><path d="M14 11v6" /><path d="M6.5 7l.8 12a1.5 1.5 0 0 0 1.5 1.5h6.4a1.5 1.5 0 0 0 1.5-1.5l.8-12" /><path d="M9.5 7V4.5h5V7" />`,
  user: () => html`<circle cx="12" cy="8.5" r="4" /><path d="M4.5 20a7.5 7.5 0 0 1 15 0" />`,
  x: () => html`<path d="m6.5 6.5 11 11" /><path d="m17.5 6.5-11 11" />`,
};

export function Icon({ name, small = false }) {
  const shape = shapes[name];
  return html`<svg class=${small ? 'icon small' : 'icon'} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
    ${shape ? shape() : null}
  </svg>`;
}
