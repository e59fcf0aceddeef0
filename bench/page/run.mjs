// Feeds progress events through the real page (store, view, controller and
// the shell's page runtime) in jsdom, in batches as the shell delivers them,
// and reports the time each batch takes until React has committed, and the
// heap before and after.
//
//   node --expose-gc bench/page/run.mjs [--events N] [--batch N]
//
// Needs frontend/node_modules (npm ci in frontend/).

import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const pageDir = join(root, 'frontend');
const shellRuntime = join(root, 'shell', 'core', 'runtime.js');

const { values: options } = parseArgs({
  options: {
    events: { type: 'string', default: '100000' },
    // About one frame's worth at 64,000 events per second.
    batch: { type: 'string', default: '1000' },
  },
});
const totalEvents = Number(options.events);
const batchSize = Number(options.batch);

if (typeof globalThis.gc !== 'function') {
  console.error('run with node --expose-gc');
  process.exit(2);
}
process.env.NODE_ENV = 'production';

// ------------------------------------------------------------ the document

const requireFromPage = createRequire(join(pageDir, 'package.json'));
const { JSDOM } = requireFromPage('jsdom');
const dom = new JSDOM('<!doctype html><html lang="en"><body><div id="root"></div></body></html>', {
  url: 'http://localhost/',
  pretendToBeVisual: true,
  runScripts: 'outside-only',
});
const { window } = dom;
for (const key of ['window', 'document', 'navigator', 'Node', 'Element', 'HTMLElement', 'HTMLIFrameElement', 'Event']) {
  Object.defineProperty(globalThis, key, { value: key === 'window' ? window : window[key], configurable: true, writable: true });
}

// The shell's own page runtime when it is there, over a message channel that
// answers nothing and records what the page sends.
const posted = [];
window.webkit = { messageHandlers: { zovra: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
if (existsSync(shellRuntime)) {
  window.eval(readFileSync(shellRuntime, 'utf8'));
} else {
  console.error(`${shellRuntime} not found`);
  process.exit(2);
}
const shell = window.__zovraShell;

// --------------------------------------------------------------- the page

const vite = await import(pathToFileURL(requireFromPage.resolve('vite')).href);
const server = await vite.createServer({
  root: pageDir,
  configFile: join(pageDir, 'vite.config.js'),
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false, watch: null },
  appType: 'custom',
  mode: 'production',
});
// Vite sets NODE_ENV for its own use; the page runs React's production build.
process.env.NODE_ENV = 'production';

const settle = () => new Promise((done) => setImmediate(done));
const heapMiB = () => {
  globalThis.gc();
  return process.memoryUsage().heapUsed / 1048576;
};

try {
  await server.ssrLoadModule('/src/main.jsx');
  // Events sent before the page's effects have subscribed its handlers are
  // lost, as in the window: wait until it has asked to start.
  const started = () => posted.some((m) => m.type === 'call' && m.method === 'StartInstallation');
  for (let turns = 0; !started(); turns += 1) {
    if (turns > 1000) throw new Error('the page never started the installation');
    await settle();
  }
  await settle();

  const rowStatus = (index) => window.document.querySelectorAll('.status-line')[index]?.textContent;
  if (rowStatus(0) === undefined) throw new Error('the page did not render');

  // Two downloads side by side, as the progress meter reports them.
  const sizes = { Halvorine: 912.4, Pimbrasco: 286.1 };
  const progressEvent = (i) => {
    const name = i % 2 === 0 ? 'Halvorine' : 'Pimbrasco';
    const fraction = i / totalEvents;
    const remaining = Math.round((1 - fraction) * 300);
    return ['e', 'progress', {
      name,
      progress: 90 * fraction,
      status: `${Math.floor(remaining / 60)}:${String(remaining % 60).padStart(2, '0')} remaining`,
      size: sizes[name],
      version: '2.4.1',
      remainingSeconds: remaining + 0.25,
    }];
  };

  const heapBefore = heapMiB();
  const samples = [];
  const heapTrace = [];
  // Each React commit rewrites the first row's status text once; counting
  // those writes tells how many renders a batch cost.
  let statusWrites = 0;
  const observer = new window.MutationObserver((records) => {
    statusWrites += records.length;
  });
  observer.observe(window.document.querySelector('.status-line'), { characterData: true, childList: true, subtree: true });
  for (let first = 0; first < totalEvents; first += batchSize) {
    const items = [];
    for (let i = first; i < Math.min(first + batchSize, totalEvents); i += 1) items.push(progressEvent(i));
    const cpuStart = process.cpuUsage();
    const start = performance.now();
    shell._receive(items);
    const delivered = performance.now();
    await settle();
    const committed = performance.now();
    const cpu = process.cpuUsage(cpuStart);
    samples.push({ deliver: delivered - start, total: committed - start, renders: statusWrites, cpu: (cpu.user + cpu.system) / 1000 });
    statusWrites = 0;
    if (samples.length % 20 === 0) heapTrace.push(heapMiB());
  }
  const heapAfter = heapMiB();

  const lastIndex = totalEvents - 1;
  const expected = progressEvent(lastIndex)[2];
  const shown = rowStatus(lastIndex % 2 === 0 ? 0 : 1);
  if (!shown.startsWith(expected.status)) throw new Error(`the page shows "${shown}", expected "${expected.status} ..."`);

  // The end of the run: both installed, the dialog requested exactly once.
  shell._receive([
    ['e', 'progress', { name: 'Halvorine', progress: 100, status: 'Installed', version: '2.4.1' }],
    ['e', 'complete', { name: 'Halvorine' }],
    ['e', 'progress', { name: 'Pimbrasco', progress: 100, status: 'Installed', version: '2.4.1' }],
    ['e', 'complete', { name: 'Pimbrasco' }],
  ]);
  await settle();
  const dialogs = posted.filter((m) => m.type === 'call' && m.method === 'ShowSuccessWindow').length;

  const ms = (values, q) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  };
  const totals = samples.map((s) => s.total);
  const delivers = samples.map((s) => s.deliver);
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  const elapsed = totals.reduce((a, b) => a + b, 0);
  const f = (x) => x.toFixed(3);

  console.log(`events ${totalEvents} in ${samples.length} batches of ${batchSize} (node ${process.version}, React production build, jsdom)`);
  console.log(`per batch, delivery + render, ms: mean ${f(mean(totals))}  median ${f(ms(totals, 0.5))}  p95 ${f(ms(totals, 0.95))}  max ${f(Math.max(...totals))}`);
  const cpus = samples.map((s) => s.cpu);
  console.log(`per batch, CPU time of the process (immune to other load), ms: mean ${f(mean(cpus))}  median ${f(ms(cpus, 0.5))}  p95 ${f(ms(cpus, 0.95))}`);
  console.log(`per batch, delivery only (handlers + store), ms: mean ${f(mean(delivers))}  p95 ${f(ms(delivers, 0.95))}`);
  console.log(`per event, delivery + render: ${f((elapsed * 1000) / totalEvents)} us; page throughput ${Math.round(totalEvents / (elapsed / 1000))} events/s`);
  console.log(`heap after gc, MiB: before ${f(heapBefore)}  after ${f(heapAfter)}  growth ${f(heapAfter - heapBefore)}`);
  const renders = samples.map((s) => s.renders);
  console.log(`renders of the first row per batch: min ${Math.min(...renders)}  max ${Math.max(...renders)}`);
  console.log(`heap every 20 batches, MiB: ${heapTrace.map(f).join(' ')}`);
  console.log(`success dialog requested ${dialogs} time(s); last status shown: "${shown}"`);
  if (dialogs !== 1) process.exitCode = 1;
} finally {
  await server.close();
  window.close();
}
