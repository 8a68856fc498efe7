// Starts a console page inside the frame that the server composed: the menu's groups open and
// close, the current entry is announced, the notices get their live region, the page
// information fills the top bar, names the zone of the page's dates and hides what the
// account's role cannot open, and then the page's own module (if it has one) takes over its
// root.
import { ApiError, pageInfo } from '../api.js';
import { NoticeArea, notify } from '../components/notice.js';
import { html, render } from '../lib/html.js';
import { AccountMenu, DomainSwitch, domainNames } from './topbar.js';

function setUpMenu() {
  for (const group of document.querySelectorAll('.sidenav .nav-group')) {
    const toggle = group.querySelector('.nav-group-toggle');
    toggle.setAttribute('aria-expanded', String(group.classList.contains('open')));
    toggle.addEventListener('click', () => {
      const open = group.classList.toggle('open');
      toggle.setAttribute('aria-expanded', String(open));
    });
  }
  for (const link of document.querySelectorAll('.sidenav a.nav-link.active')) link.setAttribute('aria-current', 'page');
  const subtitle = document.querySelector('.page-subtitle');
  if (subtitle && subtitle.textContent.trim() !== '' && subtitle.textContent.trim() !== subtitle.dataset.title) {
    subtitle.hidden = false;
  }
}

// The server refuses these pages to a lower role anyway; the menu does not offer them.
function limitMenuToRole(role) {
  for (const link of document.querySelectorAll('.sidenav [data-min-role]')) {
    if (role < Number(link.dataset.minRole)) link.closest('li').hidden = true;
  }
  for (const group of document.querySelectorAll('.sidenav .nav-group')) {
    const entries = group.querySelectorAll('.nav-sub > li');
    group.hidden = entries.length > 0 && Array.from(entries).every(li => li.hidden);
  }
}

function mountTopBar(words) {
  const domainSlot = document.getElementById('topbar-domain');
  const accountSlot = document.getElementById('topbar-account');
  domainSlot.textContent = '';
  accountSlot.textContent = '';
  const current = words.currDomain || words.domain || '';
  render(html`<${DomainSwitch} current=${current} names=${domainNames(words.domainNames)} role=${words.role || ''} />`, domainSlot);
  render(html`<${AccountMenu} fullName=${words.fullName || ''} role=${words.role || ''} />`, accountSlot);
}

// Dates are the server's local time; a page that shows dates names the server's zone once.
function showTimeZone(zone) {
  const note = document.getElementById('page-zone');
  if (!note || !zone || !document.querySelector('[data-shows-times]')) return;
  note.textContent = `Times in ${zone}`;
  note.hidden = false;
}

// The page's root and the top bar show skeletons until they are filled; on failure they are
// emptied so that only the notice remains.
function clearSkeletons(root) {
  if (root) root.textContent = '';
  for (const slot of document.querySelectorAll('.topbar-slot, .topbar-divider')) slot.hidden = true;
}

export async function startConsolePage(page, loadModule) {
  setUpMenu();
  const notices = document.getElementById('notices');
  render(html`<${NoticeArea} />`, notices);
  const root = document.getElementById('page-root');
  let info;
  try {
    info = await pageInfo(page);
  } catch (error) {
    clearSkeletons(root);
    notify.error(error instanceof ApiError ? error.message : String(error));
    return;
  }
  limitMenuToRole(Number(info.role));
  mountTopBar(info.keyWords || {});
  showTimeZone((info.keyWords || {}).timeZone);
  if (!loadModule || !root) return;
  let module;
  try {
    module = await loadModule();
  } catch {
    if (root) root.textContent = '';
    notify.error('Part of the console could not be loaded. Check the connection to the server, then reload the page.');
    return;
  }
  root.textContent = '';
  module.mount(root, info);
}
