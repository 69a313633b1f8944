// One picture up close: zoomed 1 to 16 times with nearest-neighbour pixels (the scale-1 PNG,
// shown at a whole multiple of its size with image-rendering: pixelated), the pixel under the
// pointer or the keyboard cursor, the palette with the indices the picture uses, and the
// emulated screen as SHOW draws the picture.

import { $, el, clear, rgbHex, bytesText, ratioText } from './dom.js';
import { bytes, urls } from './api.js';
import { decodeIndexed } from './png.js';

export const MAX_ZOOM = 16;

export class PictureView {
  constructor({ onRename, onDelete, onBack, onError }) {
    this.handlers = { onRename, onDelete, onBack, onError };
    this.zoom = 1;
    this.decoded = null;
    this.cursor = null;
    this.marked = -1;
    this.colours = [];
    this.screens = null;
    this.objectUrl = null;
    this.sequence = 0;

    for (let z = 1; z <= MAX_ZOOM; ++z) $('zoom').append(el('option', { text: `${z}×`, attrs: { value: z } }));
    $('zoom').addEventListener('change', () => this.setZoom(Number($('zoom').value)));
    $('zoom-in').addEventListener('click', () => this.setZoom(this.zoom + 1));
    $('zoom-out').addEventListener('click', () => this.setZoom(this.zoom - 1));
    $('back').addEventListener('click', () => this.handlers.onBack());
    $('rename').addEventListener('click', () => this.handlers.onRename(this.picture));
    $('delete').addEventListener('click', () => this.handlers.onDelete(this.picture));
    $('show-picture').addEventListener('change', () => this.showScreen(false));
    $('show-screen').addEventListener('change', () => this.showScreen(true));
    $('adapter').addEventListener('change', () => {
      this.fillModes();
      this.loadScreen();
    });
    $('mode').addEventListener('change', () => this.loadScreen());

    const box = $('canvas-box');
    box.addEventListener('mousemove', (event) => this.point(event));
    box.addEventListener('mouseleave', () => this.setCursor(null));
    box.addEventListener('keydown', (event) => this.cursorKey(event));
    document.addEventListener('keydown', (event) => this.viewKey(event));
    this.buildPalette();
  }

  setColours(colours) {
    this.colours = colours;
    this.paintPalette();
  }

  setScreens(screens) {
    this.screens = screens;
    const adapter = $('adapter');
    clear(adapter);
    for (const a of screens.adapters) adapter.append(el('option', { text: a.name, attrs: { value: a.id } }));
    this.fillModes();
  }

  fillModes() {
    const mode = $('mode');
    const previous = mode.value;
    clear(mode);
    const adapter = this.screens?.adapters.find((a) => a.id === $('adapter').value);
    for (const m of adapter ? adapter.modes : []) {
      mode.append(el('option', { text: `${m.width}×${m.height}`, attrs: { value: m.id } }));
    }
    if ([...mode.options].some((o) => o.value === previous)) mode.value = previous;
  }

  // Shows a picture of a library; its pixels are read from the server's PNG at scale 1.
  async open(file, picture, readOnly) {
    const sequence = ++this.sequence;
    this.file = file;
    this.picture = picture;
    $('picture-heading').textContent = picture.name;
    $('picture-facts').textContent =
      `slot ${picture.slot} · ${picture.width}×${picture.height} · ${bytesText(picture.clen)} stored` +
      ` (${ratioText(picture.clen, picture.rlen)} of ${bytesText(picture.rlen)})` +
      (picture.whole ? '' : ' · damaged');
    $('rename').disabled = readOnly;
    $('delete').disabled = readOnly;
    $('download-png').href = urls.png(file, picture, 1);
    $('download-png').setAttribute('download', `${downloadName(picture)}.png`);
    $('download-bmp').href = urls.bmp(file, picture.slot);
    $('download-bmp').setAttribute('download', `${downloadName(picture)}.bmp`);
    this.setCursor(null);
    this.marked = -1;
    this.decoded = null;
    $('canvas-box').setAttribute('aria-label', `${picture.name}, ${picture.width} by ${picture.height} pixels`);
    let png;
    try {
      png = await bytes(urls.png(file, picture, 1));
    } catch (error) {
      if (sequence === this.sequence) this.handlers.onError(error);
      return;
    }
    if (sequence !== this.sequence) return;
    if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
    this.objectUrl = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
    $('picture').src = this.objectUrl;
    try {
      this.decoded = await decodeIndexed(png);
    } catch (error) {
      this.handlers.onError(new Error(`The picture's PNG cannot be read here: ${error.message}`));
      return;
    }
    if (sequence !== this.sequence) return;
    if (this.colours.length === 0) this.setColours(this.decoded.palette);
    this.counts = new Uint32Array(256);
    for (const i of this.decoded.indices) this.counts[i] += 1;
    this.paintPalette();
    this.setZoom(this.fittingZoom());
    if ($('show-screen').checked) this.loadScreen();
  }

  // The largest zoom at which the whole picture fits in the stage, at least 1.
  fittingZoom() {
    const stage = $('stage');
    const { width, height } = this.decoded;
    const fit = Math.floor(Math.min((stage.clientWidth - 4) / width, (stage.clientHeight - 4) / height));
    return Math.max(1, Math.min(MAX_ZOOM, fit || 1));
  }

  setZoom(zoom) {
    if (!this.decoded) return;
    this.zoom = Math.max(1, Math.min(MAX_ZOOM, zoom));
    $('zoom').value = String(this.zoom);
    $('zoom-out').disabled = this.zoom === 1;
    $('zoom-in').disabled = this.zoom === MAX_ZOOM;
    const { width, height } = this.decoded;
    const img = $('picture');
    img.width = width * this.zoom;
    img.height = height * this.zoom;
    const marks = $('marks');
    marks.width = width;
    marks.height = height;
    marks.style.width = `${width * this.zoom}px`;
    marks.style.height = `${height * this.zoom}px`;
    this.drawMarks();
    this.placeCursor();
  }

  point(event) {
    if (!this.decoded) return;
    const rect = $('picture').getBoundingClientRect();
    const x = Math.floor((event.clientX - rect.left) / this.zoom);
    const y = Math.floor((event.clientY - rect.top) / this.zoom);
    const inside = x >= 0 && y >= 0 && x < this.decoded.width && y < this.decoded.height;
    this.setCursor(inside ? { x, y } : null);
  }

  cursorKey(event) {
    if (!this.decoded || event.altKey || event.ctrlKey || event.metaKey) return;
    const step = event.shiftKey ? 8 : 1;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    event.stopPropagation();
    const at = this.cursor || { x: 0, y: 0 };
    this.setCursor({
      x: Math.max(0, Math.min(this.decoded.width - 1, at.x + move[0])),
      y: Math.max(0, Math.min(this.decoded.height - 1, at.y + move[1])),
    });
  }

  // The view's keys, wherever the focus is while the view is shown and no dialog is open.
  viewKey(event) {
    if ($('picture-view').hidden || document.querySelector('dialog[open]')) return;
    if (event.target.closest('input, select') || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === '+' || event.key === '=') this.setZoom(this.zoom + 1);
    else if (event.key === '-') this.setZoom(this.zoom - 1);
    else if (event.key === 'Escape') this.handlers.onBack();
    else if (event.key === 'Delete') this.handlers.onDelete(this.picture);
    else if (event.key === 'F2') this.handlers.onRename(this.picture);
    else return;
    event.preventDefault();
  }

  setCursor(at) {
    this.cursor = at;
    if (!at || !this.decoded) {
      $('px-xy').textContent = '–';
      $('px-index').textContent = '–';
      $('px-colour').textContent = '–';
      $('px-swatch').style.backgroundColor = '';
    } else {
      const index = this.decoded.indices[at.y * this.decoded.width + at.x];
      const colour = this.colours[index] || this.decoded.palette[index] || [0, 0, 0];
      $('px-xy').textContent = `${at.x}, ${at.y}`;
      $('px-index').textContent = String(index);
      $('px-colour').textContent = `${rgbHex(colour)} (${colour.join(', ')})`;
      $('px-swatch').style.backgroundColor = rgbHex(colour);
    }
    this.placeCursor();
  }

  placeCursor() {
    const cursor = $('cursor');
    if (!this.cursor) {
      cursor.hidden = true;
      return;
    }
    cursor.hidden = false;
    cursor.style.left = `${this.cursor.x * this.zoom}px`;
    cursor.style.top = `${this.cursor.y * this.zoom}px`;
    cursor.style.width = `${this.zoom}px`;
    cursor.style.height = `${this.zoom}px`;
  }

  // Dims every pixel that does not hold the marked index.
  drawMarks() {
    const marks = $('marks');
    const context = marks.getContext('2d');
    context.clearRect(0, 0, marks.width, marks.height);
    if (this.marked < 0 || !this.decoded) return;
    const { width, height, indices } = this.decoded;
    const image = context.createImageData(width, height);
    for (let i = 0; i < indices.length; ++i) {
      if (indices[i] !== this.marked) image.data[i * 4 + 3] = 200;
    }
    context.putImageData(image, 0, 0);
  }

  buildPalette() {
    const palette = $('palette');
    this.entries = [];
    for (let row = 0; row < 16; ++row) {
      const line = el('div', { attrs: { role: 'row' } });
      for (let column = 0; column < 16; ++column) {
        const index = row * 16 + column;
        const entry = el('span', {
          className: 'entry',
          attrs: { role: 'gridcell', tabindex: index === 0 ? '0' : '-1', 'data-index': index },
        });
        entry.addEventListener('mouseenter', () => this.mark(index));
        entry.addEventListener('focus', () => this.mark(index));
        line.append(entry);
        this.entries.push(entry);
      }
      palette.append(line);
    }
    palette.addEventListener('mouseleave', () => this.mark(-1));
    palette.addEventListener('focusout', (event) => {
      if (!palette.contains(event.relatedTarget)) this.mark(-1);
    });
    palette.addEventListener('keydown', (event) => {
      const index = Number(event.target.dataset.index);
      const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -16, ArrowDown: 16, Home: -index, End: 255 - index };
      if (!(event.key in moves)) return;
      event.preventDefault();
      event.stopPropagation();
      const next = Math.max(0, Math.min(255, index + moves[event.key]));
      this.entries[index].tabIndex = -1;
      this.entries[next].tabIndex = 0;
      this.entries[next].focus();
    });
  }

  paintPalette() {
    let used = 0;
    for (let i = 0; i < 256; ++i) {
      const colour = this.colours[i] || [0, 0, 0];
      const count = this.counts ? this.counts[i] : 0;
      const entry = this.entries[i];
      entry.style.backgroundColor = rgbHex(colour);
      entry.classList.toggle('used', count > 0);
      entry.classList.toggle('light', colour[0] * 0.3 + colour[1] * 0.59 + colour[2] * 0.11 > 140);
      entry.setAttribute('aria-label', `index ${i}, ${rgbHex(colour)}, ${count > 0 ? `${count} pixels` : 'not used'}`);
      if (count > 0) used += 1;
    }
    $('palette-summary').textContent = this.counts ? `${used} of 256 colours used (marked with a dot)` : '';
  }

  mark(index) {
    this.marked = index;
    const text = $('palette-entry');
    if (index < 0) {
      text.textContent = '';
    } else {
      const colour = this.colours[index] || [0, 0, 0];
      const count = this.counts ? this.counts[index] : 0;
      text.textContent = `index ${index}: ${rgbHex(colour)} (${colour.join(', ')}), ${count ? `${count} pixels` : 'not used'}`;
    }
    this.drawMarks();
  }

  showScreen(on) {
    $('canvas-box').hidden = on;
    $('screen').hidden = !on;
    $('zoom-controls').hidden = on;
    $('screen-controls').hidden = !on;
    if (on) this.loadScreen();
  }

  loadScreen() {
    if (!this.picture || !$('show-screen').checked) return;
    const adapter = $('adapter').value;
    const mode = $('mode').value;
    if (!adapter || !mode) return;
    const screen = $('screen');
    const adapterInfo = this.screens.adapters.find((a) => a.id === adapter);
    const modeInfo = adapterInfo?.modes.find((m) => m.id === mode);
    if (modeInfo) {
      screen.width = modeInfo.width;
      screen.height = modeInfo.height;
    }
    screen.alt = `${this.picture.name} on the emulated screen, ${adapterInfo?.name || adapter}, ${modeInfo ? `${modeInfo.width}×${modeInfo.height}` : mode}`;
    screen.src = urls.screen(this.file, this.picture, adapter, mode);
  }

  close() {
    ++this.sequence;
    this.picture = null;
    this.decoded = null;
    this.mark(-1);
  }
}

// A file name for a download: the picture name with every byte that is not a plain letter, digit,
// '-' or '_' written as %HH, so no name leads anywhere but the download folder.
export function downloadName(picture) {
  let name = '';
  for (let i = 0; i + 1 < picture.name_hex.length; i += 2) {
    const code = parseInt(picture.name_hex.slice(i, i + 2), 16);
    const c = String.fromCharCode(code);
    name += /[A-Za-z0-9_-]/.test(c) ? c : `%${picture.name_hex.slice(i, i + 2).toUpperCase()}`;
  }
  return name || `slot${picture.slot}`;
}
