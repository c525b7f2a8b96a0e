// The page's speed against d88info's: a warm drop of IMAGE on d88view.html
// (the page loaded, its module ready, the image dropped once before) to the
// drawn map, against `d88info --json IMAGE` run natively in the image's
// folder; LOADS of each, interleaved, in one run. Prints the medians, each
// step of the page's median load, their ratio, and the drop against its
// bound: the browser's own file read plus 3 x d88info --json.
//
// node page_speed.mjs --page d88view.html --native BUILD --image IMAGE
//                     [--loads 12] [--chromium PATH]
// (hyperfine times the native runs)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { Browser, Page } from '../tests/web/chromium.mjs';

function parseArgs(argv) {
  const args = { chromium: 'chromium', loads: '12' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!['page', 'native', 'image', 'loads', 'chromium'].includes(key) || i + 1 >= argv.length) {
      throw new Error('usage: node page_speed.mjs --page FILE --native BUILD --image IMAGE ' +
        `[--loads N] [--chromium PATH] (at ${argv[i]})`);
    }
    args[key] = argv[i + 1];
  }
  for (const key of ['page', 'native', 'image']) {
    if (!args[key]) throw new Error(`--${key} is required`);
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
const loads = Number(args.loads);
const work = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'd88speed.'));
let browser = null;
process.on('exit', () => {
  if (browser && browser.process.exitCode === null && browser.process.signalCode === null) {
    try {
      process.kill(-browser.process.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  fs.rmSync(work, { recursive: true, force: true });
});
const overall = setTimeout(() => {
  console.error('page_speed: not done within 300 s');
  process.exit(1);
}, 300000);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => value.toFixed(1);

// d88info --json IMAGE in the image's folder, as a user runs it: its time
// from start to exit as hyperfine measures it (one run, no shell), so that
// node's own cost of starting a process is not counted.
const image = path.join(work, path.basename(args.image));
fs.copyFileSync(args.image, image);
const d88info = path.resolve(args.native, 'd88info');
const timesJson = path.join(work, 'native.json');
function nativeMs() {
  const run = spawnSync('hyperfine', ['-N', '--runs', '1', '--style', 'none', '--export-json', timesJson,
    `${d88info} --json ${path.basename(image)}`], { cwd: work, timeout: 20000 });
  if (run.status !== 0) throw new Error(`hyperfine d88info --json: exit ${run.status}: ${run.stderr}`);
  return JSON.parse(fs.readFileSync(timesJson, 'utf8')).results[0].times[0] * 1000;
}

browser = new Browser(args.chromium, path.join(work, 'profile'));
const page = await Page.open(browser);
await page.viewport(1280, 800);
const state = await page.load(pathToFileURL(path.resolve(args.page)).href);
if (state !== 'idle') throw new Error(`the page did not load: ${state}`);
const drop = async () => {
  const answer = await page.openImage(image, 'drop');
  if (!['ready', 'damaged'].includes(answer.state)) throw new Error(`the drop: ${answer.text}`);
  // The save links come after the map; the next drop waits for them.
  await page.until(`!document.getElementById('saves').hidden`, 'the save links');
  return page.eval('d88view.timings()');
};
await drop(); // warm: the file in the cache, the page's code compiled
nativeMs();

const pages = [];
const natives = [];
for (let i = 0; i < loads; ++i) {
  pages.push(await drop());
  natives.push(nativeMs());
}
const drawn = pages.map((t) => t.drawn - t.started);
const middle = pages[drawn.indexOf(median(drawn))];
const spent = middle.spent; // the steps in the worker, where the page reports them
const pageMs = median(drawn);
const native = median(natives);
console.log(`image: ${path.basename(args.image)}, ${fs.statSync(image).size} bytes; ${loads} loads, ${loads} runs, interleaved`);
console.log(`page, dropped to the drawn map: median ${ms(pageMs)} ms (${drawn.map(ms).join(', ')})`);
const steps = spent ? ` (the file read ${ms(spent.read)}, written ${ms(spent.write)}, the report ` +
  `${ms(spent.report)}, the JSON read back ${ms(spent.output)})` : '';
console.log(`  the median load: to the worker and back ${ms(middle.module - middle.started)} ms${steps}, ` +
  `parsed ${ms(middle.parsed - middle.module)} ms, shown and drawn ${ms(middle.drawn - middle.parsed)} ms`);
console.log(`d88info --json: median ${ms(native)} ms (${natives.map(ms).join(', ')})`);
console.log(`ratio: ${(pageMs / native).toFixed(2)}`);
// What the browser itself spends, which no page can do without: reading
// the dropped file (the worker's file.arrayBuffer()) and decoding and
// parsing the report's JSON, each a median over the loads.
const fileRead = median(pages.map((t) => t.spent.read));
const parse = median(pages.map((t) => t.parsed - t.module));
console.log(`the browser's own part: the file read ${ms(fileRead)} ms and the JSON parsed ${ms(parse)} ms ` +
  `(medians), together ${ms(fileRead + parse)} ms, ${((fileRead + parse) / native).toFixed(2)} × d88info --json`);
// The bound the page is held to: the browser's own file read and three
// times d88info --json, the medians.
const bound = fileRead + 3 * native;
console.log(`the bound: the file read ${ms(fileRead)} ms + 3 × d88info --json ${ms(native)} ms = ${ms(bound)} ms; ` +
  `the drop, ${ms(pageMs)} ms, is ${pageMs <= bound ? 'within it' : 'OVER it'} (${(pageMs / bound).toFixed(2)} of it)`);
console.log(`page: ${path.basename(args.page)}, ${fs.statSync(args.page).size} bytes`);
clearTimeout(overall);
process.exit(0);
