// Small helpers for building the page. Text from the server (picture names above all, which are
// arbitrary bytes) only ever goes in as textContent or as an attribute value, never as markup.

export const $ = (id) => document.getElementById(id);

export function el(tag, { className, text, attrs } = {}, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value !== undefined && value !== null && value !== false) node.setAttribute(key, String(value));
    }
  }
  for (const child of children) {
    if (child) node.append(child);
  }
  return node;
}

export function clear(node) {
  node.replaceChildren();
}

export const hex2 = (v) => v.toString(16).padStart(2, '0');
export const rgbHex = ([r, g, b]) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

const NUMBER = new Intl.NumberFormat('en');
export const numberText = (n) => NUMBER.format(n);

export function bytesText(n) {
  return `${NUMBER.format(n)} bytes`;
}

// Stored bytes against unpacked bytes, as LIST's compression ratio.
export function ratioText(clen, rlen) {
  return rlen > 0 ? `${((100 * clen) / rlen).toFixed(1)}%` : '–';
}

// A download link whose file name the browser picks from the answer, or the one given.
export function setDownload(link, href, name) {
  link.href = href;
  if (name) link.setAttribute('download', name);
}
