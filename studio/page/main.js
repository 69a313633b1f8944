// The studio page: the served directory's libraries, a library's grid, one picture up close,
// import, rename and delete, and the live view of changes made elsewhere. Where the page is
// comes from the address (#library=FILE&slot=N), so the browser's back button and a reload work.

import { $, el, clear, bytesText, setDownload } from './dom.js';
import * as api from './api.js';
import { Grid, pictureKey } from './grid.js';
import { PictureView } from './picture.js';
import { Importer } from './importer.js';

const state = {
  directory: '',
  readOnly: false,
  libraries: [],
  file: null, // the open library
  library: null, // its listing
  sequence: 0,
};

function say(text) {
  $('status').textContent = text;
}

function fail(error) {
  const text = error.hint ? `${error.message} ${error.hint}` : error.message;
  $('error').textContent = text;
}

function clearError() {
  $('error').textContent = '';
}

// ---- where the page is ----

function route() {
  const params = new URLSearchParams(location.hash.slice(1));
  const slot = params.get('slot');
  return { file: params.get('library'), slot: slot === null ? null : Number(slot) };
}

function go(file, slot) {
  const params = new URLSearchParams();
  if (file) params.set('library', file);
  if (file && slot !== null && slot !== undefined) params.set('slot', String(slot));
  const hash = `#${params}`;
  if (location.hash !== hash) location.hash = hash;
  else show();
}

// ---- the libraries ----

async function loadLibraries() {
  const answer = await api.libraries();
  state.directory = answer.directory;
  state.readOnly = answer.read_only;
  state.libraries = answer.libraries;
  $('directory').textContent = answer.directory;
  $('read-only').hidden = !answer.read_only;
  $('import-button').disabled = answer.read_only;
  renderLibraries();
}

function renderLibraries() {
  const list = $('libraries');
  clear(list);
  for (const library of state.libraries) {
    const whole = library.whole;
    const button = el('button', {
      className: whole ? 'library' : 'library damaged',
      attrs: { type: 'button', 'aria-current': library.file === state.file ? 'true' : false },
    },
    el('span', { className: 'name', text: library.file }),
    library.target ? el('span', { className: 'target', text: library.target }) : null,
    el('span', { className: 'facts', text: `${library.pictures} pictures · ${bytesText(library.bytes)}` }),
    el('span', { className: whole ? 'whole' : 'damage', text: whole ? 'whole' : `damaged (${library.problems.length})` }));
    button.addEventListener('click', () => go(library.file, null));
    list.append(el('li', {}, button));
  }
  if (state.libraries.length === 0) list.append(el('li', { className: 'hint', text: 'No .RES files here.' }));
}

// ---- a library ----

const grid = new Grid($('grid'), {
  onOpen: (picture) => picture && go(state.file, picture.slot),
  onDelete: (picture) => picture && askDelete(picture),
  onRename: (picture) => picture && askRename(picture),
  onStale: () => scheduleRefresh(),
});

// The listing asked for at the start, beside the directory's, for the library the address names.
let early = null;

async function loadLibrary(file) {
  const sequence = ++state.sequence;
  const asked = early && early.file === file ? early.listing : api.library(file);
  early = null;
  const library = await asked;
  if (sequence !== state.sequence) return false;
  state.file = file;
  state.library = library;
  return true;
}

function renderGrid(keepKey) {
  const library = state.library;
  $('library-heading').textContent = library.file;
  setDownload($('export-zip'), api.urls.zip(library.file), `${library.file}.zip`);
  setDownload($('sheet'), api.urls.sheet(library.file), `${library.file}-sheet.png`);
  const problems = $('problem-list');
  clear(problems);
  for (const problem of library.problems) {
    const where = problem.slot ? `slot ${problem.slot}: ` : '';
    problems.append(el('li', { text: `${where}${problem.text} (${problem.kind})` }));
  }
  $('problems').hidden = library.problems.length === 0;
  const shown = grid.show(library.file, library.pictures,
    { filter: $('filter').value, sort: $('sort').value }, keepKey);
  const all = library.pictures.length;
  $('shown').textContent = shown === all ? `${all} pictures` : `${shown} of ${all} pictures`;
}

// ---- the views ----

const pictureView = new PictureView({
  onRename: (picture) => picture && askRename(picture),
  onDelete: (picture) => picture && askDelete(picture),
  onBack: () => go(state.file, null),
  onError: fail,
});

let screensLoaded = false;
async function loadScreensOnce() {
  if (screensLoaded) return;
  screensLoaded = true;
  try {
    pictureView.setScreens(await api.screens());
  } catch (error) {
    $('show-screen').disabled = true;
    say(`The emulated screen is not available: ${error.message}`);
  }
}

let lastView = '';
async function show() {
  const { file, slot } = route();
  clearError();
  if (!file) {
    state.file = null;
    $('welcome').hidden = false;
    $('grid-view').hidden = true;
    $('picture-view').hidden = true;
    renderLibraries();
    return;
  }
  if (file !== state.file || !state.library) {
    try {
      if (!(await loadLibrary(file))) return;
    } catch (error) {
      fail(error);
      state.file = null;
      renderLibraries();
      return;
    }
  }
  renderLibraries();
  $('welcome').hidden = true;
  const picture = slot === null ? null : state.library.pictures.find((p) => p.slot === slot);
  if (slot !== null && !picture) say(`Slot ${slot} of ${file} holds no picture.`);
  if (picture) {
    $('grid-view').hidden = true;
    $('picture-view').hidden = false;
    loadScreensOnce();
    const from = lastView;
    lastView = `picture:${file}:${pictureKey(picture)}`;
    await pictureView.open(file, picture, state.readOnly);
    if (from !== lastView) $('canvas-box').focus();
  } else {
    pictureView.close();
    $('picture-view').hidden = true;
    $('grid-view').hidden = false;
    const back = lastView.startsWith('picture:') ? lastView.slice(`picture:${file}:`.length) : null;
    const keep = back || (grid.picture ? pictureKey(grid.picture) : null);
    const focus = lastView !== `grid:${file}` || document.activeElement === document.body;
    lastView = `grid:${file}`;
    renderGrid(keep);
    if (focus) grid.focus();
  }
}

// Reads the open library again after a change, here or elsewhere, keeping the view on the same
// picture while it is still there.
async function refresh() {
  try {
    await loadLibraries();
  } catch (error) {
    fail(error);
    return;
  }
  if (!state.file) return;
  const entry = state.libraries.find((l) => l.file === state.file);
  if (!entry) {
    say(`${state.file} is gone from the directory.`);
    state.library = null;
    go(null, null);
    return;
  }
  if (entry.version === state.library?.version) return;
  const { slot } = route();
  const before = slot !== null ? state.library?.pictures.find((p) => p.slot === slot) : null;
  try {
    if (!(await loadLibrary(state.file))) return;
  } catch (error) {
    fail(error);
    return;
  }
  if (slot === null) {
    const keep = grid.picture ? pictureKey(grid.picture) : null;
    const hadFocus = $('grid').contains(document.activeElement);
    renderGrid(keep);
    if (hadFocus) grid.focus();
    return;
  }
  const now = state.library.pictures.find((p) => p.slot === slot);
  if (!now || (before && now.name_hex !== before.name_hex)) {
    say(`${before ? before.name : `Slot ${slot}`} is no longer in ${state.file}.`);
    go(state.file, null);
  } else {
    lastView = `picture:${state.file}:${pictureKey(now)}`;
    await pictureView.open(state.file, now, state.readOnly);
  }
}

// ---- changes ----

function describe(picture) {
  return `${picture.name} (slot ${picture.slot})`;
}

function askDelete(picture) {
  if (state.readOnly) {
    fail(new api.ApiError(403, 'The server is read only: nothing can be deleted.'));
    return;
  }
  const dialog = $('confirm-dialog');
  $('confirm-heading').textContent = `Delete ${picture.name}?`;
  $('confirm-text').textContent =
    `${describe(picture)} is removed from ${state.file} and the library is compacted. ` +
    'BMPLIB.bak keeps the library as it was before this deletion (it replaces the BMPLIB.bak ' +
    'that was there).';
  $('confirm-error').textContent = '';
  const file = state.file;
  $('confirm-yes').onclick = async () => {
    $('confirm-yes').disabled = true;
    try {
      const answer = await api.remove(file, picture.slot, picture.name_hex);
      dialog.close();
      say(`Deleted ${answer.deleted.name} from ${file}; ${answer.backup} keeps the library as it was.`);
    } catch (error) {
      dialog.close();
      fail(error);
    } finally {
      $('confirm-yes').disabled = false;
    }
    await refresh();
    if (route().slot === null) grid.focus();
  };
  $('confirm-no').onclick = () => dialog.close();
  dialog.showModal();
  $('confirm-no').focus();
}

function askRename(picture) {
  if (state.readOnly) {
    fail(new api.ApiError(403, 'The server is read only: nothing can be renamed.'));
    return;
  }
  const dialog = $('rename-dialog');
  $('rename-heading').textContent = `Rename ${picture.name}`;
  $('rename-name').value = picture.name;
  $('rename-error').textContent = '';
  const file = state.file;
  $('rename-form').onsubmit = async (event) => {
    event.preventDefault();
    $('rename-yes').disabled = true;
    try {
      const answer = await api.rename(file, picture.slot, picture.name_hex, $('rename-name').value);
      dialog.close();
      say(`Renamed ${picture.name} to ${answer.renamed.name}.`);
      await refresh();
    } catch (error) {
      $('rename-error').textContent = error.hint ? `${error.message} ${error.hint}` : error.message;
      await refresh();
    } finally {
      $('rename-yes').disabled = false;
    }
  };
  $('rename-no').onclick = () => dialog.close();
  dialog.showModal();
  $('rename-name').select();
}

const importer = new Importer({
  libraries: () => state.libraries,
  current: () => state.file,
  colours: () => pictureView.colours,
  onStored: async (library, answer) => {
    if (answer) {
      const stored = answer.stored.map((s) => `${s.name}${s.replaced ? ' (replaced)' : ''}`).join(', ');
      say(`Stored in ${library}: ${stored || 'nothing'}.`);
      const refused = answer.refused.map((r) => `${r.file}: ${r.reason}${r.hint ? ` ${r.hint}` : ''}`);
      if (refused.length) fail(new Error(`Refused: ${refused.join('; ')}`));
    }
    await refresh();
    if (answer && library !== state.file) go(library, null);
  },
  onError: fail,
});

// ---- drop anywhere, or pick ----

function wantsFiles(event) {
  return [...(event.dataTransfer?.types || [])].includes('Files');
}

document.addEventListener('dragover', (event) => {
  if (!wantsFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = state.readOnly ? 'none' : 'copy';
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dropping');
});
document.addEventListener('drop', (event) => {
  if (!wantsFiles(event)) return;
  event.preventDefault();
  document.body.classList.remove('dropping');
  if (state.readOnly) {
    fail(new api.ApiError(403, 'The server is read only: nothing can be imported.'));
    return;
  }
  importer.open(event.dataTransfer.files);
});
$('import-button').addEventListener('click', () => $('import-picker').click());
$('import-picker').addEventListener('change', () => {
  importer.open($('import-picker').files);
  $('import-picker').value = '';
});

$('filter').addEventListener('input', () => renderGrid(grid.picture ? pictureKey(grid.picture) : null));
$('sort').addEventListener('change', () => renderGrid(grid.picture ? pictureKey(grid.picture) : null));

// ---- live ----

function listen() {
  const events = new EventSource(api.urls.events);
  const changed = (event) => {
    let data;
    try {
      data = JSON.parse(event.data);
    } catch {
      return;
    }
    if (event.type === 'hello' || data.file === state.file || !state.libraries.some((l) => l.file === data.file && l.version === data.version)) {
      scheduleRefresh();
    }
  };
  events.addEventListener('hello', changed);
  events.addEventListener('library', changed);
  events.addEventListener('open', () => document.body.classList.remove('offline'));
  events.addEventListener('error', () => document.body.classList.add('offline'));
}

// Changes come in bursts (an ADD of many files); one read of the library serves each burst.
let refreshing = null;
let again = false;
function scheduleRefresh() {
  if (refreshing) {
    again = true;
    return;
  }
  refreshing = (async () => {
    do {
      again = false;
      await refresh();
    } while (again);
    refreshing = null;
  })();
}

window.addEventListener('hashchange', () => show());

(async () => {
  const { file } = route();
  if (file) early = { file, listing: api.library(file) };
  early?.listing.catch(() => {}); // its failure is reported where it is awaited
  const palette = api.palette();
  palette.catch(() => {});
  try {
    await loadLibraries();
  } catch (error) {
    fail(error);
  }
  try {
    pictureView.setColours((await palette).colours);
  } catch (error) {
    say(`No game palette: ${error.message}`);
    $('palette-gpl').hidden = true;
    $('palette-png').hidden = true;
  }
  await show();
  // The change stream holds one of the few connections a browser opens to a server: it starts
  // once the grid's thumbnails are in (or after a few seconds), and its first event reads the
  // libraries again, so that nothing changed meanwhile is missed.
  await Promise.race([grid.loaded, new Promise((resolve) => { setTimeout(resolve, 3000); })]);
  listen();
  document.body.dataset.ready = 'true';
})();
