// What every browser test of the studio page needs: a library in a scratch directory, the built
// `qarres serve` on it (127.0.0.1, a free port), and Debian's Chromium on the page, watched for
// dialogs, console errors, uncaught exceptions and requests to any address but the server's.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SKIP = 77;
const here = path.dirname(fileURLToPath(import.meta.url));

export function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIP);
}

function need(variable) {
  const value = process.env[variable];
  if (!value) throw new Error(`${variable} is not set (ctest sets it)`);
  return value;
}

export const QARRES = () => need('QARRES_BIN');
export const TORVEX = () => need('TORVEX_BIN');

// The browser: STUDIO_CHROMIUM, else Debian's, else a `chromium` on PATH.
export function chromiumPath() {
  const candidates = [process.env.STUDIO_CHROMIUM, '/usr/bin/chromium',
    ...(process.env.PATH || '').split(':').map((d) => path.join(d, 'chromium'))];
  return candidates.find((p) => p && fs.existsSync(p));
}

export async function playwright() {
  const browser = chromiumPath();
  if (!browser) skip('no Chromium here (Debian package chromium; or set STUDIO_CHROMIUM)');
  if (!fs.existsSync(path.join(here, 'node_modules', 'playwright-core', 'package.json'))) {
    skip(`no playwright-core in ${here}/node_modules (tools/install-packages runs npm ci there)`);
  }
  const { chromium } = await import('playwright-core');
  return { chromium, browser };
}

// Runs a program to its end; fails the test on an exit status other than `status`.
export function run(program, args, { cwd, status = 0, env } = {}) {
  const result = spawnSync(program, args, { cwd, env: { ...process.env, ...env }, maxBuffer: 1 << 28 });
  if (result.error) throw result.error;
  if (status !== null && result.status !== status) {
    throw new Error(`${path.basename(program)} ${args.join(' ')} exited ${result.status}:\n` +
      `${result.stdout}${result.stderr}`);
  }
  return result;
}

// Scratch directories, removed when the test ends.
const scratches = [];
process.on('exit', () => {
  for (const dir of scratches) fs.rmSync(dir, { recursive: true, force: true });
});
export function scratch(prefix = 'studio-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  scratches.push(dir);
  return dir;
}

// A directory holding the sample BMPs, the palette and the font, and BMPUSER.RES made from the
// BMPs by torvex ADD.
export function sampleLibrary() {
  const samples = need('STUDIO_SAMPLES');
  const dir = scratch();
  for (const name of fs.readdirSync(samples)) {
    if (/\.(BMP|PAL|fnt)$/.test(name)) fs.copyFileSync(path.join(samples, name), path.join(dir, name));
  }
  run(TORVEX(), ['ADD', '*.BMP'], { cwd: dir });
  return dir;
}

export function listing(dir, library = 'BMPUSER.RES') {
  return JSON.parse(run(QARRES(), ['ls', library, '--json'], { cwd: dir, status: null }).stdout).pictures;
}

// The names `torvex LIST` shows, in its order.
export function listNames(dir) {
  const out = run(TORVEX(), ['LIST'], { cwd: dir }).stdout.toString('latin1');
  return out.split('\n').map((line) => line.match(/^\s*\d+\s{2}(\S+)\s+\d+/)).filter(Boolean).map((m) => m[1]);
}

export async function startServer(dir, args = []) {
  const child = spawn(QARRES(), ['serve', dir, ...args], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (data) => { errors += data; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`qarres serve printed no address in 10 s:\n${errors}`)), 10000);
    child.stdout.on('data', (data) => {
      out += data;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`qarres serve exited ${code}:\n${errors}`)));
  });
  const address = new URL(url);
  return {
    url,
    origin: address.origin,
    token: address.searchParams.get('token'),
    stderr: () => errors,
    async stop() {
      if (child.exitCode !== null) return child.exitCode;
      const done = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
      child.kill('SIGTERM');
      return done;
    },
  };
}

// Opens the served page in a fresh browser profile at 1280x800; `problems` collects every
// dialog, console error, uncaught exception, error answer and request that leaves the server.
export async function openStudio(server, { viewport = { width: 1280, height: 800 } } = {}) {
  const { chromium, browser } = await playwright();
  const profile = scratch('studio-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: browser,
    headless: true,
    viewport,
    deviceScaleFactor: 1,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--force-color-profile=srgb'],
  });
  context.setDefaultTimeout(10000);
  const problems = [];
  const page = context.pages()[0] || (await context.newPage());
  page.on('dialog', (dialog) => {
    problems.push(`a dialog opened: ${dialog.type()} ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()} (${message.location().url})`);
  });
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`answered ${response.status()}: ${response.url()}`);
  });
  context.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(`${server.origin}/`) && !/^(data|blob):/.test(url)) problems.push(`a request left the server: ${url}`);
  });
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]', { state: 'attached', timeout: 10000 })
    .catch((error) => { throw new Error(`${error.message}\n${problems.join('\n')}`); });
  return {
    page,
    problems,
    async close() {
      await context.close();
    },
  };
}

// Where the screenshots go: STUDIO_SCREENSHOTS (docs/ to renew the README's), else a scratch
// directory, so that making them is tested on every run.
export function screenshotPath(name) {
  const dir = process.env.STUDIO_SCREENSHOTS || scratch('studio-shots-');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}
