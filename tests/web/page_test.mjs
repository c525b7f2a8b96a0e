// The page in a real browser: headless Chromium driven over the DevTools
// protocol (chromium.mjs), with the page opened from a file and from a local
// web server. Checks:
//   - the sample and a 350 KB image: PROG, the trace and the JSON saved by
//     clicking the page's links are byte for byte what d88extract writes and
//     prints and what d88info --json prints, run in the image's folder;
//   - a damaged image: the faults listed are d88info --check's; on a
//     screenshot, the cell of a chain sector read as zeros has the error
//     colour and the legend is drawn; hover, keys and the faults list select;
//   - a 64-disk file, 1 MiB of junk and an image over the size limit: the
//     page answers within a bound with its message;
//   - disk names holding every code page 932 double-byte code: the page's
//     JSON is d88info --json's;
//   - a FAT12 image and a disk without a file system: the Files panel lists
//     the paths, sizes and sha256 of d88fs ls --json, with its faults as the
//     check shows them, and each file's link saves the bytes d88fs get
//     writes (of a file that does not read whole, as far as it reads), with
//     the module in a worker and on the page's thread; each heading, the
//     label and free space line and each disk's faults in d88fs ls's words
//     (a folder past the listing's bound: its one too-many-entries fault),
//     a cross-linked pair each linked to the other, the dates as ls --json's;
//   - the map's size at 1280 x 800 and the layout at a phone's width;
//   - Save as…: HFE, raw and IMD of the sample and a 1.2 MB FAT12 image,
//     the losses listed first and the bytes saved as d88conv's (the images'
//     modification time set, for IMD's date); raw and HFE of a damaged
//     image refused in d88conv's words, then saved anyway as d88conv
//     --lossy writes them;
//   - the Files panel's writes, on a FAT12 kind and an 8-bit BASIC one: New
//     disk…, files added from the picker and by a drop on the panel, a name
//     refused in d88fs's words, a file removed, then Save image: the bytes
//     of d88fs format, put, put, put and rm, in one time zone on both sides;
//   - the mended image: on the sample and damaged images (a record count of
//     0, a size field past the file's end, a 160-entry table, two disks of
//     faults), with the module in a worker and on the page's thread, the
//     link saves, as NAME-mended.EXT, what d88fix IMAGE OUTPUT writes, made
//     only when first followed; a file of which d88fix writes nothing (no
//     disk header, not-d88) gets no link;
//   - no uncaught exception and no console error or warning anywhere;
//   - a PNG renamed .d88 (not-d88, when the report says so: no map), a disk
//     name of control bytes (escaped as the text view escapes it), an image
//     whose every track walks to the bound (the page answers meanwhile, its
//     own parse and drawing bounded), a file picked during another's read
//     (the worker stopped), offsets in decimal;
//   - at 390 x 844 with touch: whole disk rows and unclipped cells, no
//     element wider than the screen (a name of no spaces among them), the
//     panels' bar reaching each panel, runs of spaces kept in the names
//     shown, the Files panel's headings in d88fs ls's words, rows at least
//     12 px apart, a tapped cell's details on the screen beside it (on a
//     screenshot, OUT-phone.png);
//   - responsive: on drops of the 64-disk tables (one hostile: a report of
//     29 MB), a full 1.2 MB FAT12 disk, 224 files and the hostile image of a
//     27 MB report, at both sizes, no task of the page's thread over 50 ms
//     (a PerformanceObserver of long tasks).
// Every wait is bounded, and the browser and the temporary folder are
// removed on every path.
//
// node page_test.mjs --page d88view.html --loose PAGE_DIR --native BUILD
//                    [--chromium PATH] [--screenshot OUT.png]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

import { Browser, Page, WAIT_MS } from './chromium.mjs';

const TOTAL_SECONDS = 300;
const ANSWER_MS = 20000; // the bound on the page's answer to a hostile file
const ERROR_RGB = [0xd5, 0x5e, 0x00];

// ---- arguments, the temporary folder and clean-up

function parseArgs(argv) {
  const args = { chromium: 'chromium' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!['page', 'loose', 'native', 'chromium', 'screenshot'].includes(key) || i + 1 >= argv.length) {
      throw new Error(`usage: node page_test.mjs --page FILE --loose DIR --native BUILD ` +
        `[--chromium PATH] [--screenshot OUT.png] (at ${argv[i]})`);
    }
    args[key] = path.resolve(argv[i + 1]);
    if (key === 'chromium' && !argv[i + 1].includes('/')) args[key] = argv[i + 1];
  }
  for (const key of ['page', 'loose', 'native']) {
    if (!args[key]) throw new Error(`--${key} is required`);
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
const work = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'd88page.'));
let browser = null;
let server = null;

function cleanup() {
  if (browser && browser.exitCode === null && browser.signalCode === null) {
    try {
      process.kill(-browser.pid, 'SIGKILL'); // its whole process group
    } catch {
      // already gone
    }
  }
  if (server) server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
process.on('exit', cleanup);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    console.error(`page test: ${signal}`);
    process.exit(1);
  });
}
const overall = setTimeout(() => {
  console.error(`page test: FAILED: not done within ${TOTAL_SECONDS} s`);
  process.exit(1);
}, TOTAL_SECONDS * 1000);

let failures = 0;
function check(ok, what) {
  if (ok) {
    console.log(`ok: ${what}`);
  } else {
    failures += 1;
    console.log(`FAILED: ${what}`);
  }
  return ok;
}

// ---- the native tools, in the image's own folder

function runNative(program, argv, cwd) {
  const run = spawnSync(program, argv, { cwd, timeout: 20000, maxBuffer: 256 << 20 });
  if (run.error) throw run.error;
  return run;
}

// A folder of its own for IMAGE, with the native tools' outputs.
function nativeRun(image) {
  const name = path.basename(image);
  const dir = fs.mkdtempSync(path.join(work, 'native.'));
  fs.copyFileSync(image, path.join(dir, name));
  const extract = runNative(path.join(args.native, 'd88extract'), [name], dir);
  const prog = path.join(dir, 'PROG');
  const started = process.hrtime.bigint();
  const json = runNative(path.join(args.native, 'd88info'), ['--json', name], dir);
  const jsonMs = Number(process.hrtime.bigint() - started) / 1e6;
  const checked = runNative(path.join(args.native, 'd88info'), ['--check', '--json', name], dir);
  return {
    name,
    path: path.join(dir, name),
    trace: extract.stdout,
    prog: fs.existsSync(prog) ? fs.readFileSync(prog) : null,
    json: json.stdout,
    jsonMs,
    check: checked.stdout.length > 0 ? JSON.parse(checked.stdout.toString()) : null,
  };
}

// What d88fs makes of IMAGE in a folder of its own: the listing of ls --json
// (one object a disk), the lines of ls that head each disk ("NAME: disk 0:
// fat12, 8 files"), and the folder get writes the files to.
function nativeFiles(image) {
  const name = path.basename(image);
  const dir = fs.mkdtempSync(path.join(work, 'fs.'));
  fs.copyFileSync(image, path.join(dir, name));
  const ls = runNative(path.join(args.native, 'd88fs'), ['ls', '--json', name], dir);
  const listing = ls.stdout.toString().split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
  const text = runNative(path.join(args.native, 'd88fs'), ['ls', name], dir).stdout.toString().split('\n');
  // Each disk's heading, then the line of its label and free space where ls
  // prints one (FAT12, or free space known), then its faults.
  const disks = [];
  for (let at = 0; at < text.length; ++at) {
    if (!text[at].startsWith(`${name}: disk `)) continue;
    const listed = listing[disks.length];
    const hasSpace = listed && (/^fat12/.test(listed.fs) || listed.free_bytes !== null);
    const space = hasSpace ? text[at + 1].slice(2) : null;
    const faults = [];
    for (let k = at + (hasSpace ? 2 : 1); k < text.length && text[k].startsWith('  fault: '); ++k) {
      faults.push(text[k].slice('  fault: '.length));
    }
    disks.push({ heading: text[at], space, faults });
  }
  runNative(path.join(args.native, 'd88fs'), ['get', name, 'out'], dir);
  return { name, path: path.join(dir, name), listing, diskLines: disks.map((d) => d.heading), disks,
    out: path.join(dir, 'out') };
}

// ---- a PNG decoder (8-bit RGB or RGBA, no interlace): enough for Chromium's screenshots

function decodePng(buffer) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!buffer.subarray(0, 8).equals(signature)) throw new Error('not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8];
      const colour = body[9];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || body[12] !== 0) {
        throw new Error(`PNG of depth ${depth}, colour type ${colour}, interlace ${body[12]}`);
      }
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - corner);
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      } else if (filter !== 0) throw new Error(`PNG filter ${filter}`);
      pixels[y * stride + x] = value & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// The share of the pixels of rect (in image pixels) within `tolerance` of rgb.
function colourShare(image, rect, rgb, tolerance = 24) {
  let hits = 0;
  let total = 0;
  for (let y = Math.ceil(rect.y); y < Math.floor(rect.y + rect.height); ++y) {
    for (let x = Math.ceil(rect.x); x < Math.floor(rect.x + rect.width); ++x) {
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
      const i = (y * image.width + x) * image.channels;
      total += 1;
      if (rgb.every((c, k) => Math.abs(image.pixels[i + k] - c) <= tolerance)) hits += 1;
    }
  }
  return total === 0 ? 0 : hits / total;
}

// Chromium starts at most 10 downloads a frame in a burst: the 11th within a
// second of the burst's first is dropped without a word (no download
// event, nothing on the console). A user never clicks that fast; a test
// does, so before a click it lets a second pass since the tenth download
// before it was seen to begin (which is after the browser counted it).
const BURST_DOWNLOADS = 10;
const BURST_MS = 1000;
async function keepToDownloadBurst(chrome) {
  const begun = chrome.downloadsBegun;
  if (begun.length < BURST_DOWNLOADS) return;
  const free = begun[begun.length - BURST_DOWNLOADS] + BURST_MS + 50;
  const now = Date.now();
  if (now < free) await new Promise((resolve) => setTimeout(resolve, free - now));
}

// Clicks the save link `selector` as a user would and returns the file the
// browser wrote: its suggested name and bytes, once the browser says the
// download is complete and the file holds all its bytes. The browser's
// download events are all kept (a small file can be done before the
// click's answer), so the new download is the one not seen before the
// click.
async function save(chrome, page, selector, folder) {
  await keepToDownloadBurst(chrome);
  const known = new Set(chrome.downloads.keys());
  await page.click(selector);
  const started = Date.now();
  for (;;) {
    const fresh = [...chrome.downloads.entries()].find(([guid]) => !known.has(guid));
    if (fresh && fresh[1].state !== 'inProgress' && fresh[1].state !== undefined) {
      const done = fresh[1];
      if (done.state !== 'completed') throw new Error(`the download from ${selector}: ${done.state}`);
      const file = path.join(folder, done.name);
      const size = fs.existsSync(file) ? fs.statSync(file).size : -1;
      if (size === done.bytes) return { name: done.name, bytes: fs.readFileSync(file) };
    }
    if (Date.now() - started > WAIT_MS) {
      throw new Error(`no whole download from ${selector} within ${WAIT_MS} ms (${JSON.stringify(fresh?.[1] ?? null)})`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function checkSaves(chrome, page, native, label) {
  // The links come once PROG and the trace are made, after the map.
  await page.until(`!document.getElementById('saves').hidden`, `${label}: the save links`);
  const folder = fs.mkdtempSync(path.join(work, 'saved.'));
  await chrome.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const prog = await save(chrome, page, '#save-prog', folder);
  const trace = await save(chrome, page, '#save-trace', folder);
  const json = await save(chrome, page, '#save-json', folder);
  check(prog.name === 'PROG' && native.prog && prog.bytes && prog.bytes.equals(native.prog),
    `${label}: the saved PROG (${prog.name}, ${prog.bytes?.length} bytes) is d88extract's (${native.prog?.length} bytes)`);
  check(trace.name === 'trace.txt' && trace.bytes && trace.bytes.equals(native.trace),
    `${label}: the saved trace (${trace.name}) is d88extract's stdout`);
  check(json.name === `${native.name}.json` && json.bytes && json.bytes.equals(native.json),
    `${label}: the saved JSON (${json.name}, ${json.bytes?.length} bytes) is d88info --json's (${native.json.length} bytes)`);
  // The native report when there is one; the page's lets the checks that
  // follow go on (the check above has failed).
  return JSON.parse((native.json.length > 0 ? native.json : json.bytes).toString());
}

// The Files panel of files.d88: a FAT12 volume (folders, a code page 932
// name, an escaped name, an empty file, one that does not read whole) and a
// disk with no file system.
async function checkFilesPanel(chrome, page, images) {
  const native = nativeFiles(path.join(images, 'files.d88'));
  const status = await page.openImage(native.path, 'pick');
  await page.until(`!document.getElementById('saves').hidden`, 'files.d88: the save links');
  const shown = await page.eval(`({ disks: [...document.querySelectorAll('#files .fs-disk')].map((s) =>
    ({ ...s.dataset, heading: s.querySelector('h3').textContent })),
    rows: [...document.querySelectorAll('#files tr[data-path]')].map((r) => ({ ...r.dataset, text: r.textContent,
      when: r.querySelector('td.when').textContent })),
    volumeFaults: [...document.querySelectorAll('#files .fs-disk > .faults li')].map((li) => li.textContent) })`);
  const expected = native.listing.flatMap((d) => d.files.map((f, index) => ({ disk: d.disk, index, ...f })));
  const rowOf = (disk, index) => shown.rows.find((r) => r.disk === String(disk) && r.index === String(index));
  check(native.listing.length === 2 && native.listing[0].fs === 'fat12' && shown.disks.length === 2 &&
    shown.disks.every((d, i) => d.fs === native.listing[i].fs && d.heading.includes(native.listing[i].fs)),
  `files.d88: the Files panel names each disk's file system as d88fs ls does ` +
    `(${shown.disks.map((d) => d.fs).join(', ')}; d88fs: ${native.listing.map((d) => d.fs).join(', ')}): "${status.text}"`);
  await checkLsWords(page, native, 'files.d88');
  const differing = expected.filter((f) => {
    const row = rowOf(f.disk, f.index);
    return !row || row.path !== f.path || row.size !== String(f.size) || row.sha256 !== (f.sha256 ?? '') ||
      row.type !== f.type;
  });
  check(expected.length >= 7 && shown.rows.filter((r) => r.index !== '-1').length === expected.length &&
    differing.length === 0 && expected.some((f) => f.path === 'GAMES/SAVE/ゲーム.DAT') &&
    expected.some((f) => f.escaped),
  `files.d88: the panel lists the ${expected.length} paths, sizes and sha256 of d88fs ls --json ` +
    `(differing: ${differing.map((f) => f.path).join(' ') || 'none'})`);
  // Faults: each of a file's, with its code and words, and the one that
  // keeps it from reading whole an error.
  const faulty = expected.filter((f) => f.faults.length > 0);
  check(faulty.length > 0 && faulty.every((f) => {
    const row = rowOf(f.disk, f.index);
    return row && row.whole === String(f.whole) && f.faults.every((fault) => row.text.includes(
      `${f.whole ? 'note' : 'error'} ${fault.code} at disk ${f.disk}, ${f.path}: ${fault.text.slice(fault.code.length + 2)}`));
  }), `files.d88: the faults of ${faulty.map((f) => f.path).join(', ')} are shown as the check shows faults ` +
    `(${faulty.map((f) => rowOf(f.disk, f.index)?.text).join(' | ')})`);
  // A cross-linked pair: each names the other, the name a link to its row.
  const crossed = expected.filter((f) => f.faults.some((fault) => fault.code === 'cross-linked'));
  const links = await page.eval(`[...document.querySelectorAll('#files li[data-code="cross-linked"]')].map((li) => ({
    row: li.closest('tr').dataset.path, other: li.dataset.other,
    target: document.getElementById((li.querySelector('a.other')?.getAttribute('href') ?? '#').slice(1))?.dataset.path ?? null }))`);
  check(crossed.length === 2 && links.length === 2 && links.every((l) => l.target === l.other &&
    crossed.some((f) => f.path === l.row && f.faults.some((fault) => fault.other === l.other))),
  `files.d88: each cross-linked file names the other, linked to its row (${links.map((l) => `${l.row} -> ${l.target}`)
    .join(', ')}; d88fs: ${crossed.map((f) => `${f.path} -> ${f.faults.find((x) => x.other)?.other}`).join(', ')})`);
  // Dates as ls --json gives them: a four-digit year, or none.
  const dates = expected.map((f) => ({ date: f.date, when: rowOf(f.disk, f.index)?.when ?? '?' }));
  check(dates.some((d) => d.date === null) && dates.some((d) => d.date !== null) && dates.every((d) =>
    (d.date === null ? d.when === '' : /^[0-9]{4}-/.test(d.date) && d.when.startsWith(d.date))),
  `files.d88: each file's date is ls --json's, or none where it is null (${dates.map((d) => `${d.date} "${d.when}"`)
    .join(', ')})`);
  // Every file's link saves what d88fs get wrote.
  const folder = fs.mkdtempSync(path.join(work, 'files.'));
  await chrome.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const saved = [];
  for (const f of expected.filter((e) => e.type !== 'directory')) {
    const selector = `#files a.save-file[data-disk="${f.disk}"][data-index="${f.index}"]`;
    const file = await save(chrome, page, selector, folder);
    const written = path.join(native.out, `disk${f.disk}`, f.path);
    const same = file.bytes !== null && fs.existsSync(written) && file.bytes.equals(fs.readFileSync(written));
    saved.push({ path: f.path, same, bytes: file.bytes?.length, whole: f.whole });
  }
  check(saved.length >= 6 && saved.every((f) => f.same) && saved.some((f) => !f.whole && f.bytes > 0),
    `files.d88: each file's link saves d88fs get's bytes (${saved.map((f) => `${f.path} ${f.bytes}` +
      `${f.same ? '' : ' DIFFERS'}`).join(', ')})`);
  // A second click saves the same bytes again, from the link made before.
  const again = await save(chrome, page, '#files a.save-file[data-disk="0"][data-index="0"]', folder);
  check(again.bytes && again.bytes.equals(fs.readFileSync(path.join(native.out, 'disk0', expected[0].path))),
    `files.d88: a second click on ${expected[0].path} saves the same ${again.bytes?.length} bytes`);

  // A folder past the listing's bound, and a volume label: the one fault
  // ls lists for it, and ls's line of the label.
  const tooMany = nativeFiles(path.join(images, 'too_many.d88'));
  await page.openImage(tooMany.path, 'pick');
  await page.until(SETTLED, 'too_many.d88 listed');
  check(tooMany.listing[0].files_dropped > 0 && tooMany.listing[0].label !== null &&
    tooMany.listing[0].faults.some((f) => f.code === 'too-many-entries'),
  `too_many.d88: d88fs drops ${tooMany.listing[0].files_dropped} entries with a too-many-entries fault, and gives ` +
    `the label "${tooMany.listing[0].label}"`);
  await checkLsWords(page, tooMany, 'too_many.d88');

  // 224 files: the first 100 rows at once, the rest after the button, all
  // as d88fs lists them.
  const many = nativeFiles(path.join(images, 'many_files.d88'));
  await page.openImage(many.path, 'pick');
  await page.until(`!document.getElementById('saves').hidden`, 'many_files.d88: the save links');
  await checkLsWords(page, many, 'many_files.d88');
  const rowPaths = `[...document.querySelectorAll('#files tr[data-path]')].map((r) => r.dataset.path + ' ' + r.dataset.sha256)`;
  const firstRows = await page.eval(rowPaths);
  await page.click('#files .fs-disk[data-disk="0"] button.more');
  await page.until(`document.querySelectorAll('#files tr[data-path]').length === ${many.listing[0].files.length} &&
    document.querySelector('#files [aria-busy]') === null`, 'many_files.d88: the rest of the rows');
  const allRows = await page.eval(rowPaths);
  const manyExpected = many.listing[0].files.map((f) => `${f.path} ${f.sha256}`);
  check(manyExpected.length === 224 && firstRows.length === 100 && allRows.length === 224 &&
    allRows.every((r, i) => r === manyExpected[i]) &&
    (await page.eval(`document.querySelector('#files button.more') === null`)),
  `many_files.d88: ${firstRows.length} rows at first, ${allRows.length} after the button, as d88fs ls lists ` +
    `${manyExpected.length}`);
}

// The Files panel's heading of each disk in the words of d88fs ls: "Disk
// 0: fat12, 8 files" where ls says "NAME: disk 0: fat12, 8 files" (a
// folder counts as ls counts it, with the files).
// Under it, ls's line of the label and free space ("volume has no label,
// 351232 bytes free"), where ls prints one, and the disk's faults, one line
// each as ls prints them ("too-many-entries: 12 not listed, ..."), none
// more.
async function checkLsWords(page, native, label) {
  const shown = await page.eval(`[...document.querySelectorAll('#files .fs-disk')].map((s) => ({
    heading: s.querySelector('h3').textContent, space: s.querySelector(':scope > .fs-space')?.textContent ?? null,
    faults: [...s.querySelectorAll(':scope > .faults li')].map((li) => li.textContent) }))`);
  const headings = shown.map((d) => d.heading);
  const expected = native.diskLines.map((line) => `D${line.slice(`${native.name}: d`.length)}`);
  check(expected.length > 0 && headings.length === expected.length && headings.every((h, i) => h === expected[i]),
    `${label}: the Files panel's headings are d88fs ls's words (${headings.join(' | ')}; ls: ${native.diskLines.join(' | ')})`);
  const spaces = shown.map((d) => d.space);
  check(spaces.length === native.disks.length && native.disks.every((d, i) => d.space === spaces[i]),
    `${label}: the label and free space are d88fs ls's line (${spaces.join(' | ')}; ls: ` +
    `${native.disks.map((d) => d.space).join(' | ')})`);
  // "note too-many-entries at disk 0: 12 not listed, ..." for ls's
  // "too-many-entries: 12 not listed, ...".
  const faultWords = (li) => li.replace(/^note (\S+) at disk \d+: /, '$1: ');
  check(shown.length === native.disks.length && native.disks.every((d, i) => shown[i].faults.length === d.faults.length &&
    d.faults.every((f, k) => faultWords(shown[i].faults[k]) === f)),
  `${label}: each disk's faults are d88fs ls's, one line each (${shown.map((d) => d.faults.join('; ') || 'none')
    .join(' | ')}; ls: ${native.disks.map((d) => d.faults.join('; ') || 'none').join(' | ')})`);
}

// Code page 932 on the page: the names of 64-disk images that hold every
// double-byte code between them, and the seven codes of row 0x81 that a
// Shift-JIS decoder reads otherwise, come out of the page's JSON byte for
// byte as out of d88info --json: the page decodes with the same table.
async function checkCodePage932Names(chrome, page, images) {
  const ROW_81 = '\uff5e\u2225\uff0d\uffe0\uffe1\uffe2\uff3c'; // ～∥－￠￡￢＼
  const ALL_PAIRS = (31 + 29) * (63 + 125);
  const files = fs.readdirSync(images).filter((name) => /^cp932_[0-9]+\.d88$/.test(name)).sort();
  const folder = fs.mkdtempSync(path.join(work, 'cp932.'));
  await chrome.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const pairs = new Set();
  const differing = [];
  let disks = 0;
  for (const file of files) {
    const native = nativeRun(path.join(images, file));
    await page.openImage(native.path, 'pick');
    await page.until(`!document.getElementById('saves').hidden`, `${file}: the save links`);
    const json = await save(chrome, page, '#save-json', folder);
    if (!json.bytes || !json.bytes.equals(native.json)) differing.push(file);
    for (const disk of JSON.parse(native.json.toString()).disks) {
      disks += 1;
      for (let i = 0; i + 4 <= disk.name_hex.length; i += 4) pairs.add(disk.name_hex.slice(i, i + 4));
    }
  }
  check(files.length * 64 === disks && pairs.size === ALL_PAIRS,
    `code page 932: ${files.length} images of 64 disks whose names hold ${pairs.size} of the ${ALL_PAIRS} double-byte codes`);
  check(differing.length === 0,
    `code page 932: the page's JSON is d88info --json's for every one (differing: ${differing.join(' ') || 'none'})`);
  const row81 = nativeRun(path.join(images, 'cp932_row81.d88'));
  await page.openImage(row81.path, 'pick');
  await page.until(`!document.getElementById('saves').hidden`, 'row 0x81: the save links');
  const json = await save(chrome, page, '#save-json', folder);
  const shown = await page.eval(`document.querySelector('#disks tbody').textContent`);
  check(JSON.parse(row81.json.toString()).disks[0].name === ROW_81 && json.bytes && json.bytes.equals(row81.json) &&
    shown.includes(ROW_81),
  `code page 932 row 0x81: ${ROW_81} in d88info --json, in the page's JSON and on the page`);
}

// ---- Save as…: a disk in another image format, against d88conv

// What d88conv IMAGE OUTPUT [--lossy] does in the image's folder: the bytes
// written (null: none), its list of losses (stdout's lines) and its message
// of a refusal (stderr's, after "d88conv: OUTPUT: ").
function nativeConvert(image, extension, lossy) {
  const dir = path.dirname(image);
  const output = `converted.${lossy ? 'lossy.' : ''}${extension}`;
  fs.rmSync(path.join(dir, output), { force: true });
  const run = runNative(path.join(args.native, 'd88conv'),
    [...(lossy ? ['--lossy'] : []), path.basename(image), output], dir);
  const written = path.join(dir, output);
  const stderr = run.stderr.toString().trim();
  return {
    status: run.status, bytes: fs.existsSync(written) ? fs.readFileSync(written) : null,
    lines: run.stdout.toString().split('\n').filter((line) => line !== ''),
    message: stderr.startsWith(`d88conv: ${output}: `) ? stderr.slice(`d88conv: ${output}: `.length) : stderr,
  };
}

// The menu's state once a format's answer is shown.
const CONVERTED = `['written', 'refused', 'failed'].includes(document.getElementById('save-as').dataset.state)`;
const CONVERT_SHOWN = `({ state: document.getElementById('save-as').dataset.state,
  status: document.getElementById('convert-status').textContent,
  lines: [...document.querySelectorAll('#convert-losses li')].map((li) => li.textContent),
  link: document.getElementById('save-converted').textContent })`;

// Each row: an image, a format; the page lists d88conv's losses before
// anything is saved and saves d88conv's bytes, or, where d88conv refuses,
// its words, then with "Save anyway" the bytes and list of d88conv --lossy.
// Each image's modification time is set, with a part of a second, so that
// the IMD header's date is one both sides read.
async function checkSaveAs(chrome, page, images) {
  const rows = [
    { file: 'sample.d88', format: 'hfe', extension: 'hfe' },
    { file: 'sample.d88', format: 'raw', extension: 'img' },
    { file: 'sample.d88', format: 'imd', extension: 'imd' },
    { file: 'fat12_1200k.d88', format: 'hfe', extension: 'hfe' },
    { file: 'fat12_1200k.d88', format: 'raw', extension: 'img' },
    { file: 'zero_count.d88', format: 'raw', extension: 'img', refused: true },
    { file: 'zero_count.d88', format: 'hfe', extension: 'hfe', refused: true },
  ];
  const folder = fs.mkdtempSync(path.join(work, 'converted.'));
  await chrome.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const modified = Date.UTC(2001, 1, 3, 4, 5, 6, 700) / 1000;
  let open = null;
  for (const row of rows) {
    const label = `Save as ${row.format} of ${row.file}`;
    if (open !== row.file) {
      const dir = fs.mkdtempSync(path.join(work, 'conv.'));
      row.image = path.join(dir, row.file);
      fs.copyFileSync(path.join(images, row.file), row.image);
      fs.utimesSync(row.image, modified, modified);
      await page.openImage(row.image, 'pick');
      await page.until(SETTLED, `${label}: the save links`);
      await page.click('#save-as summary');
      await page.until(`document.getElementById('save-as').open`, `${label}: the menu open`);
      open = row.file;
      row.dir = dir;
    } else {
      row.image = rows[rows.indexOf(row) - 1].image;
    }
    const native = nativeConvert(row.image, row.extension, false);
    await page.click(`#convert-formats button[data-format="${row.format}"]`);
    await page.until(CONVERTED, `${label}: the losses shown`);
    const shown = await page.eval(CONVERT_SHOWN);
    const sameLines = (a, b) => a.length === b.length && a.every((line, i) => line === b[i]);
    if (!row.refused) {
      const saved = await save(chrome, page, '#save-converted', folder);
      const stem = row.file.replace(/\.d88$/, '');
      check(native.status === 0 && shown.state === 'written' && sameLines(shown.lines, native.lines) &&
        saved.name === `${stem}.${row.extension}` && saved.bytes.equals(native.bytes),
      `${label}: the losses shown first are d88conv's (${shown.lines.join('; ') || 'none'}), and ${saved.name} is ` +
        `d88conv's ${native.bytes?.length} bytes${saved.bytes.equals(native.bytes ?? Buffer.alloc(0)) ? '' : ' DIFFERING'}`);
      continue;
    }
    const lossy = nativeConvert(row.image, row.extension, true);
    const hidden = await page.eval(`document.getElementById('save-converted').hidden`);
    check(native.status === 1 && native.bytes === null && shown.state === 'refused' && hidden &&
      sameLines(shown.lines, native.lines) && shown.status === `d88conv: ${native.message}`,
    `${label}: refused as d88conv refuses, nothing offered: "${shown.status}" (${shown.lines.join('; ')})`);
    const saved = await save(chrome, page, '#save-lossy', folder);
    const after = await page.eval(CONVERT_SHOWN);
    check(lossy.status === 0 && after.state === 'written' && sameLines(after.lines, lossy.lines) &&
      saved.bytes.equals(lossy.bytes),
    `${label}: "Save anyway" saves d88conv --lossy's ${lossy.bytes?.length} bytes` +
      `${saved.bytes.equals(lossy.bytes ?? Buffer.alloc(0)) ? '' : ' DIFFERING'}, listing what it lists ` +
      `(${after.lines.join('; ')})`);
  }
}

// ---- the Files panel's writes, against d88fs format, put and rm

// The time zone of both sides: a put's date is the file's local time.
const WRITE_ZONE = 'Asia/Tokyo';

// d88fs COMMAND ARGS... in `dir`, in WRITE_ZONE, without SOURCE_DATE_EPOCH
// (a put dates a file by its own time then, as the page does).
function nativeWrite(dir, argv) {
  const env = { ...process.env, TZ: WRITE_ZONE };
  delete env.SOURCE_DATE_EPOCH;
  const run = spawnSync(path.join(args.native, 'd88fs'), argv, { cwd: dir, env, timeout: 20000 });
  if (run.error) throw run.error;
  return { status: run.status, stderr: run.stderr.toString().trim() };
}

// The listing's paths of disk 0 on the page, once the page has shown the
// image written to whole.
const WRITTEN_PATHS = `[...document.querySelectorAll('#files .fs-disk[data-disk="0"] tr[data-path]')]
  .filter((r) => r.dataset.index !== '-1').map((r) => r.dataset.path)`;
async function untilWritten(page, paths, label) {
  try {
    await page.until(`document.getElementById('files-write-status').dataset.state === 'written' && ${SETTLED} &&
      JSON.stringify(${WRITTEN_PATHS}) === ${JSON.stringify(JSON.stringify(paths))}`, label);
  } catch (error) {
    const seen = await page.eval(`({ status: document.getElementById('files-write-status').textContent,
      paths: ${WRITTEN_PATHS} })`);
    throw new Error(`${error.message} (the panel says "${seen.status}", lists ${seen.paths.join(', ') || 'none'})`);
  }
}

// Each row a kind: on the page, New disk… of the kind and a name, files
// added from the picker, then one dropped on the panel, a name the kind
// refuses (the image kept, d88fs's words shown), one file removed, then
// Save image; against d88fs format, put (the same files, the same times),
// put and rm in that order, byte for byte.
async function checkWrites(chrome, page) {
  const rows = [
    { kind: 'fat12-2hd', name: 'WORK DISK', refused: 'A:B.TXT' },
    { kind: 'n88-2d', name: 'ゲーム', refused: 'LONGNAME.TXT' },
  ];
  await page.send('Emulation.setTimezoneOverride', { timezoneId: WRITE_ZONE });
  const folder = fs.mkdtempSync(path.join(work, 'written.'));
  await chrome.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  for (const [at, row] of rows.entries()) {
    const label = `the Files panel's writes on ${row.kind}`;
    const dir = fs.mkdtempSync(path.join(work, 'put.'));
    // A byte, a sector and one more, several sectors; times with a part of
    // a second, one of them an odd second.
    const files = [['ONE.TXT', 1], ['TWO.BIN', 257], ['THREE.DAT', 3000], [row.refused, 5]].map(([name, size], i) => {
      const file = path.join(dir, name);
      fs.writeFileSync(file, Buffer.from(Array.from({ length: size }, (_, k) => (k * 7 + i * 31) & 0xff)));
      const when = Date.UTC(1999, 11, 31, 15 + i, 4 * i, 7 + 2 * i, 250 * i + 1) / 1000;
      fs.utimesSync(file, when, when);
      return file;
    });
    // New disk…: from the top of the page first, then from the panel's button.
    await page.click(at === 0 ? '#new-disk summary' : '#files-new');
    await page.until(`document.getElementById('new-disk').open`, `${label}: the form open`);
    await page.eval(`(() => { document.getElementById('new-disk-kind').value = ${JSON.stringify(row.kind)};
      document.getElementById('new-disk-name').value = ${JSON.stringify(row.name)}; })()`);
    await page.eval(`document.getElementById('status').dataset.state = 'test-waiting'`);
    await page.click('#new-disk-make');
    await page.until(`document.getElementById('status').textContent.startsWith(${JSON.stringify(`${row.kind}.d88:`)}) &&
      ${SETTLED} && document.querySelector('#add-files-0') !== null`, `${label}: the new disk shown`);
    await page.setFiles('#add-files-0', files.slice(0, 2));
    await untilWritten(page, ['ONE.TXT', 'TWO.BIN'], `${label}: two files added`);
    await page.dropFiles('#files .fs-disk[data-disk="0"]', [files[2]]);
    await untilWritten(page, ['ONE.TXT', 'TWO.BIN', 'THREE.DAT'], `${label}: a file dropped`);
    await page.setFiles('#add-files-0', [files[3]]);
    await page.until(`document.getElementById('files-write-status').dataset.state === 'refused'`, `${label}: refused`);
    const refusal = await page.eval(`document.getElementById('files-write-status').textContent`);
    await page.click('#files tr[data-path="TWO.BIN"] button.remove-file');
    await untilWritten(page, ['ONE.TXT', 'THREE.DAT'], `${label}: a file removed`);
    const saved = await save(chrome, page, '#save-image', folder);
    // d88fs, in the same order, over a copy of the same files.
    const image = `${row.kind}.d88`;
    const steps = [
      ['format', `--fs=${row.kind}`, `--name=${row.name}`, image],
      ['put', image, ...files.slice(0, 2)],
      ['put', image, files[2]],
      ['put', image, files[3]],
      ['rm', image, 'TWO.BIN'],
    ].map((argv) => nativeWrite(dir, argv));
    const expected = fs.readFileSync(path.join(dir, image));
    check(steps.map((r) => r.status).join(' ') === '0 0 0 1 0' && refusal === steps[3].stderr,
      `${label}: a name refused in d88fs's words ("${refusal}"; d88fs: "${steps[3].stderr}"), the image kept`);
    check(saved.name === image && saved.bytes.equals(expected),
      `${label}: Save image saves ${saved.name}, ${saved.bytes.length} bytes, those of d88fs format, put, put and rm ` +
      `(${expected.length} bytes${saved.bytes.equals(expected) ? '' : ', DIFFERING'})`);
  }
  await page.send('Emulation.setTimezoneOverride', { timezoneId: '' });
}

// ---- the mended image

// What d88fix IMAGE OUTPUT writes of IMAGE, in a folder of its own: the bytes,
// or null when it writes nothing.
function nativeMend(image) {
  const name = path.basename(image);
  const dir = fs.mkdtempSync(path.join(work, 'fix.'));
  fs.copyFileSync(image, path.join(dir, name));
  const run = runNative(path.join(args.native, 'd88fix'), [name, 'mended.out'], dir);
  const out = path.join(dir, 'mended.out');
  return { status: run.status, bytes: fs.existsSync(out) ? fs.readFileSync(out) : null };
}

// The page's mended image of IMAGE, open on the page, against d88fix's:
// the same bytes under NAME-mended.EXT, or no link when d88fix writes
// nothing. Returns d88fix's bytes.
async function checkMended(chrome, page, image, label) {
  const native = nativeMend(image);
  await page.until(`!document.getElementById('saves').hidden`, `${label}: the save links`);
  const link = await page.eval(`(() => { const a = document.getElementById('save-mended');
    return { hidden: a.hidden || a.getClientRects().length === 0, href: a.hasAttribute('href'), text: a.textContent }; })()`);
  if (native.bytes === null) {
    check(native.status === 1 && link.hidden,
      `${label}: d88fix writes nothing (exit ${native.status}) and the page offers no mended image`);
    return null;
  }
  const name = path.basename(image);
  const dot = name.lastIndexOf('.');
  const expectedName = dot > 0 ? `${name.slice(0, dot)}-mended${name.slice(dot)}` : `${name}-mended`;
  const folder = fs.mkdtempSync(path.join(work, 'mended.'));
  await chrome.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const saved = await save(chrome, page, '#save-mended', folder);
  check(!link.hidden && !link.href && link.text.includes('Save mended image') && saved.name === expectedName &&
    saved.bytes && saved.bytes.equals(native.bytes),
  `${label}: the link (not made before the click: ${!link.href}) saves ${saved.name}, ${saved.bytes?.length} bytes, ` +
    `d88fix's ${native.bytes.length}${saved.bytes && saved.bytes.equals(native.bytes) ? '' : ' DIFFERING'}`);
  // A second click saves the same bytes again, from the link made before.
  const again = await save(chrome, page, '#save-mended', folder);
  check(again.bytes && again.bytes.equals(native.bytes), `${label}: a second click saves the same bytes`);
  return native.bytes;
}

// Damaged images, each of its own fault d88fix mends, and files of which it
// writes nothing: a row each.
async function checkMendedImages(chrome, page, images) {
  const rows = [
    { file: 'truncated.d88', what: 'a size field past the file\'s end', writes: true },
    { file: 'table_160.d88', what: 'a 160-entry table', writes: true },
    { file: 'small.d88', what: 'two disks of counts, overlaps and sizes', writes: true },
    { file: 'truncated_header.d88', what: 'no disk header', writes: false },
    { file: 'picture.d88', what: 'a PNG, not-d88', writes: false },
  ];
  for (const row of rows) {
    const image = path.join(images, row.file);
    await page.openImage(image, 'pick', ANSWER_MS);
    const bytes = await checkMended(chrome, page, image, `${row.file} (${row.what})`);
    check((bytes !== null) === row.writes &&
      (bytes === null || !bytes.equals(fs.readFileSync(image))),
    `${row.file}: d88fix ${row.writes ? 'writes a changed image' : 'writes nothing'}, as the row says`);
  }
}

function serve(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
  return new Promise((resolve) => {
    server = http.createServer((request, response) => {
      const name = path.basename(new URL(request.url, 'http://x').pathname) || 'page.html';
      const file = path.join(folder, name);
      if (!fs.existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': types[path.extname(name)] ?? 'application/octet-stream' });
      response.end(fs.readFileSync(file));
    });
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// Whether d88info's report of a file says it is no D88 image at all.
function isNotD88(report) {
  return report !== null && report.faults.some((f) => f.code === 'not-d88' && f.disk === null);
}

// The boxes that clip `selector`'s elements (an ancestor whose overflow is
// not visible) and whether each element lies wholly inside every one.
const CLIPPED = `((selector) => [...document.querySelectorAll(selector)].filter((e) => !e.hidden &&
  e.getClientRects().length > 0).map((e) => { const r = e.getBoundingClientRect(); let cut = null;
  for (let a = e.parentElement; a; a = a.parentElement) { const s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const b = a.getBoundingClientRect();
    if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5) {
      cut = a.tagName + '.' + a.className; break; } }
  return { cut, right: r.right, overflow: e.scrollWidth > e.clientWidth + 0.5, text: e.textContent }; }))`;

// Every element that is wider than the window or reaches past its sides,
// its own box or what scrolls inside it, and the page's width.
const WIDER = `(() => {
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    (typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
  const wide = [...document.querySelectorAll('body *')].filter((e) => e.getClientRects().length > 0).map((e) => {
    const r = e.getBoundingClientRect();
    return { what: name(e), left: r.left + scrollX, right: r.right + scrollX, scroll: e.scrollWidth,
      text: e.textContent.trim().slice(0, 60) };
  }).filter((x) => x.left < -0.5 || x.right > innerWidth + 0.5 || x.scroll > innerWidth + 0.5);
  return { page: document.documentElement.scrollWidth, width: innerWidth, wide }; })()`;

async function checkNoneWider(page, label) {
  const seen = await page.eval(WIDER);
  check(seen.page <= seen.width && seen.wide.length === 0,
    `${label}: no element wider than the ${seen.width} px screen (the page ${seen.page} px; ` +
    `${seen.wide.map((w) => `${w.what} ${w.left.toFixed(0)}-${w.right.toFixed(0)}, scrolls ${w.scroll}: "${w.text}"`)
      .join(' | ') || 'none wider'})`);
}

// Whether panel `href`'s heading is on the screen, uncovered, with the
// panels' bar wholly on the screen too.
const reached = (href) => `(() => {
  const heading = document.querySelector(${JSON.stringify(href)} + ' h2');
  const bar = document.getElementById('panel-bar').getBoundingClientRect();
  const h = heading.getBoundingClientRect();
  const hit = document.elementFromPoint(h.left + Math.min(8, h.width / 2), h.top + h.height / 2);
  return bar.top >= -0.5 && bar.bottom <= innerHeight && h.top >= bar.bottom - 0.5 && h.bottom <= innerHeight &&
    hit !== null && heading.contains(hit); })()`;

// The panels' bar: from the foot of the page, each of its links brings its
// panel into view below the bar, which stays on the screen; then the first
// again, up the page.
async function checkPanelBar(page, label) {
  const links = await page.eval(`[...document.querySelectorAll('#panel-bar a')].filter((a) => !a.hidden)
    .map((a) => a.getAttribute('href'))`);
  await page.eval('window.scrollTo(0, document.documentElement.scrollHeight)');
  const went = [];
  for (const href of [...links, links[0]]) {
    await page.click(`#panel-bar a[href="${href}"]`);
    await page.until(reached(href), `${label}: the bar's link to ${href} shows its panel`);
    went.push(`${href} at ${(await page.eval(`document.querySelector('${href}').getBoundingClientRect().top`)).toFixed(0)}`);
  }
  check(links.join(' ') === '#disks-panel #map-panel #faults-panel #chain-panel #files-panel',
    `${label}: the bar's links reach each panel, below the bar on the screen (${went.join(', ')})`);
}

// The tasks of the page's thread longer than 50 ms, the bound a user
// notices, from watchLongTasks to longTasks: a PerformanceObserver of
// 'longtask' entries, which the browser makes only for those.
const LONG_TASK_MS = 50;
async function watchLongTasks(page) {
  await page.eval(`(() => { const seen = [];
    const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) seen.push(e.duration); });
    observer.observe({ type: 'longtask' });
    window.d88test = { observer, seen }; })()`);
}
async function longTasks(page) {
  return page.eval(`(() => { const { observer, seen } = window.d88test;
    for (const e of observer.takeRecords()) seen.push(e.duration);
    observer.disconnect(); return seen.map((ms) => Math.round(ms)); })()`);
}

// The last file's work done: its links offered, no list still being made,
// the page painted after it.
const SETTLED = `!document.getElementById('saves').hidden && document.querySelector('[aria-busy="true"]') === null`;
const TWO_FRAMES = 'new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))';

// Drops of the 64-disk tables (disks64.d88, and the fuzz seeds' hostile
// one, whose 164 tracks a disk start 16 bytes apart: a report of 29 MB), a
// full 1.2 MB FAT12 disk, 224 files and the image whose every track walks to
// the bound (a report of 27 MB): no task of the page's thread over
// LONG_TASK_MS, from the drop until the page has painted all it shows.
async function checkResponsive(page, images, label) {
  for (const file of ['disks64.d88', 'hostile_table.d88', 'fat12_1200k.d88', 'many_files.d88', 'hostile.d88']) {
    await page.until(SETTLED, `${label}: the last file shown before ${file}`);
    await watchLongTasks(page);
    const status = await page.openImage(path.join(images, file), 'drop', ANSWER_MS);
    await page.until(`${SETTLED} && d88view.timings().painted !== undefined`, `${label}: ${file} shown whole`);
    await page.eval(TWO_FRAMES);
    const tasks = await longTasks(page);
    check(['ready', 'damaged'].includes(status.state) && tasks.every((ms) => ms <= LONG_TASK_MS),
      `${label}: ${file} dropped: no task of the page's thread over ${LONG_TASK_MS} ms ` +
      `(${tasks.length === 0 ? 'none' : tasks.join(', ') + ' ms'}), answered in ${status.ms} ms: "${status.text}"`);
  }
}

// The page at 390 x 844 with touch: the layout fits, no element is wider
// than the screen, the Disks table's rows are whole and none of their
// cells clips, the panels' bar reaches each panel, names keep their runs
// of spaces, the map's rows are tall enough to tap, a tapped cell's details
// come into view beside it, and the drops stay responsive.
async function phoneChecks(page, damaged, images) {
  let status = await page.openImage(path.join(images, 'disks64.d88'), 'pick', ANSWER_MS);
  await page.click('#disks-more');
  await page.settled(`document.querySelectorAll('#disks tbody tr:not([hidden])').length === 64`);
  const rows = await page.eval(`${CLIPPED}('#disks tbody tr')`);
  const cells = await page.eval(`${CLIPPED}('#disks td')`);
  check(rows.length === 64 && rows.every((r) => r.cut === null && r.right <= 390) &&
    cells.every((c) => c.cut === null && !c.overflow && c.right <= 390),
  `a phone: all ${rows.length} rows of 64 disks whole, no cell clipped (${rows.find((r) => r.cut)?.cut ?? 'none cut'}, ` +
    `${cells.filter((c) => c.overflow || c.right > 390).map((c) => c.text).join(' | ') || 'none clipped'})`);
  await page.until(SETTLED, 'a phone: 64 disks listed');
  await checkNoneWider(page, 'a phone, 64 disks');
  // The Files panel: a row a file, whole, within the screen's width.
  status = await page.openImage(path.join(images, 'files.d88'), 'pick');
  await page.until(SETTLED, 'a phone: files.d88 listed');
  const fileRows = await page.eval(`${CLIPPED}('#files tr[data-path]')`);
  const fileCells = await page.eval(`${CLIPPED}('#files td')`);
  const fileScroll = await page.eval('document.documentElement.scrollWidth');
  check(fileRows.length >= 8 && fileScroll <= 390 && fileRows.every((r) => r.cut === null && r.right <= 390) &&
    fileCells.every((c) => c.cut === null && c.right <= 390),
  `a phone: the Files panel's ${fileRows.length} rows whole within ${fileScroll} px ` +
    `(${fileCells.filter((c) => c.cut !== null || c.right > 390).map((c) => c.text).join(' | ') || 'none clipped'})`);
  await checkNoneWider(page, 'a phone, files.d88');
  // Save as…, open, with d88conv's refusal of a raw image of two disks
  // listed.
  await page.click('#save-as summary');
  await page.click('#convert-formats button[data-format="raw"]');
  await page.until(`document.getElementById('save-as').dataset.state === 'refused'`, 'a phone: Save as raw refused');
  await checkNoneWider(page, 'a phone, files.d88, Save as… refused');
  await page.click('#save-as summary');
  await page.until(`!document.getElementById('save-as').open`, 'a phone: Save as… closed');
  // New disk…, open, its form within the screen too.
  await page.click('#new-disk summary');
  await page.until(`document.getElementById('new-disk').open`, 'a phone: New disk… open');
  await checkNoneWider(page, 'a phone, New disk… open');
  await page.click('#new-disk summary');
  await page.until(`!document.getElementById('new-disk').open`, 'a phone: New disk… closed');
  await checkPanelBar(page, 'a phone, files.d88');
  // An image's name of no spaces, in the save links' labels.
  const long = path.join(images, 'CollectedUtilitiesOfTheClubDiskNumberOne.d88');
  fs.copyFileSync(path.join(images, 'files.d88'), long);
  status = await page.openImage(long, 'pick');
  await page.until(SETTLED, 'a phone: a long name listed');
  await checkNoneWider(page, `a phone, ${path.basename(long)}`);
  // Runs of spaces: in the image's name, the disk's and a file's, each shown
  // with its run; the headings in ls's words.
  const spaced = nativeFiles(path.join(images, 'fat12_1200k.d88'));
  const spacedName = 'FAT12  1.2 MB.d88';
  fs.copyFileSync(spaced.path, path.join(path.dirname(spaced.path), spacedName));
  status = await page.openImage(path.join(path.dirname(spaced.path), spacedName), 'pick');
  await page.until(SETTLED, 'a phone: the 1.2 MB FAT12 disk listed');
  await page.eval(`document.querySelector('#files tr[data-path="MY  GAME.BAS"]').scrollIntoView({ block: 'center' })`);
  const shown = await page.eval(`({ disk: document.querySelector('#disks tbody .name-text').innerText,
    file: document.querySelector('#files tr[data-path="MY  GAME.BAS"] td.path').innerText,
    status: document.getElementById('status').innerText,
    json: document.getElementById('save-json').innerText })`);
  check(spaced.listing[0].files.some((f) => f.path === 'MY  GAME.BAS') && shown.disk === 'FAT12   1.2 MB' &&
    shown.file === 'MY  GAME.BAS' && shown.status.startsWith(`${spacedName}: 1 disk`) &&
    shown.json.includes(`(${spacedName}.json)`),
  `a phone: names keep their runs of spaces: "${shown.disk}", "${shown.file}", "${shown.status.slice(0, 40)}…", ` +
    `"${shown.json}"`);
  await checkLsWords(page, spaced, 'a phone, the 1.2 MB FAT12 disk');
  await checkNoneWider(page, 'a phone, the 1.2 MB FAT12 disk');
  // 224 files, all shown.
  status = await page.openImage(path.join(images, 'many_files.d88'), 'pick');
  await page.until(SETTLED, 'a phone: many_files.d88 listed');
  await page.click('#files .fs-disk[data-disk="0"] button.more');
  await page.until(`document.querySelectorAll('#files tr[data-path]').length === 224 && ${SETTLED}`,
    'a phone: all 224 files');
  await checkNoneWider(page, 'a phone, 224 files');
  await checkResponsive(page, images, 'a phone');
  status = await page.openImage(damaged.path, 'pick');
  const layout = await page.eval(`({ scroll: document.documentElement.scrollWidth,
    map: document.getElementById('map').getBoundingClientRect().width,
    faults: [...document.querySelectorAll('#disks td.faults-cell')].map((td) => td.textContent) })`);
  const faultCells = await page.eval(`${CLIPPED}('#disks td.faults-cell')`);
  check(status.state === 'damaged' && layout.scroll <= 390 && layout.map >= 100 && faultCells.length === 1 &&
    faultCells.every((c) => c.cut === null && !c.overflow && c.right <= 390) && layout.faults[0] === '1 error, 1 note',
  `a phone: page ${layout.scroll} px wide, map ${layout.map} px, Faults "${layout.faults[0]}" whole: "${status.text}"`);
  // A cell some way down the map, tapped where it shows in the upper half
  // of the screen.
  const track = 40;
  const cell = await page.eval(`(() => { const b = d88view.cellRect(${track}, 2);
    window.scrollBy(0, b.y - 250); return d88view.cellRect(${track}, 2); })()`);
  const below = await page.eval(`d88view.cellRect(${track + 1}, 2)`);
  check(cell.height >= 12 && below.y - cell.y >= 12,
    `a phone: the map's rows are ${below.y - cell.y} px apart, a cell ${cell.height} px high`);
  const at = { x: cell.x + cell.width / 2, y: cell.y + cell.height / 2 };
  await page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at] });
  await page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await page.until(`document.getElementById('selection').textContent.includes('track ${track}')`, 'the tapped cell');
  const raw = await page.screenshot();
  const shot = decodePng(raw);
  if (args.screenshot) {
    const phoneShot = args.screenshot.replace(/\.png$/, '') + '-phone.png';
    fs.writeFileSync(phoneShot, raw);
    console.log(`screenshot: ${phoneShot}`);
  }
  const after = await page.eval(`(() => { const p = document.getElementById('selection-panel').getBoundingClientRect();
    return { bar: document.getElementById('panel-bar').getBoundingClientRect().bottom,
      panel: { x: p.x, y: p.y, width: p.width, height: p.height, bottom: p.bottom },
      cell: d88view.cellRect(${track}, 2), text: document.getElementById('selection').textContent,
      height: window.innerHeight }; })()`);
  const panelShown = colourShare(shot, { x: after.panel.x + 2, y: after.panel.y + 2, width: after.panel.width - 4,
    height: Math.min(after.panel.height, after.height - after.panel.y) - 4 }, [0xf6, 0xf6, 0xf4], 8);
  check(shot.width === 390 && shot.height === 844 && after.text.includes('Record 2') &&
    after.text.includes('file offset') && after.panel.y >= 0 && after.panel.bottom <= after.height &&
    after.cell.y >= after.bar && after.cell.y + after.cell.height <= after.panel.y && panelShown > 0.3,
  `a phone: after a tap on track ${track}, its details' box (${after.panel.y.toFixed(0)}-` +
    `${after.panel.bottom.toFixed(0)} of ${after.height}) is on the screen, the cell above it and below the ` +
    `panels' bar (${after.cell.y.toFixed(0)}, the bar to ${after.bar.toFixed(0)}), ${(panelShown * 100).toFixed(0)}% ` +
    `panel colour on the ${shot.width} x ${shot.height} screenshot: ${after.text.slice(0, 80)}…`);
  await checkNoneWider(page, 'a phone, a tapped cell\'s details');
}

// A PNG renamed .d88, a name of control bytes, and the hostile image whose
// every track walks to the bound.
async function foreignChecks(page, images) {
  // The PNG: when the report says not-d88, the page says the file is no D88
  // image and draws no map; a report without that code (a reader that does
  // not know it) leaves the page's own guess, and its map.
  const png = nativeRun(path.join(images, 'picture.d88'));
  let status = await page.openImage(png.path, 'pick', ANSWER_MS);
  const shown = await page.eval(`({ report: !document.getElementById('report').hidden,
    saves: !document.getElementById('saves').hidden })`);
  if (isNotD88(png.check)) {
    check(status.state === 'not-d88' && status.text.startsWith('picture.d88 is not a D88 image') &&
      !shown.report && png.check.faults.length === 1,
    `a PNG: d88info says not-d88; the page says so and draws no map: "${status.text}"`);
  } else {
    check(status.state === 'error' && status.text.includes('does not look like a D88 image') && shown.report,
      `a PNG: d88info does not say not-d88 (${png.check.faults.length} faults); the page's own guess: "${status.text}"`);
  }
  // Control bytes and a backslash in a disk's name, shown as the text view
  // (under a UTF-8 locale) shows them.
  const named = nativeRun(path.join(images, 'control_name.d88'));
  const text = spawnSync(path.join(args.native, 'd88info'), [named.name],
    { cwd: path.dirname(named.path), env: { ...process.env, LC_ALL: 'C.UTF-8' } }).stdout.toString();
  const quoted = /^disk 0: .* name "(.*)"$/m.exec(text);
  status = await page.openImage(named.path, 'pick');
  const name = await page.eval(`document.querySelector('#disks tbody tr td.name').textContent`);
  check(quoted !== null && name === quoted[1] && name.includes('\\x01') && name.includes('\\\\'),
    `a name of control bytes is shown as d88info shows it: ${name} (d88info: ${quoted?.[1]})`);
  // The hostile image: the page answers while the worker reads it, and its
  // own work on the report (a JSON of many MB) and its drawing stay bounded.
  const hostile = nativeRun(path.join(images, 'hostile.d88'));
  const pending = page.openImage(hostile.path, 'drop', ANSWER_MS * 2);
  await page.until(`document.getElementById('status').dataset.state !== 'test-waiting'`, 'the hostile image taken');
  const asked = Date.now();
  const meanwhile = await page.eval(`document.getElementById('status').dataset.state`);
  const answered = Date.now() - asked;
  status = await pending;
  const t = await page.eval('d88view.timings()');
  const redraw = await page.eval(`(() => { const t0 = performance.now(); D88.map.draw();
    const t1 = performance.now(); D88.map.select(80, 3); return [t1 - t0, performance.now() - t1]; })()`);
  check(meanwhile === 'busy' && answered < 500 && status.state === 'damaged' &&
    t.drawn - t.module < 3000 && redraw[0] < 300 && redraw[1] < 300,
  `the hostile image (${fs.statSync(hostile.path).size} bytes, its JSON ${hostile.json.length} bytes): the page ` +
    `answers in ${answered} ms while the worker reads it; answered in ${status.ms} ms, of which the page's own ` +
    `parse and drawing ${(t.drawn - t.module).toFixed(0)} ms; a redraw ${redraw[0].toFixed(1)} ms, a selection ` +
    `${redraw[1].toFixed(1)} ms: "${status.text}"`);
  // Track 0's records repeat one record: the 5,000th, past those the index
  // holds, is shown as the 1,000th is, with the faults found for it then.
  const hostileReport = JSON.parse(hostile.json.toString());
  const selected = await page.eval(`(() => { const codes = () => [...document.querySelectorAll('#selection li')]
    .map((li) => li.querySelector('.code').textContent);
    D88.map.select(0, 1000); const inside = codes();
    D88.map.select(0, 5000); return { inside, past: codes(), text: document.getElementById('selection').textContent }; })()`);
  const far = hostileReport.disks[0].tracks[0].records[5000];
  check(hostileReport.disks[0].tracks[0].records.length > 5000 && selected.inside.includes('length-not-nominal') &&
    selected.past.join(' ') === selected.inside.join(' ') && selected.text.includes('Record 5000') &&
    selected.text.includes(`file offset${far.offset} (0x${far.offset.toString(16)})`),
  `the hostile image: record 5000 of track 0 shows its offset ${far.offset} and the faults of record 1000 ` +
    `(${selected.past.join(', ')}; record 1000: ${selected.inside.join(', ')})`);
}

// ---- the checks

async function main() {
  const images = path.join(work, 'images');
  fs.mkdirSync(images);
  for (const [program, what] of [['make_fuzz_seeds', 'the fuzz seeds'], ['write_page_images', 'the page images']]) {
    const run = runNative(path.join(args.native, program), [images], images);
    if (run.status !== 0) throw new Error(`${program} failed writing ${what}: ${run.stderr}`);
  }
  fs.copyFileSync(path.join(args.native, 'sample.d88'), path.join(images, 'sample.d88'));
  const tooLarge = path.join(images, 'too_large.d88');
  fs.writeFileSync(tooLarge, '');
  fs.truncateSync(tooLarge, (64 << 20) + 1);

  browser = new Browser(args.chromium, path.join(work, 'profile'));
  const chrome = browser;
  const page = await Page.open(chrome);
  await page.viewport(1280, 800);
  const pageUrl = pathToFileURL(args.page).href;
  const ready = await page.load(pageUrl);
  const engine = await page.eval(`document.getElementById('status').dataset.engine`);
  check(ready === 'idle' && engine === 'worker',
    `the page in one file loads from file:// (state ${ready}), its module in a worker (${engine})`);

  // The sample, picked.
  const sample = nativeRun(path.join(images, 'sample.d88'));
  let status = await page.openImage(sample.path, 'pick');
  check(status.state === 'ready' && status.text.includes('1 disk, 0 errors'), `sample: "${status.text}"`);
  const sampleReport = await checkSaves(chrome, page, sample, 'sample');
  // Nothing to mend: d88fix writes the image as it is, and so does the page.
  const mendedSample = await checkMended(chrome, page, sample.path, 'sample, mended');
  check(mendedSample !== null && mendedSample.equals(fs.readFileSync(sample.path)),
    'sample: the mended image is the image, byte for byte');
  const shown = await page.eval(`[...document.querySelectorAll('#disks tbody tr')].map((r) => r.textContent)`);
  check(shown.length === 1 && shown[0].includes(sampleReport.disks[0].name) && shown[0].includes('2D'),
    `sample: the disk list shows the name and the media (${shown[0]})`);
  const mapSize = await page.eval(`(() => { const r = document.getElementById('map').getBoundingClientRect();
    return { width: r.width, height: r.height }; })()`);
  check(mapSize.width >= 100 && mapSize.height >= 100, `the map is ${mapSize.width} x ${mapSize.height} at 1280 x 800`);
  check(await page.eval(`document.querySelectorAll('#faults li').length === 0 &&
    document.getElementById('faults-summary').textContent.includes('No faults')`), 'sample: no faults listed');

  // The damaged image: zero_count.d88, whose record count of 0 on track 29
  // turns part of the chain into zeros.
  const damaged = nativeRun(path.join(images, 'zero_count.d88'));
  status = await page.openImage(damaged.path, 'pick');
  check(status.state === 'damaged', `damaged image: "${status.text}"`);
  const damagedReport = await checkSaves(chrome, page, damaged, 'damaged image');
  const mendedZero = await checkMended(chrome, page, damaged.path, 'damaged image, mended');
  check(mendedZero !== null && !mendedZero.equals(fs.readFileSync(damaged.path)),
    'damaged image: the mended image is not the image itself');
  const listed = await page.eval(`[...document.querySelectorAll('#faults li')].map((li) =>
    ({ ...li.dataset, text: li.textContent }))`);
  const expected = damaged.check ? damaged.check.faults : [];
  check(expected.length > 0 && listed.length === expected.length &&
    expected.every((f, i) => listed[i].code === f.code && listed[i].severity === f.severity &&
      listed[i].disk === String(f.disk) && listed[i].track === String(f.track) &&
      listed[i].record === String(f.record ?? null) && listed[i].text.includes(f.code) &&
      (!f.detail || listed[i].text.includes(f.detail)) &&
      (f.offset === undefined || listed[i].text.includes(`offset ${f.offset} (0x${f.offset.toString(16)})`))),
  `damaged image: the ${listed.length} faults listed are d88info --check's ${expected.length}: ` +
    listed.map((f) => f.code).join(', '));
  // A sector of PROG's bytes read as zeros, and its cell: the record of its
  // track with the ID the walk looks up. One whose record has no fault of
  // its own, so that only its being zeros gives it the error colour.
  const records = (track) => damagedReport.disks[0].tracks[track].records;
  const faulty = new Set(damagedReport.faults.map((f) => `${f.disk}/${f.track}/${f.record}`));
  const zero = damagedReport.chain.clusters.flatMap((c) => c.sectors
    .filter((s, i) => i < Math.ceil((c.bytes + 2) / 256) && s.fate !== 'read')
    .map((s) => ({ track: c.track, r: s.r, record: records(c.track).findIndex((x) =>
      x.c === c.track >> 1 && x.h === (c.track & 1) && x.r === s.r && x.n === 1) })))
    .find((s) => s.record >= 0 && !faulty.has(`0/${s.track}/${s.record}`));
  check(zero !== undefined, `damaged image: the report has a chain sector read as zeros (R${zero?.r})`);
  // The legend and the cell, on the screen.
  await page.eval('window.scrollTo(0, 0)');
  const cell = await page.eval(`(() => { const b = d88view.cellRect(${zero.track}, ${zero.record});
    window.scrollBy(0, b.y - 300); return d88view.cellRect(${zero.track}, ${zero.record}); })()`);
  const raw = await page.screenshot();
  if (process.env.D88_PAGE_DEBUG) fs.writeFileSync('/tmp/cell.png', raw), console.log(JSON.stringify(cell));
  let shot = decodePng(raw);
  const share = colourShare(shot, cell, ERROR_RGB);
  check(share >= 0.5, `damaged image: the cell of R${zero.r} on track ${zero.track} is ${(share * 100).toFixed(0)}% ` +
    'error colour on the screenshot');
  const sound = await page.eval(`d88view.cellRect(${zero.track}, 0)`);
  check(colourShare(shot, sound, ERROR_RGB) < 0.1, 'damaged image: the sound cell R1 beside it is not');
  const legend = await page.rect('#legend li[data-state="error"] canvas');
  shot = decodePng(await page.screenshot());
  const legendTexts = await page.eval(`[...document.querySelectorAll('#legend li')].map((li) => li.textContent)`);
  check(legend && colourShare(shot, legend, ERROR_RGB) > 0.3 && legendTexts.length >= 5 &&
    ['sound', 'note', 'error', 'absent'].every((w) => legendTexts.some((t) => t.includes(w))),
  `damaged image: the legend is drawn (${legendTexts.length} entries)`);

  // Hover, keys and the faults list select a cell and show its header.
  const middle = await page.eval(`(() => { const b = d88view.cellRect(${zero.track}, ${zero.record});
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; })()`);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: middle.x, y: middle.y });
  const selectionHas = (text) => `document.getElementById('selection').textContent.includes(${JSON.stringify(text)})`;
  await page.settled(selectionHas(`Record ${zero.record}`));
  let selection = await page.eval(`document.getElementById('selection').textContent`);
  const zeroOffset = records(zero.track)[zero.record].offset;
  check(selection.includes(`track ${zero.track}`) && selection.includes(`Record ${zero.record}`) &&
    selection.includes('FDC status') && selection.includes(`file offset${zeroOffset} (0x${zeroOffset.toString(16)})`),
  `damaged image: hovering a cell shows its header, its offset in decimal (${zeroOffset})`);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: 5, y: 5 });
  // By keyboard alone: Tab from the top reaches the picker, the save links,
  // a disk's button and the map, in that order.
  await page.eval(`(() => { const h = document.querySelector('h1'); h.tabIndex = -1; h.focus();
    h.removeAttribute('tabindex'); window.scrollTo(0, 0); })()`);
  const reached = [];
  for (let i = 0; i < 16 && reached[reached.length - 1] !== 'map'; ++i) {
    await page.key('Tab');
    reached.push(await page.eval(`document.activeElement.id || document.activeElement.textContent.trim()`));
  }
  check(reached[0] === 'file' && reached.includes('save-prog') && reached.includes('save-json') &&
    reached.includes('Disk 0') && reached[reached.length - 1] === 'map',
  `damaged image: Tab reaches the picker, the save links, the disk and the map (${reached.join(', ')})`);
  await page.key('ArrowDown', zero.track);
  await page.key('ArrowRight', 4);
  await page.settled(`${selectionHas(`track ${zero.track}`)} && ${selectionHas('Record 4')}`);
  selection = await page.eval(`document.getElementById('selection').textContent`);
  const faultRecord = expected.find((f) => f.track === zero.track && f.record !== undefined);
  check(selection.includes(`track ${zero.track}`) && selection.includes('Record 4') &&
    (!faultRecord || faultRecord.record !== 4 || selection.includes(faultRecord.code)),
  'damaged image: the arrow keys move the selection on the map');
  if (args.screenshot) {
    // The README's picture: the status line and the save links, then the
    // disks, the map with the chain's zeros and the selected record beside it.
    await page.eval(`window.scrollTo(0, document.getElementById('status').getBoundingClientRect().top +
      window.scrollY - 8)`);
    fs.writeFileSync(args.screenshot, await page.screenshot());
    console.log(`screenshot: ${args.screenshot}`);
  }
  await page.click('#faults li button');
  await page.settled(selectionHas(`track ${listed[0]?.track}`));
  selection = await page.eval(`document.getElementById('selection').textContent`);
  check(listed.length > 0 && selection.includes(`track ${listed[0].track}`),
    'damaged image: a fault entry selects its place');
  check(await page.eval(`document.activeElement && document.activeElement.closest('#faults') !== null`),
    'damaged image: the fault entry is a focusable control');

  // 350 KB, dropped: the time to the drawn map against d88info --json.
  const large = nativeRun(path.join(images, 'large.d88'));
  status = await page.openImage(large.path, 'drop');
  check(status.state === 'ready', `350 KB image dropped: "${status.text}"`);
  await checkSaves(chrome, page, large, '350 KB image');
  // The figure: the same drop five times more against five native runs, in
  // this one run, medians of each.
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const drops = [];
  const natives = [large.jsonMs];
  let timings = null;
  for (let i = 0; i < 5; ++i) {
    // Each drop after the last one's PROG is made: a drop during it would
    // stop the worker and time a fresh one.
    await page.until(`!document.getElementById('saves').hidden`, '350 KB image: the save links');
    const again = await page.openImage(large.path, 'drop');
    if (again.state !== 'ready') throw new Error(`350 KB image dropped again: ${again.text}`);
    await page.until(`d88view.timings().painted !== undefined`, '350 KB image: painted');
    timings = await page.eval('d88view.timings()');
    drops.push(timings.drawn - timings.started);
    natives.push(nativeRun(large.path).jsonMs);
  }
  const drawn = median(drops);
  const native = median(natives);
  console.log(`figure: ${fs.statSync(large.path).size} bytes dropped to the drawn map: median ${drawn.toFixed(1)} ms ` +
    `of ${drops.map((d) => d.toFixed(1)).join(', ')} (last: the file read and its report in the worker ` +
    `${(timings.module - timings.started).toFixed(1)} ms, parse ` +
    `${(timings.parsed - timings.module).toFixed(1)} ms, shown and drawn ${(timings.drawn - timings.parsed).toFixed(1)} ms, ` +
    `painted after ${(timings.painted - timings.started).toFixed(1)} ms); d88info --json natively: median ` +
    `${native.toFixed(1)} ms of ${natives.map((d) => d.toFixed(1)).join(', ')}; ratio ${(drawn / native).toFixed(2)}`);
  console.log(`figure: the page in one file: ${fs.statSync(args.page).size} bytes`);
  const name = JSON.parse(large.json.toString()).disks[0].name;
  check(name === 'ゲームディスク' && (await page.eval(`document.querySelector('#disks tbody').textContent`)).includes(name),
    `350 KB image: the disk name decoded from code page 932 is shown (${name})`);
  await checkResponsive(page, images, '1280 x 800');

  // A file name of the user's own language, with spaces: the JSON names the
  // image as d88info does, and the download follows it. (Chromium would
  // save a '"' in a download's name as '_'.)
  const named = path.join(images, 'ゲーム (1) ディスク.d88');
  fs.copyFileSync(sample.path, named);
  const namedRun = nativeRun(named);
  status = await page.openImage(namedRun.path, 'pick');
  check(status.state === 'ready', `a Japanese file name: "${status.text}"`);
  await checkSaves(chrome, page, namedRun, 'a Japanese file name');
  await checkCodePage932Names(chrome, page, images);
  await checkFilesPanel(chrome, page, images);
  await checkSaveAs(chrome, page, images);
  await checkWrites(chrome, page);
  await checkMendedImages(chrome, page, images);

  // Hostile and foreign files: a bounded answer and a message.
  status = await page.openImage(path.join(images, 'disks64.d88'), 'pick', ANSWER_MS);
  check(status.text.includes('64 disks') && status.ms < ANSWER_MS &&
    (await page.eval(`document.querySelectorAll('#disks tbody tr').length`)) === 64 &&
    (await page.eval(`[...document.querySelectorAll('#faults li')].some((li) => li.dataset.code === 'disk-count-limit')`)),
  `64 disks: answered in ${status.ms} ms: "${status.text}"`);
  // Eight disks' rows at first, all 64 after the button; no box of a fixed
  // height cuts one of them.
  const firstRows = await page.eval(`${CLIPPED}('#disks tbody tr')`);
  await page.click('#disks-more');
  await page.settled(`document.querySelectorAll('#disks tbody tr:not([hidden])').length === 64`);
  const allRows = await page.eval(`${CLIPPED}('#disks tbody tr')`);
  check(firstRows.length === 8 && allRows.length === 64 && allRows.every((r) => r.cut === null),
    `64 disks: ${firstRows.length} rows shown, then ${allRows.length}, none cut (${allRows.find((r) => r.cut)?.cut ?? 'none'})`);
  const junk = nativeRun(path.join(images, 'junk.bin'));
  status = await page.openImage(junk.path, 'drop', ANSWER_MS);
  check(status.ms < ANSWER_MS && (isNotD88(junk.check)
    ? status.state === 'not-d88' && status.text.includes('is not a D88 image')
    : status.state === 'error' && status.text.includes('does not look like a D88 image')),
  `1 MiB of junk: answered in ${status.ms} ms: "${status.text}"`);
  await foreignChecks(page, images);
  const longest = nativeRun(path.join(images, 'longest_walk.d88'));
  const pending = page.openImage(longest.path, 'pick', ANSWER_MS);
  // While the worker reads it, the page itself answers at once.
  // (On the page's own thread the walk would hold it for over a second.)
  await page.until(`document.getElementById('status').dataset.state !== 'test-waiting'`, 'the longest walk taken');
  const asked = Date.now();
  const meanwhile = await page.eval(`document.getElementById('status').dataset.state`);
  const answered = Date.now() - asked;
  check(meanwhile === 'busy' && answered < 500,
    `the page answers in ${answered} ms while the worker reads the longest walk (${meanwhile})`);
  status = await pending;
  check(status.state === 'damaged' && status.ms < ANSWER_MS,
    `the longest walk (${fs.statSync(longest.path).size} bytes, d88info --json ${longest.jsonMs.toFixed(0)} ms): ` +
    `answered in ${status.ms} ms: "${status.text}"`);
  const longestFaults = await page.eval(`document.querySelectorAll('#faults li').length`);
  check(longestFaults === longest.check.faults.length, `the longest walk: ${longestFaults} faults listed, as d88info --check`);
  // Another file picked while the longest walk is read takes over: the
  // worker reading the walk is stopped, so that the other is answered at
  // once; its report and its PROG are what the page ends with.
  await page.until(`!document.getElementById('saves').hidden`, 'the longest walk extracted');
  const engineBefore = await page.eval('d88view.engine()');
  await page.eval(`document.getElementById('status').dataset.state = 'test-waiting'`);
  await page.pick(longest.path);
  await page.until(`document.getElementById('status').dataset.state === 'busy'`, 'the longest walk read');
  const secondPicked = Date.now();
  await page.pick(sample.path);
  await page.until(`document.getElementById('status').dataset.state === 'ready'`, 'the sample after the longest walk');
  const secondMs = Date.now() - secondPicked;
  // The stopped worker can answer nothing more: the page ends with the
  // sample's report and, once its links are offered, its PROG.
  await page.until(`!document.getElementById('saves').hidden`, 'the sample after the longest walk extracted');
  status = await page.status();
  const engineAfter = await page.eval('d88view.engine()');
  check(status.state === 'ready' && status.text.startsWith('sample.d88:') &&
    engineAfter.stopped === engineBefore.stopped + 1 && engineAfter.started === engineBefore.started + 1,
  `a file picked while another is read stops its worker (${engineBefore.stopped} -> ${engineAfter.stopped} ` +
    `stopped) and is answered in ${secondMs} ms: "${status.text}"`);
  await checkSaves(chrome, page, sample, 'the sample picked during the longest walk');
  status = await page.openImage(tooLarge, 'pick', ANSWER_MS);
  check(status.state === 'refused' && status.text.includes('at most 64 MiB'), `over 64 MiB: "${status.text}"`);
  let problems = page.takeProblems();
  check(problems.length === 0, `no uncaught error and no console error from file:// ${problems.join('; ')}`);

  // A phone: 390 x 844, touch.
  await page.viewport(390, 844, true);
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  await phoneChecks(page, damaged, images);
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: false });

  // A browser that gives the page no worker: the module runs on the page's
  // own thread, with the same results.
  await page.viewport(1280, 800);
  const { identifier } = await page.send('Page.addScriptToEvaluateOnNewDocument',
    { source: 'delete window.Worker;' });
  const here = await page.load(pageUrl);
  const hereEngine = await page.eval(`document.getElementById('status').dataset.engine`);
  check(here === 'idle' && hereEngine === 'page', `without workers the module runs on the page (${hereEngine})`);
  status = await page.openImage(damaged.path, 'drop');
  check(status.state === 'damaged', `without workers: damaged image: "${status.text}"`);
  await checkSaves(chrome, page, damaged, 'without workers: damaged image');
  await checkMended(chrome, page, damaged.path, 'without workers: damaged image, mended');
  status = await page.openImage(path.join(images, 'junk.bin'), 'pick', ANSWER_MS);
  check(status.state === (isNotD88(nativeRun(path.join(images, 'junk.bin')).check) ? 'not-d88' : 'error') &&
    status.ms < ANSWER_MS, `without workers: junk answered in ${status.ms} ms: "${status.text}"`);
  // A file's bytes, made on this thread.
  const filesNative = nativeFiles(path.join(images, 'files.d88'));
  await page.openImage(filesNative.path, 'pick');
  await page.until(`!document.getElementById('saves').hidden`, 'without workers: files.d88 listed');
  const hereFolder = fs.mkdtempSync(path.join(work, 'here.'));
  await chrome.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: hereFolder, eventsEnabled: true });
  const rogue = filesNative.listing[0].files.findIndex((f) => f.path === 'GAMES/ROGUE.EXE');
  const hereSaved = await save(chrome, page, `#files a.save-file[data-disk="0"][data-index="${rogue}"]`, hereFolder);
  check(rogue >= 0 && hereSaved.bytes &&
    hereSaved.bytes.equals(fs.readFileSync(path.join(filesNative.out, 'disk0', 'GAMES', 'ROGUE.EXE'))),
  `without workers: GAMES/ROGUE.EXE's link saves d88fs get's ${hereSaved.bytes?.length} bytes`);
  await page.send('Page.removeScriptToEvaluateOnNewDocument', { identifier });

  // The loose files, from a web server.
  const port = await serve(args.loose);
  const served = await page.load(`http://127.0.0.1:${port}/page.html`);
  const servedEngine = await page.eval(`document.getElementById('status').dataset.engine`);
  check(served === 'idle' && servedEngine === 'worker',
    `the loose files load from a web server (state ${served}), the module in a worker (${servedEngine})`);
  status = await page.openImage(sample.path, 'drop');
  check(status.state === 'ready', `served: sample: "${status.text}"`);
  await checkSaves(chrome, page, sample, 'served sample');
  problems = page.takeProblems();
  check(problems.length === 0, `no uncaught error and no console error from the server ${problems.join('; ')}`);
}

try {
  await main();
} catch (error) {
  failures += 1;
  console.log(`FAILED: ${error.stack || error}`);
  if (browser) console.log(`chromium's stderr, last lines:\n${browser.log.split('\n').filter((l) => !l.includes('dbus')).slice(-15).join('\n')}`);
}
clearTimeout(overall);
console.log(failures === 0 ? 'page test: all passed' : `page test: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
