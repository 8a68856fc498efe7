// A state as a small coloured dot with its word beside it, never the colour alone.
import { html } from '../lib/html.js';

const words = {
  success: 'Success',
  partial: 'Partial success',
  failed: 'Failed',
  running: 'Running',
  cancelled: 'Cancelled',
};

// state: one of the keys above; label: another word for it where the page has one.
export function StatusDot({ state, label }) {
  return html`<span class=${`status ${state}`}><span class="status-dot" aria-hidden="true"></span>${label || words[state]}</span>`;
}
