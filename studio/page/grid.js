// The grid of a library's pictures: a thumbnail at a whole-number scale for each, its name as
// text, its size and packing, and a mark on a damaged one. Thumbnails near the view are fetched
// first, as they come into it; the others follow in the background, a few at a time, so that a
// scroll later finds them drawn. The selection moves with the arrow keys; Enter, Delete and F2
// are handed to the page.

import { el, clear, bytesText, ratioText } from './dom.js';
import { urls } from './api.js';

export const THUMB_BOX = 128;
// Thumbnails asked for at once: enough to keep the browser's queue full while it hands back the
// ones that came (fewer leave its connections idle), and few enough that one coming into view
// waits behind no more than these.
const IN_FLIGHT = 64;

// The scale the server picks for a thumbnail: the largest of 1..16 at which the picture fits in
// the box, 1 when it does not fit even at 1.
export function thumbScale(width, height, box = THUMB_BOX) {
  const scale = Math.min(16, Math.floor(box / Math.max(width, height, 1)));
  return Math.max(1, scale);
}

export const pictureKey = (picture) => `${picture.slot}:${picture.name_hex}`;

const SORTS = {
  slot: (a, b) => a.slot - b.slot,
  name: (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.slot - b.slot),
  size: (a, b) => a.clen - b.clen || a.slot - b.slot,
};

export class Grid {
  // onStale: a thumbnail could not be had, perhaps because the library changed meanwhile.
  constructor(container, { onOpen, onDelete, onRename, onStale }) {
    this.container = container;
    this.handlers = { onOpen, onDelete, onRename, onStale };
    this.cells = [];
    this.selected = -1;
    this.observer = new IntersectionObserver((entries) => this.reveal(entries), {
      root: container.closest('main'),
      rootMargin: '300px 0px',
    });
    this.loading = { urgent: [], background: [], inFlight: 0 };
    this.loaded = Promise.resolve();
    container.addEventListener('keydown', (event) => this.key(event));
    container.addEventListener('click', (event) => {
      const cell = event.target.closest('.cell');
      if (cell) this.select(this.cells.indexOf(cell), true);
    });
    container.addEventListener('dblclick', (event) => {
      const cell = event.target.closest('.cell');
      if (cell) this.handlers.onOpen(cell.picture);
    });
  }

  // Shows the pictures of a library, filtered and sorted; keeps the selection on the same
  // picture when it is still there, else at the same place.
  show(file, pictures, { filter, sort }, keepKey) {
    const place = file === this.file ? Math.max(0, this.selected) : 0;
    this.file = file;
    this.observer.disconnect();
    this.loading = { urgent: [], background: [], inFlight: 0 };
    this.loaded = new Promise((resolve) => { this.loading.resolve = resolve; });
    clear(this.container);
    const wanted = filter.trim().toLowerCase();
    const shown = pictures
      .filter((p) => !wanted || p.name.toLowerCase().includes(wanted))
      .sort(SORTS[sort] || SORTS.slot);
    this.cells = shown.map((picture) => this.cell(file, picture));
    this.container.append(...this.cells);
    for (const cell of this.cells) this.observer.observe(cell);
    this.loading.background = this.cells.map((c) => c.querySelector('img.thumb'));
    // The background fill starts once the cells in view have been seen by the observer.
    requestAnimationFrame(() => requestAnimationFrame(() => this.pump()));
    let index = keepKey ? shown.findIndex((p) => pictureKey(p) === keepKey) : -1;
    if (index < 0) index = Math.min(place, shown.length - 1);
    this.selected = -1;
    this.select(index, false);
    return shown.length;
  }

  cell(file, picture) {
    const scale = thumbScale(picture.width, picture.height);
    const img = el('img', {
      className: 'thumb',
      attrs: { alt: '', width: picture.width * scale, height: picture.height * scale, decoding: 'async' },
    });
    img.dataset.src = urls.thumb(file, picture, THUMB_BOX);
    img.addEventListener('error', () => {
      img.closest('.cell').classList.add('unreadable');
      this.handlers.onStale();
    }, { once: true });
    const name = el('span', { className: 'name', text: picture.name });
    const facts = el('span', { className: 'facts', text: `${picture.width}×${picture.height}` });
    const packing = el('span', {
      className: 'facts',
      text: `${bytesText(picture.clen)} · ${ratioText(picture.clen, picture.rlen)}`,
    });
    const cell = el(
      'div',
      {
        className: picture.whole ? 'cell' : 'cell damaged',
        attrs: { role: 'option', tabindex: '-1', 'aria-selected': 'false', id: `cell-${picture.slot}` },
      },
      el('span', { className: 'thumb-box' }, img),
      name,
      facts,
      packing,
      picture.whole ? null : el('span', { className: 'damage', text: 'damaged' }),
      el('span', { className: 'slot', text: `slot ${picture.slot}` }),
    );
    cell.picture = picture;
    return cell;
  }

  reveal(entries) {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      this.loading.urgent.push(entry.target.querySelector('img.thumb'));
      this.observer.unobserve(entry.target);
    }
    this.pump();
  }

  // Starts thumbnails, those in view first, while fewer than IN_FLIGHT are on their way.
  pump() {
    const loading = this.loading;
    while (loading.inFlight < IN_FLIGHT) {
      const img = loading.urgent.shift() || loading.background.shift();
      if (!img) {
        if (loading.inFlight === 0) loading.resolve();
        return;
      }
      if (img.src) continue;
      loading.inFlight += 1;
      const done = () => {
        if (loading !== this.loading) return;
        loading.inFlight -= 1;
        this.pump();
      };
      img.addEventListener('load', done, { once: true });
      img.addEventListener('error', done, { once: true });
      img.src = img.dataset.src;
    }
  }

  get picture() {
    return this.selected >= 0 ? this.cells[this.selected].picture : null;
  }

  select(index, focus) {
    if (index < 0 || index >= this.cells.length) return;
    const old = this.cells[this.selected];
    if (old) {
      old.setAttribute('aria-selected', 'false');
      old.tabIndex = -1;
    }
    const cell = this.cells[index];
    this.selected = index;
    cell.setAttribute('aria-selected', 'true');
    cell.tabIndex = 0;
    if (focus) {
      cell.focus({ preventScroll: true });
      cell.scrollIntoView({ block: 'nearest' });
    }
  }

  focus() {
    const cell = this.cells[this.selected];
    if (cell) {
      cell.focus({ preventScroll: true });
      cell.scrollIntoView({ block: 'nearest' });
    } else {
      this.container.focus();
    }
  }

  // The cell in the row above or below the selected one nearest to it across; rows are as
  // the wrapping lays them out, cells being of different widths.
  vertical(direction) {
    const from = this.cells[this.selected];
    const top = from.offsetTop;
    const middle = from.offsetLeft + from.offsetWidth / 2;
    let rowTop = null;
    let best = -1;
    let bestDistance = Infinity;
    const step = direction > 0 ? 1 : -1;
    for (let i = this.selected + step; i >= 0 && i < this.cells.length; i += step) {
      const cell = this.cells[i];
      if (cell.offsetTop === top) continue;
      if (rowTop === null) rowTop = cell.offsetTop;
      if (cell.offsetTop !== rowTop) break;
      const distance = Math.abs(cell.offsetLeft + cell.offsetWidth / 2 - middle);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    return best;
  }

  key(event) {
    if (this.selected < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    let next = null;
    switch (event.key) {
      case 'ArrowRight': next = this.selected + 1; break;
      case 'ArrowLeft': next = this.selected - 1; break;
      case 'ArrowDown': next = this.vertical(1); break;
      case 'ArrowUp': next = this.vertical(-1); break;
      case 'Home': next = 0; break;
      case 'End': next = this.cells.length - 1; break;
      case 'Enter': this.handlers.onOpen(this.picture); break;
      case 'Delete': this.handlers.onDelete(this.picture); break;
      case 'F2': this.handlers.onRename(this.picture); break;
      default: return;
    }
    event.preventDefault();
    if (next !== null && next >= 0 && next < this.cells.length) this.select(next, true);
  }
}
