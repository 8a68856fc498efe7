// Messages for the person at the console. NoticeArea is the live region at the top of the
// content: errors stay until dismissed, successes fade after a while. Notice is one message, also
// used inline in forms and dialogs inside their own live region (FormMessage).
import { html, useEffect, useState } from '../lib/html.js';
import { Icon } from './icons.js';

const SUCCESS_SHOWN_MS = 6000;
const FADE_MS = 600;
const iconOf = { error: 'alert', success: 'check', info: 'info' };

const listeners = new Set();
let notices = [];
let nextId = 1;

function publish(list) {
  notices = list;
  for (const listener of listeners) listener(notices);
}

function add(kind, text) {
  const message = String(text);
  publish(notices.filter(n => n.text !== message).concat({ id: nextId++, kind, text: message }));
}

function dismiss(id) {
  publish(notices.filter(n => n.id !== id));
}

export const notify = {
  error: text => add('error', text),
  success: text => add('success', text),
};

function Notice({ kind, text, onDismiss }) {
  return html`<div class=${`notice ${kind}`}>
    <${Icon} name=${iconOf[kind]} />
    <p class="notice-text">${text}</p>
    ${
      onDismiss
        ? html`<button type="button" class="notice-dismiss" onClick=${onDismiss}>
          <${Icon} name="x" small=${true} /><span class="sr-only">Dismiss this message</span>
        </button>`
        : null
    }
  </div>`;
}

function FadingNotice({ notice }) {
  const [fading, setFading] = useState(false);
  useEffect(() => {
    const fade = setTimeout(() => setFading(true), SUCCESS_SHOWN_MS);
    const gone = setTimeout(() => dismiss(notice.id), SUCCESS_SHOWN_MS + FADE_MS);
    return () => {
      clearTimeout(fade);
      clearTimeout(gone);
    };
  }, [notice.id]);
  return html`<div class=${fading ? 'fading' : ''}>
    <${Notice} kind=${notice.kind} text=${notice.text} onDismiss=${() => dismiss(notice.id)} />
  </div>`;
}

export function NoticeArea() {
  const [list, setList] = useState(notices);
  useEffect(() => {
    listeners.add(setList);
    setList(notices);
    return () => listeners.delete(setList);
  }, []);
  const errors = list.filter(n => n.kind === 'error');
  const others = list.filter(n => n.kind !== 'error');
  return html`
    <div role="alert">
      ${errors.map(n => html`<${Notice} key=${n.id} kind="error" text=${n.text} onDismiss=${() => dismiss(n.id)} />`)}
    </div>
    <div role="status">${others.map(n => html`<${FadingNotice} key=${n.id} notice=${n} />`)}</div>`;
}

// The message of one form, in a live region that exists before the message does.
export function FormMessage({ kind = 'error', text }) {
  return html`<div role=${kind === 'error' ? 'alert' : 'status'} class="form-message">
    ${text ? html`<${Notice} kind=${kind} text=${text} />` : null}
  </div>`;
}
