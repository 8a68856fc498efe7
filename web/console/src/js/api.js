// The one module that speaks to the server. Every answer is an envelope {code, msg, data}: a
// call resolves with it on code 200; on 302 it sends the page to the envelope's path once and
// never settles, so that nothing retries; any other answer, and a server that cannot be
// reached, rejects with an ApiError whose message says what to do. Once signed in, every request
// carries the session's form key as X-CSRF-Token and forms travel sealed (form_cipher.js).
import { sealForm } from './form_cipher.js';

const KEY_ITEM = 'rarozurid.formKey';
const REDIRECT_ITEM = 'rarozurid.redirect';
// Two redirects within this time that lead back to where the first began are a loop.
const LOOP_WINDOW_MS = 10000;

const say = {
  network:
    'The console cannot reach the server. Check that the server is running and that this computer can reach it, then try again.',
  noKey: 'This page has lost its session key. Reload the page; if that does not help, sign in again.',
  tooLarge: 'The form is too large for the server. Shorten what you entered and send it again.',
  outside: 'The server asked to open a page outside the console; the console stayed on this page.',
  loop: "The server keeps sending the console between two pages. Sign out and in again; if it goes on, look at the server's log.",
  refused: code => `The server refused the request (code ${code}). Reload the page and try again.`,
  failed: status =>
    `The server could not answer (HTTP ${status}). Try again; if it fails again, look at the server's log.`,
  unreadable: status =>
    `The server sent an answer the console cannot read (HTTP ${status}). Reload the page and try again.`,
};

export class ApiError extends Error {
  constructor(message, code = 0) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
  }
}

// sessionStorage may be refused (privacy settings); the console then works without a key.
function stored(name) {
  try {
    return window.sessionStorage.getItem(name);
  } catch {
    return null;
  }
}

function store(name, value) {
  try {
    if (value === null) window.sessionStorage.removeItem(name);
    else window.sessionStorage.setItem(name, value);
  } catch {
    // Nothing to keep it in: the next page asks the server again.
  }
}

export const formKey = {
  get: () => stored(KEY_ITEM) || '',
  set: key => {
    if (typeof key === 'string' && key !== '') store(KEY_ITEM, key);
  },
  clear: () => store(KEY_ITEM, null),
};

// A path of this console: one leading "/", never "//" or "/\", which name another host.
function isConsolePath(path) {
  return typeof path === 'string' && /^\/(?![/\\])/.test(path);
}

// Opens a console page the server named; refuses another host, the page itself and a loop.
function goTo(path) {
  if (!isConsolePath(path)) return Promise.reject(new ApiError(say.outside));
  const target = new URL(path, window.location.origin);
  const here = window.location.pathname;
  let last = null;
  try {
    last = JSON.parse(stored(REDIRECT_ITEM) || 'null');
  } catch {
    last = null;
  }
  const now = Date.now();
  const backAgain = last && last.to === here && last.from === target.pathname && now - last.at < LOOP_WINDOW_MS;
  if (target.pathname === here || backAgain) {
    store(REDIRECT_ITEM, null);
    return Promise.reject(new ApiError(say.loop));
  }
  store(REDIRECT_ITEM, JSON.stringify({ from: here, to: target.pathname, at: now }));
  window.location.assign(target.pathname + target.search);
  return new Promise(() => {});
}

function describeFailure(response, text) {
  if (response.status === 413) return say.tooLarge;
  const type = response.headers.get('Content-Type') || '';
  const said = text.trim();
  // Message answers of the server are plain text: they say what went wrong in its own words.
  if (type.startsWith('text/plain') && said !== '' && said.length <= 300) return said;
  return response.status >= 500 ? say.failed(response.status) : say.unreadable(response.status);
}

async function readEnvelope(response) {
  let text;
  try {
    text = await response.text();
  } catch {
    throw new ApiError(say.network);
  }
  let envelope = null;
  try {
    envelope = JSON.parse(text);
  } catch {
    envelope = null;
  }
  if (envelope && typeof envelope === 'object' && typeof envelope.code === 'number') return envelope;
  throw new ApiError(describeFailure(response, text));
}

// The first set-up's one-time code: typed once, then sent with every call of the wizard. It
// travels in a header, never in an address, so that no log or history keeps it.
const SETUP_CODE_ITEM = 'rarozurid.setupCode';
const SETUP_CODE_HEADER = 'X-Setup-Code';

export const setupCode = {
  get: () => stored(SETUP_CODE_ITEM) || '',
  set: code => store(SETUP_CODE_ITEM, code),
  clear: () => store(SETUP_CODE_ITEM, null),
};

function requestHeaders(route) {
  const headers = { Accept: 'application/json' };
  const key = formKey.get();
  if (key) headers['X-CSRF-Token'] = key;
  const code = route.startsWith('wizard/') ? setupCode.get() : '';
  if (code) headers[SETUP_CODE_HEADER] = code;
  return headers;
}

function apiUrl(route, query) {
  return `/api/${route}${query ? `?${new URLSearchParams(query)}` : ''}`;
}

// route: below /api/ ("account/Login"); form: the fields to post, or a FormData sent as it is
// (multipart, the wizard's forms); seal: false only for the forms sent before a session has a
// key (sign-in, password recovery).
async function call(route, { method = 'GET', query, form, seal = true } = {}) {
  const headers = requestHeaders(route);
  let body;
  if (form instanceof FormData) {
    body = form;
  } else if (form) {
    const text = new URLSearchParams(form).toString();
    if (seal) {
      try {
        body = sealForm(formKey.get(), text);
      } catch {
        throw new ApiError(say.noKey);
      }
    } else {
      body = text;
    }
    headers['Content-Type'] = 'application/x-www-form-urlencoded';
  }
  let response;
  try {
    response = await fetch(apiUrl(route, query), { method, headers, body, credentials: 'same-origin', cache: 'no-store' });
  } catch {
    throw new ApiError(say.network);
  }
  const envelope = await readEnvelope(response);
  if (envelope.code === 302) return goTo(envelope.data);
  if (envelope.code !== 200) throw new ApiError(envelope.msg || say.refused(envelope.code), envelope.code);
  return envelope;
}

// The page's information; a signed-in page also learns the session's form key from it.
export async function pageInfo(page) {
  const envelope = await call('common/PageInfo', { query: { page } });
  store(REDIRECT_ITEM, null);
  const words = envelope.data && envelope.data.keyWords;
  if (words && words.encryptionKey) formKey.set(words.encryptionKey);
  return envelope.data || {};
}

export async function login(email, password, captcha) {
  const form = { email, password };
  if (captcha !== undefined) form.captcha = captcha;
  const envelope = await call('account/Login', { method: 'POST', form, seal: false });
  formKey.set(envelope.data && envelope.data.encryptionKey);
  return envelope;
}

// A new image each time: the query only defeats caches.
export function captchaUrl() {
  return `/api/account/Captcha?t=${Date.now()}`;
}

export async function logout() {
  const envelope = await call('account/Logout', { method: 'POST' });
  formKey.clear();
  window.location.assign(isConsolePath(envelope.data) ? envelope.data : '/login.html?logout');
  return new Promise(() => {});
}

export const changePassword = (orgpwd, newpwd) =>
  call('account/ChangePassword', { method: 'POST', form: { orgpwd, newpwd } });

export const retrievePassword = email =>
  call('account/RetrievePassword', { method: 'POST', form: { email }, seal: false });

export const resetPassword = (key, password) =>
  call('account/ResetPassword', { method: 'POST', form: { key, password }, seal: false });

export const switchDomain = domain => call('account/SwitchDomain', { method: 'POST', form: { domain } });

export const getAccounts = page => call('account/GetAccounts', { method: 'POST', form: { page: String(page) } });

export const getAccount = email => call('account/GetAccount', { method: 'POST', form: { email } });

// account: { UID, Uname, Email, Role, IsActived, Password, Domains: [names] }.
export const saveAccount = account =>
  call('account/SaveAccount', {
    method: 'POST',
    form: {
      UID: String(account.UID),
      Uname: account.Uname,
      Email: account.Email,
      Role: String(account.Role),
      IsActived: account.IsActived ? 'true' : 'false',
      Password: account.Password,
      Domains: account.Domains.join(','),
    },
  });

export const delAccount = email => call('account/DelAccount', { method: 'POST', form: { email } });

export const backupNow = () => call('common/BackupNow', { method: 'POST' });

export const cancelNow = () => call('common/CancelNow', { method: 'POST' });

// The wizard. Its steps answer envelopes; their forms are multipart (files ride along) and are
// not sealed: before set-up no session has a key.
function multipart(fields, files = {}) {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) form.append(name, value);
  for (const [name, file] of Object.entries(files)) if (file) form.append(name, file, file.name);
  return form;
}

export const wizardWelcome = () => call('wizard/WizardWelcome', { method: 'POST' });

export const addNewDomain = () => call('wizard/AddNewDomain', { method: 'POST' });

// fields: { Method, IndexPath, IsCompress, Json }; file: the Cloud Storage key, when chosen.
export const wizardStorage = (fields, file) =>
  call('wizard/WizardStorage', { method: 'POST', form: multipart(fields, { file }) });

export const wizardFreeSpace = dir => call('wizard/GetFreeSpace', { query: { dir } });

export const wizardCreateFolder = (dir, newfolder) => call('wizard/WizardCreateFolder', { query: { dir, newfolder } });

export const wizardDomain = (domain, administrator, file) =>
  call('wizard/WizardDomain', { method: 'POST', form: multipart({ domain, administrator }, { file }) });

export const wizardGrantAccess = () => call('wizard/WizardGrantAccess', { method: 'POST' });

export const wizardGetUsers = orgPath => call('wizard/WizardGetUsers', { query: { orgPath } });

// ids: the chosen users' ids; the server reads each followed by ",".
export const wizardSaveUsers = ids =>
  call('wizard/WizardSaveUsers', { method: 'POST', form: multipart({ userList: ids.map(id => `${id},`).join('') }) });

export const wizardFinish = ({ fullName, email, password, company }) =>
  call('wizard/WizardFinish', {
    method: 'POST',
    form: multipart({ loginfullname: fullName, loginemail: email, password, logincompany: company }),
  });

// The folder listing answers no envelope: a bare array of folders, or an HTTP status whose reason
// says what went wrong.
const folderRefusals = {
  400: 'The server cannot list this folder: it does not exist or its path is not allowed. Choose another folder.',
  403: 'The server refused to list this folder. If the set-up window has closed, reload the page and start again.',
};

export async function wizardFolders(id) {
  let response;
  try {
    response = await fetch(apiUrl('wizard/GetLocalFolders', { id }), {
      headers: requestHeaders('wizard/'),
      credentials: 'same-origin',
      cache: 'no-store',
    });
  } catch {
    throw new ApiError(say.network);
  }
  let list = null;
  try {
    list = await response.json();
  } catch {
    list = null;
  }
  if (response.ok && Array.isArray(list)) return list;
  const reason = response.statusText && response.statusText !== 'OK' ? `${response.statusText}. ` : '';
  throw new ApiError(reason + (folderRefusals[response.status] || say.failed(response.status)), response.status);
}

// The histories. top: the newest run or job id the list showed when its paging began (0: none).
export const getBackupHistory = (page, errOnly, top) =>
  call('history/GetBackupHistory', {
    method: 'POST',
    form: { page: String(page), errOnly: errOnly ? '1' : '0', top: String(top || 0) },
  });
export const getBackupDetails = (bid, page, isErr, keyWord) =>
  call('history/GetBackupDetails', {
    method: 'POST',
    form: { bid: String(bid), page: String(page), isErr: isErr ? '1' : '0', keyWord },
  });
export const getBackupErrors = (bid, page) =>
  call('history/GetBackupErrors', { method: 'POST', form: { bid: String(bid), page: String(page) } });
export const getRestoreHistory = (page, errOnly, keyword, top) =>
  call('history/GetRestoreHistory', {
    method: 'POST',
    form: { page: String(page), errOnly: errOnly ? '1' : '0', keyword, top: String(top || 0) },
  });
export const getRestoreDetails = (tid, page, keyword) =>
  call('history/GetRestoreDetails', { method: 'POST', form: { tid: String(tid), page: String(page), keyword } });
