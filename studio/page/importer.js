// Import: the files dropped on the page or picked, first as the server's preview (nothing is
// written), each with the original beside the remapped picture, the colours without an exact
// match, the bytes it takes against the limit and the picture it replaces; then stored, or each
// refusal with its reason and what to do.

import { $, el, clear, rgbHex, bytesText, numberText } from './dom.js';
import * as api from './api.js';
import { thumbScale } from './grid.js';

const PREVIEW_BOX = 256;
const LISTED = 48; // colours without an exact match listed, those of the most pixels first

const plural = (n, word) => `${numberText(n)} ${word}${n === 1 ? '' : 's'}`;

function swatch(rgb) {
  const box = el('span', { className: 'swatch' });
  box.style.backgroundColor = rgbHex(rgb);
  return box;
}

export class Importer {
  constructor({ libraries, current, colours, onStored, onError }) {
    this.handlers = { libraries, current, colours, onStored, onError };
    this.files = [];
    this.previews = [];
    this.sequence = 0;
    this.dialog = $('import-dialog');
    $('import-store').addEventListener('click', () => this.store());
    $('import-cancel').addEventListener('click', () => this.dialog.close());
    $('import-library').addEventListener('change', () => this.preview());
    let timer = 0;
    $('import-name').addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => this.preview(), 300);
    });
    this.dialog.addEventListener('close', () => {
      ++this.sequence;
      this.revoke();
    });
  }

  revoke() {
    for (const url of this.originals || []) URL.revokeObjectURL(url);
    this.originals = [];
  }

  open(files) {
    if (files.length === 0) return;
    const libraries = this.handlers.libraries();
    const select = $('import-library');
    clear(select);
    for (const library of libraries) {
      select.append(el('option', { text: library.file, attrs: { value: library.file } }));
    }
    if (libraries.length === 0) {
      this.handlers.onError(new api.ApiError(0, 'There is no library here to import into.',
        'Make one first, for example with torvex ADD or qarres import, in the served directory.'));
      return;
    }
    const current = this.handlers.current();
    select.value = libraries.some((l) => l.file === current) ? current : libraries[0].file;
    this.files = [...files];
    $('import-name').value = '';
    $('import-name-row').hidden = this.files.length !== 1;
    $('import-heading').textContent = this.files.length === 1 ? 'Import 1 picture' : `Import ${this.files.length} pictures`;
    clear($('import-previews'));
    $('import-error').textContent = '';
    $('import-store').disabled = true;
    if (!this.dialog.open) this.dialog.showModal();
    this.preview();
  }

  async preview() {
    const sequence = ++this.sequence;
    const library = $('import-library').value;
    $('import-store').disabled = true;
    $('import-error').textContent = '';
    let answer;
    try {
      answer = await api.preview(library, this.files, $('import-name').value.trim());
    } catch (error) {
      if (sequence !== this.sequence) return;
      $('import-error').textContent = error.hint ? `${error.message} ${error.hint}` : error.message;
      return;
    }
    if (sequence !== this.sequence) return;
    this.previews = answer.previews;
    this.render();
  }

  render() {
    this.revoke();
    const list = $('import-previews');
    clear(list);
    this.previews.forEach((preview, i) => {
      const file = this.files.find((f) => f.name === preview.file) || this.files[i];
      list.append(this.previewCard(preview, file));
    });
    const accepted = this.previews.filter((p) => p.accepted).length;
    $('import-store').disabled = accepted === 0;
    $('import-store').textContent = accepted === this.previews.length ? 'Store' : `Store the ${accepted} accepted`;
  }

  previewCard(preview, file) {
    const card = el('article', { className: preview.accepted ? 'preview' : 'preview refused' });
    card.append(el('h3', { text: preview.file }));
    if (!preview.accepted) {
      card.append(el('p', { className: 'error', text: `Refused: ${preview.reason || 'no reason given'}` }));
      if (preview.hint) card.append(el('p', { className: 'hint', text: preview.hint }));
      return card;
    }
    card.append(el('p', { text: `becomes the picture ${preview.name}, ${preview.width}×${preview.height}` }));

    const url = URL.createObjectURL(file);
    this.originals.push(url);
    const scale = thumbScale(preview.width, preview.height, PREVIEW_BOX);
    const size = { width: preview.width * scale, height: preview.height * scale };
    const original = el('img', { className: 'pixels', attrs: { alt: `${preview.file} as it is`, ...size } });
    original.addEventListener('error', () => {
      original.replaceWith(el('p', { className: 'hint', text: 'The browser cannot show this format; the remapped picture is beside.' }));
    });
    original.src = url;
    const remapped = el('img', { className: 'pixels', attrs: { alt: `${preview.name} in the game palette`, src: preview.png, ...size } });
    card.append(el('div', { className: 'side-by-side' },
      el('figure', {}, original, el('figcaption', { text: `original${scale > 1 ? `, ${scale}×` : ''}` })),
      el('figure', {}, remapped, el('figcaption', { text: `in the game palette${scale > 1 ? `, ${scale}×` : ''}` }))));

    const meter = el('meter', { attrs: { min: 0, max: preview.limit, value: preview.bytes, high: preview.limit * 0.9, 'aria-label': 'bytes against the limit' } });
    card.append(el('p', {}, meter, document.createTextNode(` ${bytesText(preview.bytes)} of ${numberText(preview.limit)}`)));
    card.append(el('p', {
      text: preview.replaces
        ? `Replaces the picture ${preview.replaces.name} in slot ${preview.replaces.slot}.`
        : 'A new picture: it replaces none.',
    }));
    if (preview.inexact.length === 0) {
      card.append(el('p', { text: 'Every colour has an exact match in the game palette.' }));
    } else {
      const pixels = preview.inexact.reduce((n, c) => n + c.pixels, 0);
      const table = el('ul', { className: 'inexact' });
      const most = [...preview.inexact].sort((a, b) => b.pixels - a.pixels);
      for (const colour of most.slice(0, LISTED)) {
        const to = this.handlers.colours()[colour.index] || [0, 0, 0];
        table.append(el('li', {}, swatch(colour.rgb), document.createTextNode(` ${rgbHex(colour.rgb)} → `),
          swatch(to), document.createTextNode(` index ${colour.index} (${rgbHex(to)}), ${plural(colour.pixels, 'pixel')}`)));
      }
      if (most.length > LISTED) table.append(el('li', { text: `and ${most.length - LISTED} more` }));
      card.append(el('details', {},
        el('summary', { text: `${plural(most.length, 'colour')} (${plural(pixels, 'pixel')}) without an exact match, mapped to the nearest` }),
        table));
    }
    return card;
  }

  async store() {
    const library = $('import-library').value;
    const accepted = new Set(this.previews.filter((p) => p.accepted).map((p) => p.file));
    const files = this.files.filter((f) => accepted.has(f.name));
    $('import-store').disabled = true;
    let answer;
    try {
      answer = await api.store(library, files, $('import-name').value.trim());
    } catch (error) {
      $('import-error').textContent = error.hint ? `${error.message} ${error.hint}` : error.message;
      $('import-store').disabled = false;
      this.handlers.onStored(library, null);
      return;
    }
    this.dialog.close();
    this.handlers.onStored(library, answer);
  }
}
