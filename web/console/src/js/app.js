// The console's one entry module: every page loads it, and it starts what that page needs,
// told by the page's name in the address ("/" is the sign-in page).
import { startConsolePage } from './frame/frame.js';

const standalonePages = {
  login: () => import('./pages/login.js'),
  resetpassword: () => import('./pages/reset_password.js'),
  setup_wizard: () => import('./pages/setup_wizard.js'),
};

// Console pages whose content is more than the frame; the others show what their body holds.
const pageModules = {
  setting_system: () => import('./pages/setting_system.js'),
  overview: () => import('./pages/overview.js'),
  history_backup: () => import('./pages/history_backup.js'),
  history_details: () => import('./pages/history_details.js'),
  history_restore: () => import('./pages/history_restore.js'),
};

function pageName(path) {
  const file = path.replace(/^\/+/, '').replace(/\.html$/, '');
  return file === '' ? 'login' : file;
}

function loadFailed() {
  const root = document.getElementById('auth-root');
  if (root) {
    root.textContent = 'The console could not be loaded. Check the connection to the server, then reload the page.';
    root.className = 'card auth-card notice error';
  }
}

const page = pageName(window.location.pathname);
if (standalonePages[page]) {
  standalonePages[page]().then(module => module.start(), loadFailed);
} else {
  startConsolePage(page, pageModules[page]);
}
