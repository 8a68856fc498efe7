// The wizard's folder picker: a path field with a Browse button, and the dialog it opens, which
// walks the server's folders (not this computer's), shows the free space where a folder is
// chosen and makes a new folder inside the chosen one.
import { wizardCreateFolder, wizardFolders, wizardFreeSpace } from '../api.js';
import { Button } from '../components/button.js';
import { Dialog } from '../components/dialog.js';
import { TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { Tree } from '../components/tree.js';
import { html, useEffect, useState } from '../lib/html.js';

// The server marks the folders its account cannot write.
const asNodes = folders =>
  folders.map(f => ({ id: f.id, name: f.name, isParent: f.isParent !== false, note: f.icon === 'readonly' ? 'read-only' : '' }));

function joinPath(dir, name) {
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

// A typed path is asked about once typing pauses, not at every key.
const TYPING_PAUSE_MS = 400;

// The free space where `dir` lies, or the server's word on why the folder does not fit.
function useFreeSpace(dir) {
  const [state, setState] = useState({ text: '', problem: '' });
  useEffect(() => {
    if (!dir) {
      setState({ text: '', problem: '' });
      return undefined;
    }
    let current = true;
    setState({ text: 'Reading the free space…', problem: '' });
    const ask = setTimeout(() => {
      wizardFreeSpace(dir).then(
        answer => current && setState({ text: `Free space: ${answer.data}`, problem: '' }),
        error => current && setState({ text: '', problem: error.message }),
      );
    }, TYPING_PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(ask);
    };
  }, [dir]);
  return state;
}

function FolderDialog({ title, start, onChoose, onDismiss }) {
  const [roots, setRoots] = useState(null);
  const [failure, setFailure] = useState('');
  const [chosen, setChosen] = useState(start);
  const [name, setName] = useState('');
  const [nameError, setNameError] = useState('');
  const [creating, setCreating] = useState(false);
  const [treeKey, setTreeKey] = useState(0);
  const space = useFreeSpace(chosen);

  useEffect(() => {
    wizardFolders('').then(
      found => setRoots(asNodes(found)),
      error => setFailure(error.message),
    );
  }, []);

  const create = async () => {
    const folder = name.trim();
    if (!chosen) return setNameError('Choose the folder to make the new folder in first.');
    if (folder === '' || folder.includes('/') || folder === '.' || folder === '..') {
      return setNameError('Type a folder name without "/"; "." and ".." are not names.');
    }
    setNameError('');
    setCreating(true);
    try {
      await wizardCreateFolder(chosen, folder);
      setChosen(joinPath(chosen, folder));
      setName('');
      setTreeKey(k => k + 1);
    } catch (error) {
      setNameError(error.message);
    }
    setCreating(false);
  };

  const footer = html`<${Button} onClick=${onDismiss}>Cancel<//>
    <${Button} type="submit" kind="primary" disabled=${!chosen}>Use this folder<//>`;

  return html`<${Dialog} title=${title} wide=${true} onDismiss=${onDismiss} onSubmit=${() => onChoose(chosen)} footer=${footer}>
    <${FormMessage} text=${failure} />
    <div class="folder-tree" aria-busy=${roots ? undefined : 'true'}>
      ${
        roots
          ? html`<${Tree} key=${treeKey} label="Folders on the server" nodes=${roots}
              loadChildren=${node => wizardFolders(node.id).then(asNodes)} selected=${chosen}
              onSelect=${node => setChosen(node.id)} />`
          : failure
            ? null
            : html`<span class="skeleton w-60"></span><span class="skeleton w-40"></span>`
      }
    </div>
    <div class="field">
      <span class="label">Chosen folder</span>
      <p class="path-text">${chosen || 'None yet: choose a folder above.'}</p>
      ${space.problem ? html`<p class="field-error">${space.problem}</p>` : html`<p class="field-help">${space.text}</p>`}
    </div>
    <div class="inline-form">
      <${TextField} label="New folder inside the chosen one" value=${name} onValue=${setName} error=${nameError}
        autocomplete="off" spellcheck=${false} onKeyDown=${event => {
          if (event.key !== 'Enter') return;
          event.preventDefault();
          create();
        }} />
      <${Button} icon="plus" busy=${creating} onClick=${create}>Create folder<//>
    </div>
  <//>`;
}

// A folder path typed or chosen with the picker; the free space shows under it once it is set.
export function FolderField({ label, value, onValue, error, help, pickerTitle, inputRef }) {
  const [picking, setPicking] = useState(false);
  const space = useFreeSpace(value);
  return html`<div class="path-field">
    <${TextField} label=${label} value=${value} onValue=${onValue} error=${error || space.problem}
      help=${[help, space.text].filter(Boolean).join(' ')} inputRef=${inputRef} autocomplete="off" spellcheck=${false} />
    <${Button} onClick=${() => setPicking(true)} aria-label=${`Browse for the ${label.toLowerCase()}`}>Browse…<//>
    ${
      picking
        ? html`<${FolderDialog} title=${pickerTitle} start=${value} onDismiss=${() => setPicking(false)}
            onChoose=${path => {
              setPicking(false);
              onValue(path);
            }} />`
        : null
    }
  </div>`;
}
