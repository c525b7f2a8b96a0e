// The page: opens an image picked or dropped, hands it to the WebAssembly
// module (page_api.cpp), and shows the report it returns (the JSON of
// d88info --json): the disks, a map of the chosen disk, the chain from
// cluster 55 on disk 0 and the faults. PROG, the trace and the JSON are saved
// as the module wrote them, byte for byte.
'use strict';

(() => {
  const TRACKS = 164;
  const CHAIN_DISK = 0;
  const SECTOR_SIZE_CODE = 1; // the chain's sectors are 256 bytes
  // Files up to this size are read at once; a larger one shows its message
  // first.
  const QUICK_BYTES = 512 * 1024;
  // page_open's results and page_output_path's outputs (page_api.cpp).
  const RESULT = { OK: 0, NOT_FOUND: 1, TOO_LARGE: 2, CANNOT_OPEN: 3, OUTPUT_FAILED: 4 };
  const OUTPUT = { JSON: 0, PROG: 1, TRACE: 2 };

  // Map geometry, in CSS pixels.
  const ROW = 8; // row pitch; a cell is ROW - 1 high
  const LABEL = 30; // track numbers
  const GUTTER = 12; // a mark for a fault of the whole track
  const TOP = 14; // record numbers
  const MIN_CELL = 2;
  const COLOURS = {
    sound: '#4c9f70',
    note: '#e6a000',
    error: '#d55e00',
    absent: '#dcdcdc',
    unexamined: '#ffffff',
    chain: '#0a3d91',
    selected: '#000000',
    mark: '#1b1b1b',
  };
  const LEGEND = [
    ['sound', 'sound record'],
    ['note', 'note: unusual but readable (dot)'],
    ['error', 'error: data cannot be read as meant (cross)'],
    ['unexamined', 'listed after a count of 0: not examined (outline)'],
    ['absent', 'absent track (hatched)'],
    ['chain', 'chain from cluster 55: blue frames, a blue path from cluster to cluster; zeros: error colour and cross'],
  ];
  // Field tests of the faults a track reports once, with a count, for all
  // its records that show them.
  const RECORD_TESTS = {
    'fdc-status': (r) => r.status !== 0,
    'deleted-data': (r) => r.deleted !== 0,
    'single-density': (r) => r.density === 0x40,
    'length-not-nominal': (r) => r.n >= 9 || r.length !== 128 << r.n,
  };
  const FATES = {
    read: 'read',
    missing: 'missing',
    short: 'short',
    'skipped-present': 'skipped, present',
    'skipped-missing': 'skipped, missing',
    'skipped-short': 'skipped, short',
  };
  const WHYS = {
    'track-not-read': 'the track is absent, or no read finds it',
    'not-on-track': 'no examined record of the track has this R',
    'other-id': 'records with this R carry another C, H or N',
    'after-count-zero': 'it stands after a record whose count of 0 ends every lookup',
    'short-data': 'its data is shorter than a sector',
    cut: 'the file ends inside its data or before it',
  };
  const KINDS = {
    next: 'next cluster',
    end: 'last cluster',
    'out-of-range': 'out of range, the file ends',
    'back-into-chain': 'back into the chain, the file ends',
  };

  const $ = (id) => document.getElementById(id);
  const ui = {
    file: $('file'),
    drop: $('drop'),
    status: $('status'),
    saves: $('saves'),
    saveProg: $('save-prog'),
    saveTrace: $('save-trace'),
    saveJson: $('save-json'),
    report: $('report'),
    disks: $('disks').tBodies[0],
    mapDisk: $('map-disk'),
    legend: $('legend'),
    map: $('map'),
    selection: $('selection'),
    chainPanel: $('chain-panel'),
    chain: $('chain'),
    faults: $('faults'),
    faultsSummary: $('faults-summary'),
  };

  // What is shown: the report, the chosen disk, the selected cell.
  const view = {
    engine: null, // the module, in a worker or on this thread
    generation: 0, // of the file being opened
    report: null,
    disk: 0,
    selected: null, // {track, record}: record -1 for the track as a whole
    hover: null,
    layout: null,
    boxWidth: 0, // the map box's width, kept by a ResizeObserver
    hatch: null, // the canvas pattern of an absent track
    places: null, // per disk and track: faults by record, of the track, chain sectors
    urls: [],
    timings: {},
  };

  const hex = (value, digits = 2) => '0x' + value.toString(16).padStart(digits, '0');
  const plural = (n, one, many = one + 's') => `${n} ${n === 1 ? one : many}`;

  function element(tag, props = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'className') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (key === 'dataset') Object.assign(node.dataset, value);
      else node.setAttribute(key, value);
    }
    for (const child of children) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  function setStatus(state, text) {
    ui.status.dataset.state = state;
    ui.status.textContent = text;
  }

  // ---- the module

  // The runs of the module over one image, given the module: the same code
  // in the worker (as text) and on this thread. `open` writes the image to
  // the module's file system and makes the JSON report; `extract` then
  // makes PROG and the trace and removes the image.
  function makeRunner(module, outputs) {
    const { FS } = module;
    const read = (which) => {
      const path = module.ccall('page_output_path', 'string', ['number'], [which]);
      return FS.analyzePath(path).exists ? FS.readFile(path) : null;
    };
    const dir = module.ccall('page_init', 'string', [], []);
    let image = null;
    const remove = () => {
      if (image !== null && FS.analyzePath(image).exists) FS.unlink(image);
      image = null;
    };
    return {
      limit: module.ccall('page_max_image_bytes', 'number', [], []),
      open(name, bytes) {
        remove();
        image = `${dir}/${name}`;
        FS.writeFile(image, bytes);
        const written = performance.now();
        const result = module.ccall('page_open', 'number', ['string'], [name]);
        return { result, json: read(outputs.JSON), written, opened: performance.now() };
      },
      extract(name) {
        try {
          module.ccall('page_extract', 'number', ['string'], [name]);
        } finally {
          remove();
        }
        return { prog: read(outputs.PROG), trace: read(outputs.TRACE) };
      },
    };
  }

  // The worker's own script, after the module's and makeRunner's: answers
  // {init}, {open} and {extract}, one at a time.
  function workerMain() {
    let runner = null;
    const send = (message, buffers = []) => self.postMessage(message, buffers);
    self.onmessage = async (event) => {
      const request = event.data;
      try {
        if (request.type === 'init') {
          const module = await createD88Module({
            locateFile: (file) => new URL(file, request.base).href,
            print: () => {},
            printErr: (text) => send({ type: 'log', text }),
          });
          runner = makeRunner(module, request.outputs);
          send({ type: 'ready', limit: runner.limit });
        } else if (request.type === 'open') {
          // The file itself comes over: reading it here spares a copy.
          const bytes = new Uint8Array(await request.file.arrayBuffer());
          const out = runner.open(request.name, bytes);
          send({ type: 'opened', ...out }, out.json ? [out.json.buffer] : []);
        } else if (request.type === 'extract') {
          const out = runner.extract(request.name);
          send({ type: 'extracted', ...out }, [out.prog, out.trace].filter((b) => b).map((b) => b.buffer));
        }
      } catch (error) {
        send({ type: 'failed', error: String((error && error.message) || error) });
      }
    };
  }

  // The module in a worker, so that the page answers while it works. A
  // request that takes longer than WORK_LIMIT_MS ends the worker: the work
  // is bounded, so only a fault of the page itself could take that long.
  const WORK_LIMIT_MS = 60000;

  async function startWorker() {
    const script = document.getElementById('d88-module');
    const source = script.src ? await (await fetch(script.src)).text() : script.textContent;
    const code = `${source}\nconst makeRunner = ${makeRunner.toString()};\n(${workerMain.toString()})();\n`;
    const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
    const worker = new Worker(url);
    URL.revokeObjectURL(url);
    let waiting = null;
    const engine = { kind: 'worker', dead: false };
    const send = (request, buffers) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        worker.terminate();
        engine.dead = true;
        reject(new Error('the reader took too long and was stopped'));
      }, WORK_LIMIT_MS);
      waiting = {
        resolve: (value) => { clearTimeout(timer); resolve(value); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      };
      worker.postMessage(request, buffers);
    });
    // One request at a time, in the order asked: the worker's answers carry
    // no ids.
    let queue = Promise.resolve();
    const ask = (request, buffers = []) => {
      const answer = queue.then(() => send(request, buffers));
      queue = answer.catch(() => {});
      return answer;
    };
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'log') {
        console.warn(message.text);
      } else if (waiting) {
        const { resolve, reject } = waiting;
        waiting = null;
        if (message.type === 'failed') reject(new Error(message.error));
        else resolve(message);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      engine.dead = true;
      if (waiting) waiting.reject(new Error(event.message || 'the worker failed'));
      waiting = null;
    };
    const base = script.src || document.baseURI;
    const ready = await ask({ type: 'init', base, outputs: OUTPUT });
    return Object.assign(engine, {
      limit: ready.limit,
      open: (name, file) => ask({ type: 'open', name, file }),
      extract: (name) => ask({ type: 'extract', name }),
    });
  }

  // The module on this thread, where a worker cannot be had.
  async function startHere() {
    if (typeof createD88Module !== 'function') {
      throw new Error('the module script d88page.js is missing');
    }
    const module = await createD88Module({
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
    });
    const runner = makeRunner(module, OUTPUT);
    return {
      kind: 'page',
      dead: false,
      limit: runner.limit,
      open: async (name, file) => runner.open(name, new Uint8Array(await file.arrayBuffer())),
      extract: async (name) => runner.extract(name),
    };
  }

  async function startEngine() {
    try {
      return await startWorker();
    } catch (error) {
      return startHere();
    }
  }

  // ---- opening a file

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

  async function openFile(file, started) {
    view.timings = { started };
    // A file opened while another is still being read takes over: the
    // older one's remaining steps see a newer generation and stop.
    view.generation += 1;
    ui.saves.hidden = true;
    const engine = view.engine;
    if (!engine) {
      setStatus('error', 'The reader is not loaded yet; try again in a moment.');
      return;
    }
    if (file.size > engine.limit) {
      setStatus('refused', `${file.name} is ${(file.size / 1048576).toFixed(1)} MiB: ` +
        `this page reads images of at most ${engine.limit / 1048576} MiB. Real D88 images are far ` +
        'smaller; the command-line tools take any size.');
      return;
    }
    if (!/^[^/\0]+$/.test(file.name) || file.name === '.' || file.name === '..') {
      setStatus('refused', 'The file has a name the page cannot use; rename it and try again.');
      return;
    }
    setStatus('busy', `Reading ${file.name} (${file.size.toLocaleString('en')} bytes)…`);
    try {
      await runFile(engine, file, started);
    } catch (error) {
      showNothing();
      if (engine.dead) {
        view.engine = null;
        setStatus('error', `${file.name}: ${error.message || error}. Reload the page to try again.`);
      } else {
        setStatus('error', `${file.name} cannot be read: ${error.message || error}`);
      }
    }
  }

  async function runFile(engine, file, started) {
    const generation = view.generation;
    const stale = () => generation !== view.generation;
    // On this thread the work keeps the page from painting: before a larger
    // file, the message is let show first.
    if (engine.kind === 'page' && file.size > QUICK_BYTES) await nextFrame();
    const out = await engine.open(file.name, file);
    if (stale()) return;
    view.timings.module = performance.now();
    if (engine.kind === 'page') {
      view.timings.written = out.written;
      view.timings.opened = out.opened;
    }
    const finish = async () => {
      Object.assign(out, await engine.extract(file.name));
      if (!stale()) setSaves(file.name, out);
    };
    if (out.result === RESULT.TOO_LARGE) {
      await engine.extract(file.name);
      setStatus('refused', `${file.name} is larger than the page reads.`);
      return;
    }
    if (!out.json) {
      await finish();
      showNothing();
      setStatus('error', `${file.name}: the reader made no report (code ${out.result}).`);
      return;
    }
    const report = JSON.parse(new TextDecoder().decode(out.json));
    view.timings.parsed = performance.now();
    if (report.error) {
      await finish();
      showNothing();
      setStatus('error', `${file.name}: ${report.error}`);
      return;
    }
    showReport(report);
    view.timings.drawn = performance.now();
    // PROG and the trace, for the save links: after the map is drawn.
    await finish();
    if (stale()) return;
    await nextFrame();
    view.timings.painted = performance.now();
    ui.status.dataset.drawn = String(view.timings.drawn - started);
  }

  function setSaves(name, out) {
    for (const url of view.urls) URL.revokeObjectURL(url);
    view.urls = [];
    const offer = (link, bytes, type, filename, label) => {
      link.download = filename;
      link.textContent = label;
      if (bytes) {
        const url = URL.createObjectURL(new Blob([bytes], { type }));
        view.urls.push(url);
        link.href = url;
        link.removeAttribute('aria-disabled');
        link.removeAttribute('title');
      } else {
        link.removeAttribute('href');
        link.setAttribute('aria-disabled', 'true');
        link.title = 'Nothing to save for this file';
      }
    };
    offer(ui.saveProg, out.prog, 'application/octet-stream', 'PROG',
      out.prog ? `Save PROG (${plural(out.prog.length, 'byte')})` : 'Save PROG (none)');
    offer(ui.saveTrace, out.trace, 'text/plain', 'trace.txt', 'Save the trace (trace.txt)');
    offer(ui.saveJson, out.json, 'application/json', `${name}.json`,
      `Save the JSON report (${name}.json)`);
    ui.saves.hidden = false;
  }

  function showNothing() {
    view.report = null;
    ui.report.hidden = true;
  }

  // ---- the report

  function indexPlaces(report) {
    const places = report.disks.map((disk) =>
      disk.tracks.map(() => ({ records: new Map(), track: [], chain: new Map() })));
    const add = (map, key, value) => {
      if (!map.has(key)) map.set(key, []);
      map.get(key).push(value);
    };
    report.faults.forEach((fault, index) => {
      if (fault.disk === null || fault.track === null || !places[fault.disk]) return;
      const place = places[fault.disk][fault.track];
      const track = report.disks[fault.disk].tracks[fault.track];
      if (fault.record === undefined || fault.record === null) {
        place.track.push(index);
        return;
      }
      const test = RECORD_TESTS[fault.code];
      if (test && (fault.count || 1) > 1) {
        const end = Math.min(track.examined, track.records.length);
        for (let i = fault.record; i < end; ++i) {
          if (test(track.records[i])) add(place.records, i, index);
        }
      } else {
        add(place.records, fault.record, index);
      }
    });
    const chain = report.chain;
    if (chain && places[chain.disk]) {
      chain.clusters.forEach((cluster, c) => {
        cluster.sectors.forEach((sector, s) => {
          const cell = sectorCell(report.disks[chain.disk], cluster.track, sector.r);
          if (cell >= 0) places[chain.disk][cluster.track].chain.set(cell, { cluster: c, sector: s });
        });
      });
    }
    return places;
  }

  // The cell of chain sector R on `track`: the first listed record with the
  // ID the walk looks up (C and H of the track, size code 1), or -1. The
  // report's own `record` names the record that explains a loss, which may
  // be another one (a count of 0 before it).
  function sectorCell(disk, track, r) {
    if (!disk || track < 0 || track >= disk.tracks.length) return -1;
    return disk.tracks[track].records.findIndex((x) =>
      x.c === track >> 1 && x.h === (track & 1) && x.r === r && x.n === SECTOR_SIZE_CODE);
  }

  // Sectors of a cluster that PROG takes bytes of: the first holds the
  // 2-byte header.
  function progSectors(cluster) {
    return cluster.bytes > 0 ? Math.ceil((cluster.bytes + 2) / 256) : 0;
  }

  // A sector that PROG gets zeros for.
  function isZero(cluster, index) {
    return index < progSectors(cluster) && cluster.sectors[index].fate !== 'read';
  }

  function showReport(report) {
    view.report = report;
    view.places = indexPlaces(report);
    view.selected = null;
    view.hover = null;
    ui.report.hidden = false;
    showDisks();
    showFaults();
    chooseDisk(report.disks.length > 0 ? 0 : -1);
    const name = report.image;
    const disks = plural(report.disk_count, 'disk');
    const chain = report.chain && report.chain.selected
      ? `; PROG ${plural(report.chain.bytes, 'byte')}, ${plural(report.chain.zeros, 'zero')} for data not read` : '';
    const tally = `${plural(report.errors, 'error')}, ${plural(report.notes, 'note')}${chain}`;
    const notD88 = notD88Reason(report);
    if (notD88) {
      setStatus('error', `${name} does not look like a D88 image: ${notD88} ` +
        `What the reader made of it is shown below (${disks}, ${tally}).`);
    } else {
      setStatus(report.errors > 0 ? 'damaged' : 'ready', `${name}: ${disks}, ${tally}.`);
    }
  }

  // A reason to say that the file is no D88 image at all, or null: the
  // first disk header does not hold together.
  function notD88Reason(report) {
    const has = (code, disk) => report.faults.some((f) => f.code === code && f.disk === disk);
    if (report.disk_count === 0 || has('no-disk-header', null)) {
      return 'it is shorter than one disk header (688 bytes).';
    }
    if (has('disk-size-negative', 0) || has('disk-size-short', 0)) {
      return 'the first disk\'s size field cannot be a disk\'s size.';
    }
    if (has('disk-past-end', 0) && has('unknown-media', 0)) {
      return 'the first disk claims more bytes than the file holds, and an unknown media type.';
    }
    return null;
  }

  function faultCount(diskIndex) {
    let errors = 0;
    let notes = 0;
    for (const fault of view.report.faults) {
      if (fault.disk !== diskIndex) continue;
      if (fault.severity === 'error') errors += 1;
      else notes += 1;
    }
    return errors + notes === 0 ? 'none' : `${plural(errors, 'error')}, ${plural(notes, 'note')}`;
  }

  function showDisks() {
    ui.disks.replaceChildren();
    view.report.disks.forEach((disk, index) => {
      const protect = disk.write_protect > 0 ? `yes (${hex(disk.write_protect)})`
        : disk.write_protect === 0 ? 'no' : 'unreadable';
      const media = `${disk.media_name} (${hex(disk.media)})`;
      const name = disk.name === '' ? element('i', { text: '(no name)' })
        : element('span', { text: disk.name, title: `bytes ${disk.name_hex}`, lang: 'ja' });
      const choose = element('button', {
        type: 'button', className: 'button', text: `Disk ${index}`,
        'aria-label': `Show disk ${index} on the map`, onclick: () => chooseDisk(index),
      });
      const repeat = disk.repeat_of === null ? null : ` (header of disk ${disk.repeat_of} again)`;
      ui.disks.append(element('tr', { dataset: { disk: String(index) } },
        element('td', {}, choose), element('td', {}, name, repeat), element('td', { text: media }),
        element('td', { text: protect }), element('td', { text: String(disk.tracks_with_records) }),
        element('td', { text: faultCount(index) })));
    });
  }

  function chooseDisk(index) {
    view.disk = index;
    for (const row of ui.disks.rows) {
      row.classList.toggle('current', Number(row.dataset.disk) === index);
    }
    ui.mapDisk.textContent = index < 0 ? '–' : String(index);
    view.selected = null;
    view.hover = null;
    showChain();
    drawMap();
    showSelection();
  }

  // ---- faults

  function placeText(fault) {
    const parts = [];
    if (fault.disk === null) parts.push('the file');
    else parts.push(`disk ${fault.disk}`);
    if (fault.track !== null) parts.push(`track ${fault.track}`);
    if (fault.record !== undefined) parts.push(`record ${fault.record}`);
    if (fault.offset !== undefined) parts.push(`offset ${hex(fault.offset, 1)}`);
    return parts.join(', ');
  }

  function faultLine(fault) {
    const count = fault.count !== undefined && fault.count > 1 ? ` (${plural(fault.count, 'record')})` : '';
    return [
      element('span', { className: `sev ${fault.severity}`, text: fault.severity }), ' ',
      element('span', { className: 'code', text: fault.code }), ` at ${placeText(fault)}${count}`,
      fault.detail ? `: ${fault.detail}` : '',
    ];
  }

  function showFaults() {
    const report = view.report;
    ui.faults.replaceChildren();
    const omitted = report.faults_omitted > 0 ? `; ${report.faults_omitted} more not listed` : '';
    ui.faultsSummary.textContent = report.faults.length === 0 ? 'No faults: the image is sound.'
      : `${plural(report.errors, 'error')}, ${plural(report.notes, 'note')}${omitted}.`;
    report.faults.forEach((fault, index) => {
      const data = {
        code: fault.code, severity: fault.severity, disk: String(fault.disk), track: String(fault.track),
        record: String(fault.record ?? null), index: String(index),
      };
      const item = element('li', { dataset: data });
      if (fault.disk === null) {
        item.append(...faultLine(fault));
      } else {
        item.append(element('button', {
          type: 'button', className: 'link-button', title: 'Show it on the map',
          onclick: () => selectFault(fault),
        }, ...faultLine(fault)));
      }
      ui.faults.append(item);
    });
  }

  function selectFault(fault) {
    if (fault.disk !== view.disk) chooseDisk(fault.disk);
    if (fault.track === null) {
      select(0, -1);
      return;
    }
    select(fault.track, fault.record ?? -1);
  }

  // ---- the chain

  // The sectors of a cluster read as zeros, in runs of the same fate, reason
  // and fault.
  function lostRuns(cluster) {
    const runs = [];
    cluster.sectors.forEach((sector, i) => {
      if (!isZero(cluster, i)) return;
      const last = runs.length > 0 ? runs[runs.length - 1] : null;
      const prev = last ? last[last.length - 1] : null;
      if (prev && prev.r + 1 === sector.r && prev.fate === sector.fate && prev.why === sector.why &&
          prev.fault === sector.fault && !prev.ends_run && !sector.ends_run) {
        last.push(sector);
      } else {
        runs.push([sector]);
      }
    });
    return runs;
  }

  function runText(run, report) {
    const first = run[0];
    const rs = run.length === 1 ? `R${first.r}` : `R${first.r}-${run[run.length - 1].r}`;
    let text = `${rs} ${FATES[first.fate] ?? first.fate}`;
    if (first.ends_run) text += ', ends the run';
    if (first.why) text += `: ${WHYS[first.why] ?? first.why}`;
    if (first.record !== null) text += `, record ${first.record}`;
    if (first.fault !== null && report.faults[first.fault]) text += ` (${report.faults[first.fault].code})`;
    return text;
  }

  function sectorText(sector, report) {
    let text = `R${sector.r} ${FATES[sector.fate] ?? sector.fate}`;
    if (sector.fate !== 'read') text += `, ${plural(sector.bytes, 'byte')} found`;
    if (sector.ends_run) text += ', ends the run';
    if (sector.why) text += `: ${WHYS[sector.why] ?? sector.why}`;
    if (sector.record !== null) text += ` (record ${sector.record} of the track)`;
    if (sector.fault !== null && report.faults[sector.fault]) {
      const fault = report.faults[sector.fault];
      text += ` (${fault.code}${fault.detail ? `: ${fault.detail}` : ''})`;
    }
    return text;
  }

  function showChain() {
    const report = view.report;
    const chain = report.chain;
    ui.chain.replaceChildren();
    if (view.disk !== CHAIN_DISK || !chain) {
      ui.chain.append(element('p', { text: 'The chain is read from disk 0 only.' }));
      return;
    }
    if (!chain.selected || chain.clusters.length === 0) {
      ui.chain.append(element('p', { text: 'Disk 0 cannot be read: PROG is empty.' }));
      return;
    }
    ui.chain.append(element('p', {},
      `PROG: ${plural(chain.bytes, 'byte')}, `,
      element('span', { className: chain.zeros > 0 ? 'zeros' : '', text: `${plural(chain.zeros, 'zero')}` }),
      ' for data not read.'));
    const list = element('ol', { className: 'chain-list' });
    for (const cluster of chain.clusters) {
      const last = cluster.first_sector + cluster.sectors.length - 1;
        const head = `cluster ${hex(cluster.cluster)}: track ${cluster.track}, sectors ` +
        `${cluster.first_sector}-${last}, link ${hex(cluster.link)}: ${KINDS[cluster.kind] ?? cluster.kind}; ` +
        `${plural(cluster.bytes, 'byte')}, `;
      const item = element('li', {}, element('button', {
        type: 'button', className: 'link-button', onclick: () => select(cluster.track, firstRecord(cluster)),
      }, head, element('span', { className: cluster.zeros > 0 ? 'zeros' : '',
        text: cluster.zeros > 0 ? plural(cluster.zeros, 'zero') : 'no zeros' })));
      const disk = report.disks[chain.disk];
      const runs = lostRuns(cluster);
      if (runs.length > 0) {
        const sub = element('ul');
        for (const run of runs) {
          const where = sectorCell(disk, cluster.track, run[0].r);
          sub.append(element('li', {}, element('button', {
            type: 'button', className: 'link-button', dataset: { r: String(run[0].r) },
            onclick: () => select(cluster.track, where),
          }, runText(run, report))));
        }
        item.append(sub);
      }
      list.append(item);
    }
    ui.chain.append(list);
  }

  function firstRecord(cluster) {
    const disk = view.report.disks[view.report.chain.disk];
    for (const sector of cluster.sectors) {
      const cell = sectorCell(disk, cluster.track, sector.r);
      if (cell >= 0) return cell;
    }
    return -1;
  }

  // ---- the map

  function trackOf(diskIndex, track) {
    return view.report.disks[diskIndex].tracks[track];
  }

  function recordState(diskIndex, track, index) {
    const place = view.places[diskIndex][track];
    const faults = place.records.get(index) ?? [];
    if (faults.some((f) => view.report.faults[f].severity === 'error')) return 'error';
    if (faults.length > 0) return 'note';
    if (index >= trackOf(diskIndex, track).examined) return 'unexamined';
    return 'sound';
  }

  function chainSector(diskIndex, track, index) {
    if (diskIndex !== CHAIN_DISK || !view.report.chain) return null;
    const hit = view.places[diskIndex][track].chain.get(index);
    if (!hit) return null;
    const cluster = view.report.chain.clusters[hit.cluster];
    return { cluster, sector: cluster.sectors[hit.sector], zero: isZero(cluster, hit.sector) };
  }

  function computeLayout(width) {
    const disk = view.report.disks[view.disk];
    let most = 16;
    for (const track of disk.tracks) most = Math.max(most, track.records.length);
    const area = Math.max(40, width - LABEL - GUTTER);
    const cell = Math.max(MIN_CELL, area / most);
    return {
      width, height: TOP + TRACKS * ROW, cell, x0: LABEL + GUTTER,
      shown: Math.floor(area / cell), // records a row has room for
    };
  }

  function cellBox(track, record) {
    const l = view.layout;
    if (record < 0) return { x: LABEL, y: TOP + track * ROW, w: l.width - LABEL, h: ROW - 1 };
    return { x: l.x0 + record * l.cell, y: TOP + track * ROW, w: Math.max(1, l.cell - 1), h: ROW - 1 };
  }

  function pattern(ctx, size) {
    const tile = document.createElement('canvas');
    tile.width = size;
    tile.height = size;
    const t = tile.getContext('2d');
    t.fillStyle = COLOURS.absent;
    t.fillRect(0, 0, size, size);
    t.strokeStyle = '#9a9a9a';
    t.lineWidth = 1;
    t.beginPath();
    t.moveTo(0, size);
    t.lineTo(size, 0);
    t.stroke();
    return ctx.createPattern(tile, 'repeat');
  }

  // The mark of a state inside box b: a dot for a note, a cross for an error.
  function drawMark(ctx, state, b) {
    if (b.w < 5 || b.h < 5) return;
    ctx.save();
    ctx.strokeStyle = COLOURS.mark;
    ctx.fillStyle = COLOURS.mark;
    ctx.lineWidth = 1;
    const cx = b.x + b.w / 2;
    const cy = b.y + b.h / 2;
    const r = Math.min(b.w, b.h) / 2 - 1;
    if (state === 'note') {
      ctx.beginPath();
      ctx.arc(cx, cy, Math.max(1, r / 2), 0, 2 * Math.PI);
      ctx.fill();
    } else if (state === 'error') {
      // A small cross in the middle, so that the cell keeps its colour.
      const a = Math.max(1.5, r * 0.7);
      ctx.beginPath();
      ctx.moveTo(cx - a, cy - a);
      ctx.lineTo(cx + a, cy + a);
      ctx.moveTo(cx - a, cy + a);
      ctx.lineTo(cx + a, cy - a);
      ctx.stroke();
    }
    ctx.restore();
  }

  function fillState(ctx, state, b, hatch) {
    if (state === 'absent') ctx.fillStyle = hatch;
    else ctx.fillStyle = COLOURS[state];
    ctx.fillRect(b.x, b.y, b.w, b.h);
    if (state === 'unexamined') {
      ctx.strokeStyle = '#8a8a8a';
      ctx.lineWidth = 1;
      ctx.strokeRect(b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
    }
    drawMark(ctx, state, b);
  }

  function drawMap() {
    const canvas = ui.map;
    if (view.disk < 0) {
      canvas.width = 0;
      return;
    }
    // The box's width as last laid out: the report's new content does not
    // change it, and asking the box now would lay out the whole page first.
    if (!view.boxWidth) view.boxWidth = canvas.parentElement.clientWidth;
    const width = Math.max(120, Math.floor(view.boxWidth));
    view.layout = computeLayout(width);
    const l = view.layout;
    const ratio = window.devicePixelRatio || 1;
    // A new size only when it changes: setting it clears and reallocates
    // the canvas, which costs more than the drawing.
    const w = Math.round(l.width * ratio);
    const h = Math.round(l.height * ratio);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      canvas.style.height = `${l.height}px`;
      view.hatch = null;
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, l.width, l.height);
    if (!view.hatch) view.hatch = pattern(ctx, 6);
    const hatch = view.hatch;
    const diskIndex = view.disk;
    const disk = view.report.disks[diskIndex];

    ctx.fillStyle = COLOURS.mark;
    ctx.font = '10px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';
    const step = l.cell >= 14 ? 1 : l.cell >= 4 ? 4 : 16;
    for (let i = 0; i < l.shown; i += step) {
      ctx.fillText(String(i), l.x0 + i * l.cell + 1, TOP / 2);
    }
    ctx.textAlign = 'right';
    let absentRows = 0;
    for (let t = 0; t < TRACKS; ++t) {
      const track = disk.tracks[t];
      const y = TOP + t * ROW;
      if (t % 10 === 0) {
        ctx.fillStyle = COLOURS.mark;
        ctx.fillText(String(t), LABEL - 4, y + ROW / 2);
      }
      const place = view.places[diskIndex][t];
      if (place.track.length > 0) {
        const worst = place.track.some((f) => view.report.faults[f].severity === 'error') ? 'error' : 'note';
        fillState(ctx, worst, { x: LABEL + 2, y, w: GUTTER - 4, h: ROW - 1 }, hatch);
      }
      if (track.records.length === 0) {
        absentRows += 1;
        fillState(ctx, 'absent', { x: l.x0, y, w: l.width - l.x0, h: ROW - 1 }, hatch);
        continue;
      }
      const count = Math.min(track.records.length, l.shown);
      for (let i = 0; i < count; ++i) {
        const b = cellBox(t, i);
        const chain = chainSector(diskIndex, t, i);
        const zero = chain && chain.zero;
        fillState(ctx, zero ? 'error' : recordState(diskIndex, t, i), b, hatch);
      }
      if (count < track.records.length + track.records_omitted) {
        // More records than the row has room for: an arrow at its end.
        ctx.fillStyle = COLOURS.mark;
        const x = l.width - 1;
        ctx.beginPath();
        ctx.moveTo(x - 5, y);
        ctx.lineTo(x, y + (ROW - 1) / 2);
        ctx.lineTo(x - 5, y + ROW - 1);
        ctx.fill();
      }
    }
    drawChain(ctx);
    drawSelection(ctx);
    ui.map.setAttribute('aria-label', `Map of disk ${diskIndex}: ${plural(TRACKS - absentRows, 'track')} ` +
      `with records, ${plural(absentRows, 'track')} without. Use the arrow keys to select a record.`);
  }

  function drawChain(ctx) {
    const chain = view.report.chain;
    if (view.disk !== CHAIN_DISK || !chain || !chain.selected) return;
    ctx.save();
    const disk = view.report.disks[chain.disk];
    // The clusters in order: a path from the top left corner of each one's
    // first cell to the next, along the gaps between rows and between cells
    // so that it covers no cell; a dot at each cluster, a larger one at the
    // first.
    const corners = [];
    for (const cluster of chain.clusters) {
      const cell = firstRecord(cluster);
      if (cell < 0 || cell >= view.layout.shown) continue;
      const b = cellBox(cluster.track, cell);
      corners.push({ x: b.x - 0.5, y: b.y - 0.5 });
    }
    ctx.strokeStyle = COLOURS.chain;
    ctx.fillStyle = COLOURS.chain;
    ctx.lineWidth = 1;
    ctx.beginPath();
    corners.forEach((c, i) => {
      if (i === 0) {
        ctx.moveTo(c.x, c.y);
      } else {
        ctx.lineTo(c.x, corners[i - 1].y);
        ctx.lineTo(c.x, c.y);
      }
    });
    ctx.stroke();
    corners.forEach((c, i) => {
      ctx.beginPath();
      ctx.arc(c.x, c.y, i === 0 ? 3 : 1.75, 0, 2 * Math.PI);
      ctx.fill();
    });
    for (const cluster of chain.clusters) {
      for (let i = 0; i < progSectors(cluster); ++i) {
        const cell = sectorCell(disk, cluster.track, cluster.sectors[i].r);
        if (cell < 0 || cell >= view.layout.shown) continue;
        const b = cellBox(cluster.track, cell);
        // A read sector is framed in blue; one read as zeros has the error
        // colour and cross already, and a blue line under it.
        ctx.lineWidth = 1;
        ctx.strokeStyle = COLOURS.chain;
        if (isZero(cluster, i)) {
          ctx.beginPath();
          ctx.moveTo(b.x, b.y + b.h - 0.5);
          ctx.lineTo(b.x + b.w, b.y + b.h - 0.5);
          ctx.stroke();
        } else {
          ctx.strokeRect(b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
        }
      }
    }
    ctx.restore();
  }

  function drawSelection(ctx) {
    for (const [which, colour, width] of [['hover', '#555', 1], ['selected', COLOURS.selected, 2]]) {
      const at = view[which];
      if (!at) continue;
      const b = cellBox(at.track, at.record);
      ctx.save();
      ctx.lineWidth = width;
      ctx.strokeStyle = '#fff';
      ctx.strokeRect(b.x - 1.5, b.y - 1.5, b.w + 3, b.h + 3);
      ctx.strokeStyle = colour;
      ctx.strokeRect(b.x - 2.5, b.y - 2.5, b.w + 5, b.h + 5);
      ctx.restore();
    }
  }

  function cellAt(x, y) {
    const l = view.layout;
    if (!l || y < TOP) return null;
    const track = Math.floor((y - TOP) / ROW);
    if (track < 0 || track >= TRACKS) return null;
    const records = trackOf(view.disk, track).records.length;
    if (x < l.x0) return { track, record: -1 };
    const record = Math.floor((x - l.x0) / l.cell);
    if (record >= Math.min(records, l.shown)) return { track, record: -1 };
    return { track, record };
  }

  function select(track, record) {
    if (view.disk < 0) return;
    const records = trackOf(view.disk, track).records.length;
    view.selected = { track, record: records === 0 ? -1 : Math.min(record, records - 1) };
    drawMap();
    showSelection();
    const b = cellBox(track, Math.max(0, view.selected.record));
    const rect = ui.map.getBoundingClientRect();
    const top = rect.top + b.y;
    if (top < 0 || top + ROW > window.innerHeight) {
      window.scrollBy({ top: top - window.innerHeight / 2 });
    }
  }

  function describe(at) {
    const diskIndex = view.disk;
    const track = trackOf(diskIndex, at.track);
    const place = view.places[diskIndex][at.track];
    const parts = [];
    const stateText = track.state === 'listed'
      ? `${plural(track.listed, 'record')} listed, ${track.examined} examined; the walk ended: ${track.end}`
      : `${track.state} (offset ${hex(track.offset, 1)})`;
    parts.push(element('p', {}, element('strong', { text: `Disk ${diskIndex}, track ${at.track}` }),
      ` (C${at.track >> 1} H${at.track & 1}): ${stateText}.`));
    const faultItems = (indices) => {
      const list = element('ul', { className: 'faults' });
      for (const f of indices) list.append(element('li', {}, ...faultLine(view.report.faults[f])));
      return list;
    };
    if (place.track.length > 0) {
      parts.push(element('p', { text: 'Faults of the track:' }), faultItems(place.track));
    }
    if (at.record >= 0 && at.record < track.records.length) {
      const r = track.records[at.record];
      const field = (name, value) => [element('dt', { text: name }), element('dd', { text: value })];
      const nominal = r.n <= 23 ? ` (${128 * 2 ** r.n} bytes)` : '';
      parts.push(element('p', {}, element('strong', { text: `Record ${at.record}` }),
        ` of ${track.records.length + track.records_omitted}`));
      parts.push(element('dl', {},
        ...field('C', String(r.c)), ...field('H', String(r.h)), ...field('R', String(r.r)),
        ...field('N', `${r.n}${nominal}`), ...field('count', String(r.count)),
        ...field('density', `${hex(r.density)}${r.density === 0x40 ? ' FM' : r.density === 0 ? ' MFM' : ''}`),
        ...field('deleted', hex(r.deleted)), ...field('FDC status', hex(r.status)),
        ...field('data length', String(r.length)), ...field('file offset', `${hex(r.offset, 1)} (${r.offset})`)));
      const faults = place.records.get(at.record) ?? [];
      parts.push(faults.length > 0 ? faultItems(faults)
        : element('p', { text: at.record >= track.examined ? 'Not examined: it stands after a count of 0.'
          : 'No faults.' }));
      const chain = chainSector(diskIndex, at.track, at.record);
      if (chain) {
        parts.push(element('p', {}, element('strong', { text: `Chain: cluster ${hex(chain.cluster.cluster)}` }),
          `, ${sectorText(chain.sector, view.report)}.`));
      }
    }
    return parts;
  }

  function showSelection() {
    const at = view.hover ?? view.selected;
    if (!at || !view.report || view.disk < 0) {
      ui.selection.replaceChildren(element('p', { text: 'Point at a cell, or select one.' }));
      return;
    }
    ui.selection.replaceChildren(...describe(at));
  }

  function onKey(event) {
    if (view.disk < 0) return;
    const at = view.selected ?? { track: 0, record: 0 };
    let { track, record } = at;
    const records = () => trackOf(view.disk, track).records.length;
    switch (event.key) {
      case 'ArrowUp': track = Math.max(0, track - 1); break;
      case 'ArrowDown': track = Math.min(TRACKS - 1, track + 1); break;
      case 'PageUp': track = Math.max(0, track - 10); break;
      case 'PageDown': track = Math.min(TRACKS - 1, track + 10); break;
      case 'ArrowLeft': record = Math.max(0, record - 1); break;
      case 'ArrowRight': record = Math.min(Math.max(0, records() - 1), record + 1); break;
      case 'Home': record = 0; break;
      case 'End': record = Math.max(0, records() - 1); break;
      default: return;
    }
    event.preventDefault();
    view.hover = null;
    select(track, Math.max(0, record));
  }

  function pointerCell(event) {
    const rect = ui.map.getBoundingClientRect();
    return cellAt(event.clientX - rect.left, event.clientY - rect.top);
  }

  // ---- set-up

  function legend() {
    for (const [state, text] of LEGEND) {
      const swatch = document.createElement('canvas');
      swatch.width = 18;
      swatch.height = 14;
      const ctx = swatch.getContext('2d');
      const b = { x: 0, y: 0, w: 18, h: 14 };
      if (state === 'chain') {
        fillState(ctx, 'sound', b, null);
        ctx.strokeStyle = COLOURS.chain;
        ctx.lineWidth = 2;
        ctx.strokeRect(1, 1, 16, 12);
      } else {
        fillState(ctx, state, b, pattern(ctx, 6));
      }
      swatch.setAttribute('aria-hidden', 'true');
      ui.legend.append(element('li', { dataset: { state } }, swatch, element('span', { text: text })));
    }
  }

  function start() {
    legend();
    ui.file.addEventListener('change', () => {
      const file = ui.file.files[0];
      if (file) openFile(file, performance.now());
      ui.file.value = '';
    });
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', (event) => {
      if (event.relatedTarget === null) document.body.classList.remove('dragging');
    });
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      document.body.classList.remove('dragging');
      const file = event.dataTransfer && event.dataTransfer.files[0];
      if (file) openFile(file, performance.now());
    });
    for (const link of [ui.saveProg, ui.saveTrace, ui.saveJson]) {
      link.addEventListener('click', (event) => {
        if (!link.href) event.preventDefault();
      });
    }
    ui.map.addEventListener('keydown', onKey);
    ui.map.addEventListener('mousemove', (event) => {
      const at = pointerCell(event);
      const same = at && view.hover && at.track === view.hover.track && at.record === view.hover.record;
      if (same) return;
      view.hover = at;
      drawMap();
      showSelection();
    });
    ui.map.addEventListener('mouseleave', () => {
      view.hover = null;
      drawMap();
      showSelection();
    });
    ui.map.addEventListener('click', (event) => {
      const at = pointerCell(event);
      if (!at) return;
      view.hover = null;
      select(at.track, at.record);
      ui.map.focus();
    });
    new ResizeObserver((entries) => {
      const now = entries[entries.length - 1].contentRect.width;
      if (now === view.boxWidth) return;
      view.boxWidth = now;
      if (view.report && now > 0) drawMap();
    }).observe(ui.map.parentElement);

    startEngine().then((engine) => {
      view.engine = engine;
      ui.status.dataset.engine = engine.kind;
      setStatus('idle', 'Choose a D88 image, or drop one on the page.');
    }, (error) => {
      setStatus('error', `The reader could not be loaded (${error.message || error}). ` +
        'Open d88view.html, the page in one file, or serve this folder from a web server.');
    });
  }

  // For tests and for anyone curious: timings of the last image, and where
  // a record's cell lies on the page.
  window.d88view = {
    timings: () => ({ ...view.timings }),
    cellRect: (track, record) => {
      const b = cellBox(track, record);
      const rect = ui.map.getBoundingClientRect();
      return { x: rect.left + b.x, y: rect.top + b.y, width: b.w, height: b.h };
    },
    colours: () => ({ ...COLOURS }),
  };

  start();
})();
