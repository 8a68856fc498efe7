// A tree (folders, organisational units) with one focusable item at a time. Keyboard: Up and
// Down move, Right opens a node or goes to its first child, Left closes it or goes to its
// parent, Home and End, Enter or Space choose. Children load when a node first opens, with a
// spinner at that node; a load that fails says so at the node and is tried again on reopening.
import { html, useEffect, useRef, useState } from '../lib/html.js';
import { Spinner } from './button.js';
import { Icon } from './icons.js';

// nodes: [{ id, name, isParent, note? }] (note: a word shown after the name, e.g. "read-only");
// loadChildren(node) → a promise of such nodes; selected: the chosen id; onSelect(node).
export function Tree({ label, nodes, loadChildren, selected, onSelect }) {
  const [open, setOpen] = useState({});
  const [children, setChildren] = useState({});
  const [focused, setFocused] = useState(null);
  const list = useRef(null);

  const visible = [];
  const walk = (items, level, parent) => {
    for (const node of items) {
      visible.push({ node, level, parent });
      const below = children[node.id];
      if (open[node.id] && Array.isArray(below)) walk(below, level + 1, node.id);
    }
  };
  walk(nodes, 1, null);
  const current = visible.some(v => v.node.id === focused) ? focused : visible[0]?.node.id;

  useEffect(() => {
    if (!list.current || !list.current.contains(document.activeElement)) return;
    const item = list.current.querySelector(`[data-index="${visible.findIndex(v => v.node.id === current)}"]`);
    if (item) item.focus();
  }, [current]);

  const load = node => {
    setChildren(c => ({ ...c, [node.id]: 'loading' }));
    loadChildren(node).then(
      found => setChildren(c => ({ ...c, [node.id]: found })),
      error => setChildren(c => ({ ...c, [node.id]: { error: error.message } })),
    );
  };

  const toggle = (node, wanted) => {
    if (!node.isParent) return;
    const opening = wanted ?? !open[node.id];
    setOpen(o => ({ ...o, [node.id]: opening }));
    const known = children[node.id];
    if (opening && (known === undefined || (known && known.error))) load(node);
  };

  const keyDown = (event, index) => {
    const { node, parent } = visible[index];
    const move = to => {
      event.preventDefault();
      const target = visible[Math.max(0, Math.min(visible.length - 1, to))];
      setFocused(target.node.id);
    };
    switch (event.key) {
      case 'ArrowDown':
        return move(index + 1);
      case 'ArrowUp':
        return move(index - 1);
      case 'Home':
        return move(0);
      case 'End':
        return move(visible.length - 1);
      case 'ArrowRight':
        event.preventDefault();
        if (node.isParent && !open[node.id]) return toggle(node, true);
        if (visible[index + 1] && visible[index + 1].parent === node.id) return move(index + 1);
        return undefined;
      case 'ArrowLeft':
        event.preventDefault();
        if (open[node.id]) return toggle(node, false);
        if (parent !== null) return move(visible.findIndex(v => v.node.id === parent));
        return undefined;
      case 'Enter':
      case ' ':
        event.preventDefault();
        return onSelect(node);
      default:
        return undefined;
    }
  };

  const stateOf = node => {
    const below = children[node.id];
    if (!open[node.id]) return null;
    if (below === 'loading') return html`<span class="tree-note"><${Spinner} label=${`Loading ${node.name}`} /></span>`;
    if (below && below.error) return html`<span class="tree-note error">${below.error}</span>`;
    if (Array.isArray(below) && below.length === 0) return html`<span class="tree-note">empty</span>`;
    return null;
  };

  return html`<ul class="tree" role="tree" aria-label=${label} ref=${list}>
    ${visible.map(
      ({ node, level }, index) => html`<li key=${node.id} role="treeitem" class=${node.id === selected ? 'tree-item selected' : 'tree-item'}
          aria-level=${level} aria-selected=${node.id === selected ? 'true' : 'false'}
          aria-expanded=${node.isParent ? String(Boolean(open[node.id])) : undefined}
          tabindex=${node.id === current ? '0' : '-1'} data-index=${index} style=${{ '--level': String(level) }}
          onKeyDown=${event => keyDown(event, index)} onFocus=${() => setFocused(node.id)}
          onClick=${() => {
            setFocused(node.id);
            onSelect(node);
          }}>
        <span class="tree-toggle" aria-hidden="true" onClick=${event => {
          event.stopPropagation();
          setFocused(node.id);
          toggle(node);
        }}>
          ${node.isParent ? html`<${Icon} name=${open[node.id] ? 'chevronDown' : 'chevronRight'} small=${true} />` : null}
        </span>
        <span class="tree-name" title=${node.name}>${node.name}</span>
        ${node.note ? html`<span class="tree-note">${node.note}</span>` : null}
        ${stateOf(node)}
      </li>`,
    )}
  </ul>`;
}
