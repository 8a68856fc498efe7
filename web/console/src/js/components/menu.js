// A button that opens a menu (the domain switch, the account menu). Keyboard: Enter, Space or
// the arrows open it; the arrows, Home and End move; Escape closes it and returns to the button;
// Tab or a click elsewhere closes it. Items with a `checked` value are a choice of one; items
// without one beside them are plain actions.
import { html, useEffect, useUniqueId, useRef, useState } from '../lib/html.js';
import { Icon } from './icons.js';

// content: what the button shows, which is also its name; heading: the menu's name, shown over
// its items unless showHeading is false; items: [{ key, label, icon?, checked?, onSelect }].
export function MenuButton({ buttonClass, content, heading, showHeading = true, items }) {
  const [open, setOpen] = useState(false);
  const [start, setStart] = useState('first');
  const anchor = useRef(null);
  const button = useRef(null);
  const menu = useRef(null);
  const menuId = useUniqueId();
  const choice = items.some(item => item.checked !== undefined);

  const entries = () => Array.from(menu.current ? menu.current.querySelectorAll('[role^="menuitem"]') : []);

  useEffect(() => {
    if (!open) return undefined;
    const list = entries();
    const checked = list.find(e => e.getAttribute('aria-checked') === 'true');
    const target = start === 'last' ? list[list.length - 1] : checked || list[0];
    if (target) target.focus();
    const outside = event => {
      if (anchor.current && !anchor.current.contains(event.target)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, [open]);

  const openAt = where => {
    setStart(where);
    setOpen(true);
  };

  const close = () => {
    setOpen(false);
    if (button.current) button.current.focus();
  };

  const buttonKey = event => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      openAt(event.key === 'ArrowUp' ? 'last' : 'first');
    }
  };

  const menuKey = event => {
    const list = entries();
    const at = list.indexOf(document.activeElement);
    const move = index => list[(index + list.length) % list.length].focus();
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        move(at + 1);
        break;
      case 'ArrowUp':
        event.preventDefault();
        move(at - 1);
        break;
      case 'Home':
        event.preventDefault();
        move(0);
        break;
      case 'End':
        event.preventDefault();
        move(list.length - 1);
        break;
      case 'Escape':
        event.preventDefault();
        close();
        break;
      case 'Tab':
        setOpen(false);
        break;
      default:
        break;
    }
  };

  const select = item => {
    close();
    item.onSelect();
  };

  return html`<div class="menu-anchor" ref=${anchor}>
    <button type="button" ref=${button} class=${buttonClass} aria-haspopup="menu" aria-expanded=${open ? 'true' : 'false'}
        aria-controls=${menuId} onClick=${() => (open ? setOpen(false) : openAt('first'))}
        onKeyDown=${buttonKey}>
      ${content}
    </button>
    <div class="menu" id=${menuId} hidden=${!open}>
      ${showHeading ? html`<p class="menu-heading" aria-hidden="true">${heading}</p>` : null}
      <ul role="menu" aria-label=${heading} ref=${menu} onKeyDown=${menuKey}>
        ${items.map(
          item => html`<li role="none" key=${item.key}>
            <button type="button" class="menu-item" tabindex="-1"
                role=${item.checked !== undefined ? 'menuitemradio' : 'menuitem'}
                aria-checked=${item.checked !== undefined ? String(Boolean(item.checked)) : undefined} onClick=${() => select(item)}>
              ${choice ? html`<span class="check-mark"><${Icon} name="check" small=${true} /></span>` : null}
              ${item.icon ? html`<${Icon} name=${item.icon} small=${true} />` : null}
              <span class="menu-label" title=${item.label}>${item.label}</span>
            </button>
          </li>`,
        )}
      </ul>
    </div>
  </div>`;
}
