// The studio page's benchmark row: the time until headless Chromium has drawn every thumbnail of
// a 1024-picture library in the page that `qarres serve` serves, against the same browser showing
// the same 1024 PNG files as plain <img> tags served by nginx, measured in the same run, each in
// a fresh browser context (nothing cached), taken in turn, the fastest of the rounds each.
//
//   node bench/studio_bench.mjs RELEASE_BUILD_DIR WORK_DIR [--repeats N]
//
// Prints one table row, or a row that says what is missing (Chromium, nginx, playwright-core).

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const [build, work] = process.argv.slice(2).map((p) => path.resolve(p));
const repeatsAt = process.argv.indexOf('--repeats');
const repeats = repeatsAt > 0 ? Number(process.argv[repeatsAt + 1]) : 5;
const PICTURES = 1024;
const WORK = 'studio page: every thumbnail of 1024 pictures drawn (headless Chromium)';
const BASELINE = 'the same 1024 PNGs as <img> tags from nginx';
const GOAL = '<= 1.5x';

function row(figure, met) {
  console.log('\n| Work | Baseline | Figure | Goal | Met |\n| - | - | - | - | - |');
  console.log(`| ${WORK} | ${BASELINE} | ${figure} | ${GOAL} | ${met} |`);
}

function missing(what) {
  row(`- (${what})`, '-');
  process.exit(0);
}

const chromium = ['/usr/bin/chromium', process.env.STUDIO_CHROMIUM].find((p) => p && fs.existsSync(p));
const nginx = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => fs.existsSync(p));
const playwrightAt = path.join(top, 'tests/studio/node_modules/playwright-core/index.mjs');
if (!chromium) missing('no Chromium: Debian package chromium');
if (!nginx) missing('no nginx: Debian package nginx-light');
if (!fs.existsSync(playwrightAt)) missing('no playwright-core: run tools/install-packages');
const { chromium: browserType } = await import(playwrightAt);

const torvex = path.join(build, 'app/torvex');
const qarres = path.join(build, 'app/qarres/qarres');

function run(program, args, cwd) {
  const result = spawnSync(program, args, { cwd, maxBuffer: 1 << 28 });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stdout}${result.stderr}`);
  return result.stdout;
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let i = 0; i < 200; ++i) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`nothing listens on port ${port}`);
}

// The library: 1024 pictures, the sample set's dozen again and again under new names.
const dir = path.join(work, 'library');
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(dir, { recursive: true });
const samples = path.join(top, 'samples');
const bmps = fs.readdirSync(samples).filter((n) => n.endsWith('.BMP')).sort();
for (const name of fs.readdirSync(samples)) {
  if (/\.(PAL|fnt)$/.test(name)) fs.copyFileSync(path.join(samples, name), path.join(dir, name));
}
for (let i = 0; i < PICTURES; ++i) {
  fs.copyFileSync(path.join(samples, bmps[i % bmps.length]), path.join(dir, `P${String(i).padStart(4, '0')}.BMP`));
}
run(torvex, ['ADD', 'P*.BMP'], dir);
for (const name of fs.readdirSync(dir)) if (name.endsWith('.BMP')) fs.rmSync(path.join(dir, name));

const server = spawn(qarres, ['serve', dir], { cwd: dir, stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (data) => {
    out += data;
    if (out.includes('\n')) resolve(out.split('\n')[0].trim());
  });
  server.on('exit', (code) => reject(new Error(`qarres serve exited ${code}`)));
});
const origin = new URL(address).origin;
const token = new URL(address).searchParams.get('token');
const nginxProcess = { pid: 0 };

try {
  // The baseline's files: the very bytes the server answers for each thumbnail.
  const auth = { headers: { Authorization: `Bearer ${token}` } };
  const listing = await (await fetch(`${origin}/api/libraries/BMPUSER.RES`, auth)).json();
  if (listing.pictures.length !== PICTURES) throw new Error(`the library holds ${listing.pictures.length} pictures`);
  const site = path.join(work, 'site');
  fs.mkdirSync(site);
  const tags = [];
  for (const picture of listing.pictures) {
    const answer = await fetch(`${origin}/api/libraries/BMPUSER.RES/pictures/${picture.slot}/thumb.png?box=128`, auth);
    if (!answer.ok) throw new Error(`thumbnail ${picture.slot}: ${answer.status}`);
    const scale = Number(answer.headers.get('x-scale'));
    const file = `T${String(picture.slot).padStart(4, '0')}.png`;
    fs.writeFileSync(path.join(site, file), Buffer.from(await answer.arrayBuffer()));
    tags.push(`<img src="${file}" width="${picture.width * scale}" height="${picture.height * scale}" alt="">`);
  }
  fs.writeFileSync(path.join(site, 'index.html'),
    `<!DOCTYPE html><html><head><meta charset="utf-8"><title>1024 pictures</title></head><body>\n${tags.join('\n')}\n</body></html>\n`);

  const port = await freePort();
  const prefix = path.join(work, 'nginx');
  fs.mkdirSync(prefix);
  const conf = path.join(prefix, 'nginx.conf');
  fs.writeFileSync(conf, `daemon off;
worker_processes auto;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log;
events { worker_connections 512; }
http {
  access_log off;
  types { text/html html; image/png png; }
  default_type application/octet-stream;
  client_body_temp_path ${prefix}/body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:${port};
    root ${site};
    add_header Cache-Control no-cache;
  }
}
`);
  const web = spawn(nginx, ['-p', prefix, '-c', conf], { stdio: ['ignore', 'inherit', 'inherit'] });
  nginxProcess.pid = web.pid;
  await waitForPort(port);

  const browser = await browserType.launch({
    executablePath: chromium,
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  const pages = {
    studio: { url: `${address}#library=BMPUSER.RES`, selector: '#grid img.thumb', best: Infinity },
    nginx: { url: `http://127.0.0.1:${port}/index.html`, selector: 'img', best: Infinity },
  };
  for (let round = 0; round <= repeats; ++round) {
    for (const target of Object.values(pages)) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      const start = performance.now();
      await page.goto(target.url);
      await page.waitForFunction(({ selector, count }) => {
        const images = document.querySelectorAll(selector);
        return images.length === count && [...images].every((img) => img.complete && img.naturalWidth > 0);
      }, { selector: target.selector, count: PICTURES }, { polling: 'raf', timeout: 120000 });
      const took = performance.now() - start;
      if (round > 0) target.best = Math.min(target.best, took);  // round 0 warms up
      await context.close();
    }
  }
  await browser.close();
  const ratio = pages.studio.best / pages.nginx.best;
  row(`${ratio.toFixed(2)}x (${pages.studio.best.toFixed(0)} ms against ${pages.nginx.best.toFixed(0)} ms)`,
    ratio <= 1.5 ? 'yes' : 'NO');
} finally {
  if (nginxProcess.pid) process.kill(nginxProcess.pid, 'SIGTERM');
  server.kill('SIGTERM');
}
