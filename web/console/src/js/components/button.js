// Buttons. A busy button shows a spinner and refuses further presses while its work runs; it
// keeps the focus (aria-disabled rather than disabled) so that keyboard users stay in place.
import { html } from '../lib/html.js';
import { Icon } from './icons.js';

export function Spinner({ label }) {
  return html`<span class="spinner" aria-hidden="true"></span>${label ? html`<span class="sr-only">${label}</span>` : null}`;
}

// kind: "primary", "danger", "quiet" or none; small: the compact size of table rows.
// buttonRef reaches the <button> element.
export function Button({
  kind,
  small,
  block,
  icon,
  busy = false,
  disabled = false,
  type = 'button',
  onClick,
  buttonRef,
  children,
  ...rest
}) {
  const classes = ['button', kind, small && 'small', block && 'block'].filter(Boolean).join(' ');
  const inactive = busy || disabled;
  const press = event => {
    if (inactive) {
      event.preventDefault();
      return;
    }
    if (onClick) onClick(event);
  };
  return html`<button type=${type} ref=${buttonRef} class=${classes} aria-disabled=${inactive ? 'true' : undefined}
      aria-busy=${busy ? 'true' : undefined} onClick=${press} ...${rest}>
    ${busy ? html`<${Spinner} label="Working…" />` : icon ? html`<${Icon} name=${icon} small=${small} />` : null}
    <span class="button-label">${children}</span>
  </button>`;
}
