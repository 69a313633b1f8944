// The server's HTTP API, one function per request. Every answer that is not 2xx becomes an
// ApiError with the server's own words (its "error" and "hint"), so the page can show them.

export class ApiError extends Error {
  constructor(status, message, hint) {
    super(message);
    this.status = status;
    this.hint = hint || '';
  }
}

async function failure(response) {
  let message = `${response.status} ${response.statusText}`;
  let hint = '';
  try {
    const body = await response.json();
    if (typeof body.error === 'string') message = body.error;
    if (typeof body.hint === 'string') hint = body.hint;
  } catch {
    // Not JSON: the status line is all there is to say.
  }
  return new ApiError(response.status, message, hint);
}

async function request(method, url, body) {
  const init = { method, credentials: 'same-origin', cache: 'no-cache' };
  if (body instanceof FormData) {
    init.body = body;
  } else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { 'Content-Type': 'application/json' };
  }
  let response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    throw new ApiError(0, 'The server does not answer.', 'Is qarres serve still running?');
  }
  if (!response.ok) throw await failure(response);
  return response;
}

const enc = encodeURIComponent;
export const libraryPath = (file) => `/api/libraries/${enc(file)}`;
export const picturePath = (file, slot) => `${libraryPath(file)}/pictures/${slot}`;

// What a picture's own index entry says of it: its answers' addresses carry it, so that the
// browser keeps a picture until that picture changes, and shows it again at once when nothing did.
const stamp = (p) => [p.start, p.clen, p.rlen, p.chk, p.width, p.height, p.compressed, p.whole ? 1 : 0].join('-');

export const urls = {
  thumb: (file, picture, box) =>
    `${picturePath(file, picture.slot)}/thumb.png?box=${box}&v=${stamp(picture)}`,
  png: (file, picture, scale) =>
    `${picturePath(file, picture.slot)}.png?scale=${scale}&v=${stamp(picture)}`,
  bmp: (file, slot) => `${picturePath(file, slot)}.bmp`,
  screen: (file, picture, adapter, mode) =>
    `${picturePath(file, picture.slot)}/screen.png?adapter=${enc(adapter)}&mode=${enc(mode)}&v=${stamp(picture)}`,
  sheet: (file) => `${libraryPath(file)}/sheet.png`,
  zip: (file) => `${libraryPath(file)}/export.zip`,
  events: '/api/events',
};

export async function json(url) {
  return (await request('GET', url)).json();
}

export async function bytes(url) {
  return new Uint8Array(await (await request('GET', url)).arrayBuffer());
}

export const libraries = () => json('/api/libraries');
export const library = (file) => json(libraryPath(file));
export const screens = () => json('/api/screens');
export const palette = () => json('/api/palette');

function uploads(files, name) {
  const form = new FormData();
  for (const file of files) form.append('file', file, file.name);
  if (name && files.length === 1) form.append('name', name);
  return form;
}

export async function preview(file, files, name) {
  return (await request('POST', `${libraryPath(file)}/preview`, uploads(files, name))).json();
}

export async function store(file, files, name) {
  return (await request('POST', `${libraryPath(file)}/import`, uploads(files, name))).json();
}

export async function remove(file, slot, nameHex) {
  const url = `${picturePath(file, slot)}?name_hex=${enc(nameHex)}`;
  return (await request('DELETE', url)).json();
}

export async function rename(file, slot, nameHex, newName) {
  const url = `${picturePath(file, slot)}/rename`;
  return (await request('POST', url, { name_hex: nameHex, new_name: newName })).json();
}
