// A modal dialog on the browser's own <dialog>: the rest of the page is inert while it is open,
// so the focus stays inside; it moves in on opening (to [data-autofocus], else the first field)
// and returns to the element that had it when the dialog goes. Escape and the close button ask
// the owner to close it (onDismiss) unless its work is running (busy).
import { html, useEffect, useUniqueId, useRef } from '../lib/html.js';
import { Icon } from './icons.js';

const FOCUSABLE =
  'input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), [href]';

export function Dialog({ title, onDismiss, onSubmit, busy = false, wide = false, footer, children }) {
  const ref = useRef(null);
  const titleId = useUniqueId();
  const state = useRef({ busy, onDismiss, gone: false });
  state.current.busy = busy;
  state.current.onDismiss = onDismiss;

  useEffect(() => {
    const dialog = ref.current;
    const opener = document.activeElement;
    dialog.showModal();
    const first =
      dialog.querySelector('[data-autofocus]') ||
      dialog.querySelector(`.dialog-body :is(${FOCUSABLE})`) ||
      dialog.querySelector(`.dialog-foot :is(${FOCUSABLE})`);
    if (first) first.focus();
    return () => {
      state.current.gone = true;
      if (dialog.open) dialog.close();
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    };
  }, []);

  const requestClose = () => {
    if (!state.current.busy) state.current.onDismiss();
  };
  // Escape fires "cancel"; the owner decides, so the dialog never closes behind its back.
  const cancel = event => {
    event.preventDefault();
    requestClose();
  };
  // The browser may still close it (a repeated Escape): the owner learns of it all the same.
  const closed = () => {
    if (!state.current.gone) state.current.onDismiss();
  };
  // A dialog opened from inside a page's form keeps its submit to itself.
  const submit = event => {
    event.preventDefault();
    event.stopPropagation();
    if (!state.current.busy && onSubmit) onSubmit();
  };

  return html`<dialog ref=${ref} class=${wide ? 'dialog wide' : 'dialog'} aria-labelledby=${titleId}
      onCancel=${cancel} onClose=${closed}>
    <form onSubmit=${submit} novalidate>
      <div class="dialog-head">
        <h2 id=${titleId}>${title}</h2>
        <button type="button" class="dialog-close" onClick=${requestClose}>
          <${Icon} name="x" /><span class="sr-only">Close</span>
        </button>
      </div>
      <div class="dialog-body">${children}</div>
      <div class="dialog-foot">${footer}</div>
    </form>
  </dialog>`;
}
