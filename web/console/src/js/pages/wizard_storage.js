// The wizard's storage step: the catalogue folder on this server, and where the backups go (a
// local folder, an SMB share, S3, Azure Blob or Google Cloud Storage) with the fields of that
// provider. "Test and continue" has the server write and delete a small test file there.
import { wizardStorage } from '../api.js';
import { Button } from '../components/button.js';
import { CheckField, FileField, SelectField, TextField } from '../components/field.js';
import { FormMessage } from '../components/notice.js';
import { html, useEffect, useRef, useState } from '../lib/html.js';
import { FolderField } from './folder_picker.js';

const LOCAL = '0';
const SMB = '10';
const S3 = '20';
const AZURE = '30';
const CLOUD = '40';

const methods = [
  { value: LOCAL, label: 'A folder on this server' },
  { value: SMB, label: 'An SMB network share' },
  { value: S3, label: 'S3 object storage' },
  { value: AZURE, label: 'Azure Blob Storage' },
  { value: CLOUD, label: 'Google Cloud Storage' },
];

// What each provider needs, in the words the fields show when it is missing.
const required = {
  [LOCAL]: { BasePath: 'Enter or choose the folder the backups go to.' },
  [SMB]: { Node: 'Enter the share as //server/share, with a folder after it if you want one.' },
  [S3]: {
    ServiceUrl: 'Enter the address of the S3 service, e.g. https://s3.eu-west-1.amazonaws.com.',
    Bucket: 'Enter the name of the bucket the backups go to.',
    AccessKey: 'Enter the access key of an account that may write to the bucket.',
    SecretKey: 'Enter the secret key that belongs to the access key.',
  },
  [AZURE]: { ConnectionString: "Paste the storage account's connection string from its Access keys page." },
  [CLOUD]: { GcsBucket: 'Enter the name of the bucket the backups go to.' },
};

// The server's refusals, by code, at the field they are about.
const fieldOfCode = {
  5003: 'IndexPath',
  5004: 'IndexPath',
  5005: 'IndexPath',
  5007: 'BasePath',
  5008: 'Node',
  5009: 'AccessKey',
  5010: 'AccessKey',
  5011: 'Bucket',
  5013: 'ServiceUrl',
  5014: 'ConnectionString',
  5015: 'KeyFile',
  5016: 'GcsBucket',
};

const sentence = text => (/[.!?]$/.test(text) ? text : `${text}.`);

function providerJson(method, v) {
  switch (method) {
    case LOCAL:
      return { BasePath: v.BasePath.trim() };
    case SMB:
      return { Node: v.Node.trim(), User: v.User.trim(), Password: v.Password };
    case S3:
      return {
        ServiceUrl: v.ServiceUrl.trim(),
        Bucket: v.Bucket.trim(),
        AccessKey: v.AccessKey.trim(),
        SecretKey: v.SecretKey,
        ForcePathStyle: v.ForcePathStyle,
      };
    case AZURE:
      return { ConnectionString: v.ConnectionString.trim() };
    default:
      return { Bucket: v.GcsBucket.trim() };
  }
}

function problems(method, v, keyFile) {
  const found = {};
  if (v.IndexPath.trim() === '') found.IndexPath = 'Enter or choose the folder for the catalogue.';
  for (const [name, text] of Object.entries(required[method])) if (v[name].trim() === '') found[name] = text;
  if (method === CLOUD && !keyFile) found.KeyFile = 'Choose the JSON key file of a service account that may write to the bucket.';
  return found;
}

function ProviderFields({ method, values, set, errors, onKeyFile }) {
  const text = (name, label, extra = {}) =>
    html`<${TextField} label=${label} value=${values[name]} onValue=${set(name)} error=${errors[name]}
      autocomplete="off" spellcheck=${false} ...${extra} />`;
  switch (method) {
    case LOCAL:
      return html`<${FolderField} label="Backup folder" value=${values.BasePath} onValue=${set('BasePath')}
        error=${errors.BasePath} pickerTitle="Choose the backup folder"
        help="The backed-up mail, files and items are stored here. Use a disk with room to grow." />`;
    case SMB:
      return html`${text('Node', 'Share', { help: 'For example //nas.example.com/backups/rarozurid.' })}
        <div class="form-row">
          ${text('User', 'User name', { optional: true })}
          ${text('Password', 'Password', { type: 'password', optional: true, autocomplete: 'new-password' })}
        </div>`;
    case S3:
      return html`${text('ServiceUrl', 'Service address', { help: 'The endpoint of the S3 service or of a compatible one.' })}
        ${text('Bucket', 'Bucket')}
        <div class="form-row">
          ${text('AccessKey', 'Access key')}
          ${text('SecretKey', 'Secret key', { type: 'password', autocomplete: 'new-password' })}
        </div>
        <${CheckField} label="Use path-style addresses (most S3-compatible services need this)"
          checked=${values.ForcePathStyle} onValue=${set('ForcePathStyle')} />`;
    case AZURE:
      return text('ConnectionString', 'Connection string', { type: 'password', autocomplete: 'new-password' });
    default:
      return html`${text('GcsBucket', 'Bucket')}
        <${FileField} label="Service account key (JSON)" accept=".json,application/json" onFile=${onKeyFile}
          error=${errors.KeyFile} help="The key of a service account that may create and delete objects in the bucket." />`;
  }
}

// paths: the server's suggestions { indexpath, datapath }; onDone() once the storage is kept.
export function StorageStep({ paths, onDone }) {
  const [method, setMethod] = useState(LOCAL);
  const [values, setValues] = useState({
    IndexPath: paths.indexpath || '',
    BasePath: paths.datapath || '',
    Node: '',
    User: '',
    Password: '',
    ServiceUrl: '',
    Bucket: '',
    AccessKey: '',
    SecretKey: '',
    ForcePathStyle: true,
    ConnectionString: '',
    GcsBucket: '',
  });
  const [compress, setCompress] = useState(true);
  const [keyFile, setKeyFile] = useState(null);
  const [errors, setErrors] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const form = useRef(null);

  useEffect(() => {
    const invalid = form.current && form.current.querySelector('[aria-invalid="true"]');
    if (invalid) invalid.focus();
  }, [errors]);

  const set = name => value => setValues(v => ({ ...v, [name]: value }));

  const submit = async event => {
    event.preventDefault();
    if (busy) return;
    const found = problems(method, values, keyFile);
    setErrors(found);
    setMessage('');
    if (Object.keys(found).length > 0) return;
    setBusy(true);
    try {
      await wizardStorage(
        {
          Method: method,
          IndexPath: values.IndexPath.trim(),
          IsCompress: compress ? 'true' : 'false',
          Json: JSON.stringify(providerJson(method, values)),
        },
        method === CLOUD ? keyFile : null,
      );
      onDone();
    } catch (error) {
      const field = fieldOfCode[error.code];
      if (field) setErrors({ [field]: error.message });
      else setMessage(error.code === 5050 ? `The storage test failed: ${sentence(error.message)} Check the settings above and try again.` : error.message);
      setBusy(false);
    }
  };

  return html`<form class="wizard-form" onSubmit=${submit} novalidate ref=${form}>
    <div>
      <h2>Where backups are kept</h2>
      <p class="lead">The catalogue (the index of every backed-up item) stays on this server; the backups go to the storage you choose.</p>
    </div>
    <${FormMessage} text=${message} />
    <${FolderField} label="Catalogue folder" value=${values.IndexPath} onValue=${set('IndexPath')} error=${errors.IndexPath}
      pickerTitle="Choose the catalogue folder" help="A folder on a local disk of this server; it is made if it does not exist." />
    <${SelectField} label="Backup storage" value=${method} onValue=${m => {
      setMethod(m);
      setErrors({});
      setMessage('');
    }} options=${methods} />
    <${ProviderFields} method=${method} values=${values} set=${set} errors=${errors} onKeyFile=${setKeyFile} />
    <${CheckField} label="Compress backups" checked=${compress} onValue=${setCompress}
      help="Saves room in the storage at the cost of some processor time." />
    <div class="wizard-actions">
      <span class="wizard-progress" role="status">${busy ? 'Testing the storage: writing and deleting a test file…' : ''}</span>
      <${Button} type="submit" kind="primary" busy=${busy}>Test and continue<//>
    </div>
  </form>`;
}
