// Form fields: the label above, the help below, and the error under the field in words that say
// what to do. The input names its help and error (aria-describedby) and says when it is invalid.
import { html, useUniqueId } from '../lib/html.js';
import { Icon } from './icons.js';

function FieldError({ id, text }) {
  return text
    ? html`<p class="field-error" id=${id}><${Icon} name="alert" small=${true} /><span>${text}</span></p>`
    : null;
}

function describedBy(error, errorId, help, helpId) {
  return [error && errorId, help && helpId].filter(Boolean).join(' ') || undefined;
}

function LabelText({ label, optional }) {
  return html`${label}${optional ? html` <span class="optional">(optional)</span>` : null}`;
}

// A text, e-mail or password input. value/onValue keep it controlled; inputRef reaches the element.
export function TextField({ label, type = 'text', value, onValue, error, help, optional, inputRef, ...rest }) {
  const id = useUniqueId();
  const errorId = `${id}-error`;
  const helpId = `${id}-help`;
  return html`<div class="field">
    <label for=${id}><${LabelText} label=${label} optional=${optional} /></label>
    <input id=${id} type=${type} value=${value} ref=${inputRef}
      onInput=${event => onValue(event.currentTarget.value)}
      aria-invalid=${error ? 'true' : undefined} aria-describedby=${describedBy(error, errorId, help, helpId)}
      ...${rest} />
    <${FieldError} id=${errorId} text=${error} />
    ${help ? html`<p class="field-help" id=${helpId}>${help}</p>` : null}
  </div>`;
}

// options: [{ value, label }].
export function SelectField({ label, value, onValue, options, error, help, inputRef, ...rest }) {
  const id = useUniqueId();
  const errorId = `${id}-error`;
  const helpId = `${id}-help`;
  return html`<div class="field">
    <label for=${id}>${label}</label>
    <select id=${id} value=${value} ref=${inputRef} onChange=${event => onValue(event.currentTarget.value)}
      aria-invalid=${error ? 'true' : undefined} aria-describedby=${describedBy(error, errorId, help, helpId)}
      ...${rest}>
      ${options.map(o => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}
    </select>
    <${FieldError} id=${errorId} text=${error} />
    ${help ? html`<p class="field-help" id=${helpId}>${help}</p>` : null}
  </div>`;
}

export function CheckField({ label, checked, onValue, help, ...rest }) {
  const id = useUniqueId();
  const helpId = `${id}-help`;
  return html`<div class="field">
    <label class="check" for=${id}>
      <input id=${id} type="checkbox" checked=${checked} onChange=${event => onValue(event.currentTarget.checked)}
        aria-describedby=${help ? helpId : undefined} ...${rest} />
      <span>${label}</span>
    </label>
    ${help ? html`<p class="field-help" id=${helpId}>${help}</p>` : null}
  </div>`;
}

// A group of checkboxes under one legend; selected holds the chosen values.
export function CheckListField({ legend, choices, selected, onValue, error, help, disabled, firstRef }) {
  const id = useUniqueId();
  const errorId = `${id}-error`;
  const helpId = `${id}-help`;
  const toggle = (choice, on) => onValue(on ? selected.concat(choice) : selected.filter(s => s !== choice));
  return html`<fieldset class="field" aria-describedby=${describedBy(error, errorId, help, helpId)} disabled=${disabled}>
    <legend>${legend}</legend>
    <div class=${error ? 'check-list invalid' : 'check-list'}>
      ${choices.map(
        (choice, index) => html`<label class="check" key=${choice} title=${choice}>
        <input type="checkbox" checked=${selected.includes(choice)} ref=${index === 0 ? firstRef : undefined}
          onChange=${event => toggle(choice, event.currentTarget.checked)} />
        <span>${choice}</span>
      </label>`,
      )}
    </div>
    <${FieldError} id=${errorId} text=${error} />
    ${help ? html`<p class="field-help" id=${helpId}>${help}</p>` : null}
  </fieldset>`;
}

// A file to upload; onFile gets the chosen File, or null when the choice is cleared.
export function FileField({ label, onFile, error, help, inputRef, ...rest }) {
  const id = useUniqueId();
  const errorId = `${id}-error`;
  const helpId = `${id}-help`;
  return html`<div class="field">
    <label for=${id}>${label}</label>
    <input id=${id} type="file" ref=${inputRef} onChange=${event => onFile(event.currentTarget.files[0] || null)}
      aria-invalid=${error ? 'true' : undefined} aria-describedby=${describedBy(error, errorId, help, helpId)}
      ...${rest} />
    <${FieldError} id=${errorId} text=${error} />
    ${help ? html`<p class="field-help" id=${helpId}>${help}</p>` : null}
  </div>`;
}
