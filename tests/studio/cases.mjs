// The studio page's cases, each against the real server on a library of its own.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  QARRES, TORVEX, run, scratch, sampleLibrary, listing, listNames, startServer, openStudio,
  screenshotPath,
} from './harness.mjs';
import { decodePng, encodeRgbPng, enlarge } from './png.mjs';

const THUMB_BOX = 128;

// The scale a thumbnail is shown at: the largest of 1..16 that fits the box, else 1.
function thumbScale(width, height) {
  let scale = 1;
  while (scale < 16 && width * (scale + 1) <= THUMB_BOX && height * (scale + 1) <= THUMB_BOX) ++scale;
  return scale;
}

// A directory of every picture as `qarres export` writes it.
function exportDir(dir, library = 'BMPUSER.RES') {
  const out = path.join(scratch('studio-export-'), 'out');
  run(QARRES(), ['export', library, '-o', out], { cwd: dir, status: null });
  return out;
}

// Each picture as `qarres export` writes it, decoded: {NAME: {width, height, rgba, indices}}.
function exported(dir, library = 'BMPUSER.RES') {
  const out = exportDir(dir, library);
  const pictures = {};
  for (const file of fs.readdirSync(out)) {
    pictures[path.basename(file, '.png')] = decodePng(fs.readFileSync(path.join(out, file)));
  }
  return pictures;
}

// Runs `body` with the page open on a server of `dir`; fails on any problem the page showed but
// those `expected` matches (the error answers a case provokes).
async function withStudio(dir, body, { serverArgs = [], expected = /^$/ } = {}) {
  const server = await startServer(dir, serverArgs);
  let studio;
  try {
    studio = await openStudio(server);
    await body(studio.page, server);
    assert.deepEqual(studio.problems.filter((p) => !expected.test(p)), [], 'the page misbehaved');
  } finally {
    if (studio) await studio.close();
    const status = await server.stop();
    assert.equal(status, 0, `qarres serve exited ${status} on SIGTERM:\n${server.stderr()}`);
  }
}

async function openLibrary(page, file = 'BMPUSER.RES') {
  await page.click(`nav.libraries button.library:has(.name:text-is("${file}"))`);
  await page.waitForSelector('#grid-view:not([hidden]) #grid .cell');
}

const cell = (page, name) => page.locator('#grid .cell', { has: page.locator(`.name:text-is("${name}")`) });

// Waits until every thumbnail is drawn (those out of view come in the background).
async function drawAll(page) {
  await page.waitForFunction(() => [...document.querySelectorAll('#grid img.thumb')]
    .every((img) => img.complete && img.naturalWidth > 0));
}

// The controls on the page without an accessible name, as Chromium's accessibility tree has it.
const CONTROLS = new Set(['button', 'link', 'combobox', 'textbox', 'searchbox', 'radio', 'checkbox',
  'option', 'gridcell', 'listbox', 'grid', 'slider', 'spinbutton', 'image']);
async function unnamedControls(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter((n) => !n.ignored && CONTROLS.has(n.role?.value) && !n.name?.value?.trim())
    .map((n) => `${n.role.value} (node ${n.backendDOMNodeId})`);
}

async function openPicture(page, name, zoom) {
  await cell(page, name).dblclick();
  await page.waitForSelector('#picture-view:not([hidden])');
  await page.waitForFunction(() => document.querySelector('#picture').complete &&
    document.querySelector('#picture').naturalWidth > 0 && document.querySelector('#zoom').value);
  if (zoom) await page.selectOption('#zoom', String(zoom));
}

export const cases = {
  // Every picture of the sample library is in the grid with its facts, and each thumbnail's
  // pixels, read back from a canvas, are those of `qarres export` at the thumbnail's scale.
  async GridShowsEveryPictureAsExportWritesIt() {
    const dir = sampleLibrary();
    const pictures = listing(dir);
    const files = exported(dir);
    await withStudio(dir, async (page) => {
      await openLibrary(page);
      await drawAll(page);
      const shown = await page.evaluate(() => [...document.querySelectorAll('#grid .cell')].map((c) => {
        const img = c.querySelector('img.thumb');
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const context = canvas.getContext('2d');
        context.drawImage(img, 0, 0);
        const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
        let binary = '';
        for (const byte of data) binary += String.fromCharCode(byte);
        return {
          name: c.querySelector('.name').textContent,
          text: c.textContent,
          natural: [img.naturalWidth, img.naturalHeight],
          box: [img.getBoundingClientRect().width, img.getBoundingClientRect().height],
          rgba: btoa(binary),
        };
      }));
      assert.deepEqual(shown.map((s) => s.name), pictures.map((p) => p.name));
      for (const [i, picture] of pictures.entries()) {
        const s = shown[i];
        const scale = thumbScale(picture.width, picture.height);
        const size = [picture.width * scale, picture.height * scale];
        assert.deepEqual(s.natural, size, `${picture.name}: the thumbnail's size`);
        assert.deepEqual(s.box, size, `${picture.name}: the thumbnail is shown at its own size`);
        assert.ok(s.text.includes(`${picture.width}×${picture.height}`), `${picture.name}: ${s.text}`);
        assert.ok(s.text.includes(`${picture.clen.toLocaleString('en')} bytes`), `${picture.name}: ${s.text}`);
        const expected = enlarge(files[picture.name], scale);
        assert.ok(Buffer.from(s.rgba, 'base64').equals(expected), `${picture.name}: the thumbnail's pixels`);
      }
      await page.locator('#grid .cell').first().focus();
      await page.evaluate(() => document.querySelector('main').scrollTo(0, 0));
      await page.screenshot({ path: screenshotPath('studio-grid.png') });

      const sheet = path.join(scratch(), 'sheet.png');
      run(QARRES(), ['sheet', 'BMPUSER.RES', '-o', sheet], { cwd: dir });
      for (const [link, type, bytes] of [['#sheet', 'image/png', fs.readFileSync(sheet)], ['#export-zip', 'application/zip', null]]) {
        const answer = await page.request.get(await page.$eval(link, (a) => a.href));
        assert.ok(answer.headers()['content-type'].startsWith(type), `${link}: ${answer.headers()['content-type']}`);
        if (bytes) assert.ok((await answer.body()).equals(bytes), `${link}: the bytes qarres writes`);
      }

      const names = () => page.$$eval('#grid .cell .name', (n) => n.map((e) => e.textContent));
      const orders = [
        ['name', [...pictures].sort((a, b) => (a.name < b.name ? -1 : 1))],
        ['size', [...pictures].sort((a, b) => a.clen - b.clen || a.slot - b.slot)],
        ['slot', pictures],
      ];
      for (const [sort, order] of orders) {
        await page.selectOption('#sort', sort);
        assert.deepEqual(await names(), order.map((p) => p.name), `sorted by ${sort}`);
      }
      await page.fill('#filter', 'sp');
      assert.deepEqual(await names(), pictures.filter((p) => /SP/.test(p.name)).map((p) => p.name));
      assert.match(await page.textContent('#shown'), new RegExp(`^1 of ${pictures.length} pictures$`));
    });
  },

  // At 8x every pixel of the picture is an 8x8 square of its exact colour on the screen, the
  // inspector names the palette index under the pointer, the palette marks exactly the indices
  // the picture uses, and pointing at an entry marks its pixels.
  async ZoomedPictureInspectorAndPalette() {
    const dir = sampleLibrary();
    const spider = exported(dir).SPIDER;
    await withStudio(dir, async (page) => {
      await openLibrary(page);
      await openPicture(page, 'SPIDER', 8);
      const shot = decodePng(await page.locator('#picture').screenshot());
      assert.equal(shot.width, spider.width * 8);
      assert.equal(shot.height, spider.height * 8);
      assert.ok(shot.rgba.equals(enlarge(spider, 8)), 'the screen shows 8x8 squares of the exported colours');

      const box = await page.locator('#picture').boundingBox();
      const firstOf = new Map();
      spider.indices.forEach((index, at) => firstOf.has(index) || firstOf.set(index, at));
      const chosen = [0, spider.indices.length - 1, ...[...firstOf.values()].slice(0, 8)];
      for (const at of chosen) {
        const x = at % spider.width;
        const y = Math.floor(at / spider.width);
        await page.mouse.move(box.x + x * 8 + 3.5, box.y + y * 8 + 4.5);
        assert.equal(await page.textContent('#px-xy'), `${x}, ${y}`);
        assert.equal(await page.textContent('#px-index'), String(spider.indices[at]), `the index at ${x}, ${y}`);
        const hex = `#${spider.palette[spider.indices[at]].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
        assert.ok((await page.textContent('#px-colour')).startsWith(hex), `the colour at ${x}, ${y}`);
      }
      const used = await page.$$eval('#palette .entry.used', (entries) => entries.map((e) => Number(e.dataset.index)));
      assert.deepEqual(used, [...new Set(spider.indices)].sort((a, b) => a - b));
      await page.screenshot({ path: screenshotPath('studio-picture.png') });

      const index = spider.indices[chosen[2]];
      await page.hover(`#palette .entry[data-index="${index}"]`);
      const alpha = await page.evaluate(() => {
        const marks = document.querySelector('#marks');
        return [...marks.getContext('2d').getImageData(0, 0, marks.width, marks.height).data].filter((_, i) => i % 4 === 3);
      });
      assert.deepEqual(alpha.map((a) => a === 0), [...spider.indices].map((i) => i === index), 'the marked pixels');

      const downloads = [
        ['#download-png', 'image/png', fs.readFileSync(path.join(exportDir(dir), 'SPIDER.png'))],
        ['#download-bmp', 'image/bmp', null],
        ['#palette-gpl', 'text/plain', null],
        ['#palette-png', 'image/png', null],
      ];
      for (const [link, type, bytes] of downloads) {
        const answer = await page.request.get(await page.$eval(link, (a) => a.href));
        assert.equal(answer.status(), 200, link);
        assert.ok(answer.headers()['content-type'].startsWith(type), `${link}: ${answer.headers()['content-type']}`);
        if (bytes) assert.ok((await answer.body()).equals(bytes), `${link}: the bytes export writes`);
      }

      await page.check('#show-screen');
      await page.waitForFunction(() => document.querySelector('#screen').complete && document.querySelector('#screen').naturalWidth > 0);
      const [natural, mode] = await page.evaluate(() => [document.querySelector('#screen').naturalWidth, document.querySelector('#mode').selectedOptions[0].textContent]);
      assert.equal(`${natural}`, mode.split('×')[0], 'the emulated screen at the chosen mode');
    });
  },

  // A PNG picked through the file chooser is previewed; storing it makes LIST show it, with the
  // library bytes of `qarres import` of the same file. A file dropped on the page that cannot be
  // stored is refused with its reason and a hint, and nothing is written.
  async ImportPreviewsThenStoresAsQarresImport() {
    const dir = sampleLibrary();
    const reference = scratch();
    fs.cpSync(dir, reference, { recursive: true });
    const source = path.join(scratch(), 'NEWPIC.png');
    fs.writeFileSync(source, encodeRgbPng(20, 12, (x, y) => [x * 12 + 1, y * 20, (x * y) & 0xff]));
    await withStudio(dir, async (page) => {
      await openLibrary(page);
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#import-button')]);
      await chooser.setFiles(source);
      const card = page.locator('#import-previews .preview');
      await card.waitFor();
      const text = await card.textContent();
      assert.match(text, /becomes the picture NEWPIC, 20×12/);
      assert.match(text, /of 64,000/);
      assert.match(text, /replaces none/);
      assert.match(text, /without an exact match/);
      await page.waitForFunction(() => [...document.querySelectorAll('#import-previews img')]
        .every((img) => img.complete && img.naturalWidth === 20));
      const before = fs.readFileSync(path.join(dir, 'BMPUSER.RES'));
      assert.deepEqual(listNames(dir).includes('NEWPIC'), false, 'a preview writes nothing');
      await page.click('#import-store');
      await page.waitForSelector('#import-dialog', { state: 'hidden' });
      await cell(page, 'NEWPIC').waitFor();
      assert.ok(listNames(dir).includes('NEWPIC'));
      assert.notDeepEqual(fs.readFileSync(path.join(dir, 'BMPUSER.RES')), before);

      run(QARRES(), ['import', 'BMPUSER.RES', source], { cwd: reference });
      run(TORVEX(), ['EXTRACT', 'NEWPIC'], { cwd: dir });
      run(TORVEX(), ['EXTRACT', 'NEWPIC'], { cwd: reference });
      assert.ok(fs.readFileSync(path.join(dir, 'NEWPIC.OUT')).equals(fs.readFileSync(path.join(reference, 'NEWPIC.OUT'))),
        "EXTRACT's bytes equal those after qarres import");

      const slot = listing(dir).find((p) => p.name === 'NEWPIC').slot;
      const [again] = await Promise.all([page.waitForEvent('filechooser'), page.click('#import-button')]);
      await again.setFiles(source);
      await page.locator('#import-previews .preview').waitFor();
      assert.match(await page.textContent('#import-previews .preview'), new RegExp(`Replaces the picture NEWPIC in slot ${slot}\\.`));
      await page.click('#import-cancel');

      const stored = fs.readFileSync(path.join(dir, 'BMPUSER.RES'));
      const big = [...encodeRgbPng(321, 200, () => [10, 20, 30])];
      await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'BIG.png', { type: 'image/png' }));
        document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, big);
      const refused = page.locator('#import-previews .preview.refused');
      await refused.waitFor();
      assert.match(await refused.locator('.error').textContent(), /^Refused: .*64800 bytes, more than the 64000/);
      assert.equal(await page.isDisabled('#import-store'), true);
      await page.click('#import-cancel');
      assert.ok(fs.readFileSync(path.join(dir, 'BMPUSER.RES')).equals(stored));
    });
  },

  // Rename and delete from the grid agree with LIST; a rename to a name already held and a delete
  // the server refuses show the reason and leave the grid as the library is.
  async RenameAndDeleteAgreeWithList() {
    const dir = sampleLibrary();
    await withStudio(dir, async (page) => {
      await openLibrary(page);
      await cell(page, 'KEY').click();
      await page.keyboard.press('F2');
      await page.fill('#rename-name', 'LOCK');
      await page.keyboard.press('Enter');
      await cell(page, 'LOCK').waitFor();
      assert.ok(listNames(dir).includes('LOCK') && !listNames(dir).includes('KEY'));

      const names = listNames(dir);
      await cell(page, 'GEM').click();
      await page.keyboard.press('F2');
      await page.fill('#rename-name', 'SPIDER');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('#rename-error').textContent.length > 0);
      await page.keyboard.press('Escape');
      assert.deepEqual(listNames(dir), names);
      assert.equal(await cell(page, 'GEM').count(), 1);

      await cell(page, 'LOCK').click();
      await page.keyboard.press('Delete');
      assert.match(await page.textContent('#confirm-text'), /BMPLIB\.bak keeps the library as it was before this deletion/);
      await page.click('#confirm-yes');
      await cell(page, 'LOCK').waitFor({ state: 'detached' });
      assert.ok(!listNames(dir).includes('LOCK'));
      assert.ok(fs.existsSync(path.join(dir, 'BMPLIB.bak')));

      // The server is told another name than the slot holds, as when another run changed it.
      await page.route('**/pictures/*?name_hex=*', (route) => route.continue({ url: route.request().url().replace(/name_hex=[0-9a-f]*/, 'name_hex=4e4f4e45') }));
      await cell(page, 'GEM').click();
      await page.keyboard.press('Delete');
      await page.click('#confirm-yes');
      await page.waitForFunction(() => document.querySelector('#error').textContent.length > 0);
      assert.equal(await cell(page, 'GEM').count(), 1);
      assert.ok(listNames(dir).includes('GEM'));
    }, { expected: /status of 409|answered 409: .*\/pictures\/\d+(\/rename|\?name_hex=4e4f4e45)$/ });
  },

  // A torvex run in another process shows in the open page within a second, without a reload.
  async ChangesMadeElsewhereAppearWithinASecond() {
    const dir = sampleLibrary();
    fs.copyFileSync(path.join(dir, 'SPIDER.BMP'), path.join(dir, 'NEWBUG.BMP'));
    await withStudio(dir, async (page) => {
      await openLibrary(page);
      await page.evaluate(() => { window.notReloaded = true; });
      run(TORVEX(), ['ADD', 'NEWBUG.BMP'], { cwd: dir });
      await cell(page, 'NEWBUG').waitFor({ timeout: 1000 });
      // DEL moves the pictures behind GEM down a slot: thumbnails asked for before the page has
      // heard of it would be of slots that changed.
      await drawAll(page);
      run(TORVEX(), ['DEL', 'GEM'], { cwd: dir });
      await cell(page, 'GEM').waitFor({ state: 'detached', timeout: 1000 });
      assert.equal(await page.evaluate(() => window.notReloaded), true);
    });
  },

  // A library with a damaged picture is shown as damaged, with its problems, the damaged picture
  // marked and every other picture drawn.
  async DamagedLibraryShowsItsDamageAndReadablePictures() {
    const dir = sampleLibrary();
    const pictures = listing(dir);
    const victim = pictures.find((p) => p.name === 'SHIELD');
    const last = pictures.at(-1);
    const library = path.join(dir, 'BMPUSER.RES');
    const bytes = fs.readFileSync(library);
    bytes.fill(0xff, victim.start, victim.start + victim.clen);
    fs.writeFileSync(library, bytes.subarray(0, last.start + 10));
    const damaged = listing(dir).filter((p) => !p.whole).map((p) => p.name);
    assert.deepEqual(damaged, ['SHIELD', last.name], 'the fixture damages two pictures');
    await withStudio(dir, async (page) => {
      assert.match(await page.textContent('button.library:has(.name:text-is("BMPUSER.RES"))'), /damaged/);
      await openLibrary(page);
      assert.equal(await page.isVisible('#problems'), true);
      assert.match(await page.textContent('#problem-list'), new RegExp(`slot ${victim.slot}`));
      assert.equal(await page.locator('#grid .cell').count(), pictures.length);
      for (const name of damaged) {
        assert.match(await cell(page, name).getAttribute('class'), /damaged/);
        assert.match(await cell(page, name).textContent(), /damaged/);
      }
      assert.equal(await page.locator('#grid .cell.damaged').count(), 2);
      await page.waitForFunction(() => [...document.querySelectorAll('#grid .cell:not(.damaged) img.thumb')]
        .every((img) => img.complete && img.naturalWidth > 0));
      await page.locator('#grid .cell.unreadable', { hasText: last.name }).waitFor();
    }, { expected: new RegExp(`pictures/${last.slot}/thumb\\.png`) });
  },

  // Names holding markup, quotes and control bytes, in the library and in an upload's file
  // name, are shown as text; no script runs, no dialog opens, nothing is logged as an error.
  async HostileNamesAreShownAsText() {
    const dir = sampleLibrary();
    const library = path.join(dir, 'BMPUSER.RES');
    const bytes = fs.readFileSync(library);
    const names = [Buffer.from('<i>x</i>'), Buffer.from('"a\'&<>b'), Buffer.from([0x41, 0x01, 0x1b, 0x5b, 0x7f, 0x22, 0x3c, 0x5a])];
    names.forEach((name, i) => {
      const record = (i + 1) * 24;
      bytes[record] = name.length;
      name.copy(bytes, record + 1);
    });
    fs.writeFileSync(library, bytes);
    const pictures = listing(dir);
    assert.equal(pictures[0].name_hex, names[0].toString('hex'), 'the fixture names the first slot');
    await withStudio(dir, async (page) => {
      await openLibrary(page);
      const shown = await page.$$eval('#grid .cell .name', (n) => n.map((e) => e.textContent));
      assert.deepEqual(shown, pictures.map((p) => p.name));
      assert.ok(shown.includes('<i>x</i>') && shown.includes('"a\'&<>b'));
      assert.equal(await page.locator('#grid i, #grid b, [onerror]').count(), 0);

      await page.locator('#grid .cell').nth(2).dblclick();
      await page.waitForSelector('#picture-view:not([hidden])');
      assert.equal(await page.textContent('#picture-heading'), pictures[2].name);
      await page.keyboard.press('Delete');
      assert.equal(await page.textContent('#confirm-heading'), `Delete ${pictures[2].name}?`);
      await page.keyboard.press('Escape');

      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#import-button')]);
      const evil = '<img src=x onerror=alert(document.domain)>.png';
      await chooser.setFiles({ name: evil, mimeType: 'image/png', buffer: encodeRgbPng(4, 4, () => [0, 0, 0]) });
      await page.locator('#import-previews .preview h3').waitFor();
      assert.equal(await page.textContent('#import-previews .preview h3'), evil);
      assert.match(await page.textContent('#import-previews .preview'), /"<IMG SRC" holds a space.*give it another/);
      assert.equal(await page.locator('#import-previews img[src="x"], [onerror]').count(), 0);
      await page.fill('#import-name', 'SAFE');
      await page.locator('#import-previews .preview:not(.refused)').waitFor();
      assert.match(await page.textContent('#import-previews .preview'), /becomes the picture SAFE, 4×4/);
    });
  },

  // A server started --read-only: the page says so and offers no change.
  async ReadOnlyServerOffersNoChange() {
    const dir = sampleLibrary();
    await withStudio(dir, async (page) => {
      assert.equal(await page.isVisible('#read-only'), true);
      assert.equal(await page.isDisabled('#import-button'), true);
      await openLibrary(page);
      await openPicture(page, 'KEY');
      assert.equal(await page.isDisabled('#rename'), true);
      assert.equal(await page.isDisabled('#delete'), true);
      await page.keyboard.press('Delete');
      assert.match(await page.textContent('#error'), /read only/);
      assert.equal(await page.locator('dialog[open]').count(), 0);
    }, { serverArgs: ['--read-only'] });
  },

  // With the keyboard alone: open a library, move to a picture, open it, zoom, delete it.
  async KeyboardAlone() {
    const dir = sampleLibrary();
    const [third, fourth] = listing(dir).slice(2, 4);
    await withStudio(dir, async (page) => {
      for (let i = 0; i < 30; ++i) {
        await page.keyboard.press('Tab');
        const on = await page.evaluate(() => document.activeElement.querySelector?.('.name')?.textContent);
        if (on === 'BMPUSER.RES') break;
      }
      await page.keyboard.press('Enter');
      await page.waitForSelector('#grid .cell[aria-selected=true]');
      assert.equal(await page.evaluate(() => document.activeElement.matches('#grid .cell')), true, 'the grid has the focus');
      assert.deepEqual(await unnamedControls(page), [], 'every control of the grid has a name');
      const top = () => page.evaluate(() => document.activeElement.getBoundingClientRect().top);
      const first = await top();
      await page.keyboard.press('ArrowDown');
      assert.ok(await top() > first, 'ArrowDown moves to the next row');
      await page.keyboard.press('ArrowUp');
      assert.equal(await top(), first);
      await page.keyboard.press('Home');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name').textContent), third.name);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement.id === 'canvas-box' && document.querySelector('#zoom').value);
      const zoom = Number(await page.inputValue('#zoom'));
      assert.ok(zoom > 2, `the picture opens at the zoom that fits it, ${zoom}`);
      await page.keyboard.press('-');
      await page.keyboard.press('-');
      await page.keyboard.press('+');
      assert.equal(Number(await page.inputValue('#zoom')), zoom - 1);
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.textContent('#px-xy'), '1, 0');
      assert.deepEqual(await unnamedControls(page), [], 'every control of the picture view has a name');
      await page.keyboard.press('Delete');
      await page.waitForSelector('#confirm-dialog[open]');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-no', 'Cancel is where the focus starts');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#grid-view:not([hidden])');
      await cell(page, third.name).waitFor({ state: 'detached' });
      assert.ok(!listNames(dir).includes(third.name));
      await page.waitForFunction((name) => document.activeElement.querySelector?.('.name')?.textContent === name, fourth.name);
    });
  },
};
