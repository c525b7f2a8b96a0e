// The page: opens an image picked or dropped, hands it to the WebAssembly
// module (page_worker.js), and shows the report it returns (the JSON of
// d88info --json) in the panels and on the map, and the files of each
// disk's file system (d88fs ls --json) in the Files panel. PROG, the trace,
// the JSON and each file are saved as the module wrote them, byte for byte. The last of the page's
// scripts: it wires the others together and starts.
'use strict';

(() => {
  const { view, plural, $ } = D88;
  const { RESULT } = D88.engine;
  // Files up to this size are read at once; a larger one shows its message
  // first.
  const QUICK_BYTES = 512 * 1024;

  const ui = {
    file: $('file'),
    status: $('status'),
    report: $('report'),
    mapDisk: $('map-disk'),
  };

  // The file being opened.
  const opening = {
    engine: null, // the module, in a worker or on this thread
    generation: 0, // of the file being opened
    timings: {},
  };

  function setStatus(state, text) {
    ui.status.dataset.state = state;
    ui.status.textContent = text;
  }

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

  // `made`: the page wrote the file (a new disk, or a write to the image
  // open), which the Files panel offers to save.
  async function openFile(file, started, made = false) {
    opening.timings = { started };
    // A file opened while another is still being read takes over: the
    // worker reading the older one is stopped, and the older one's
    // remaining steps see a newer generation and end.
    const generation = ++opening.generation;
    const engine = opening.engine;
    if (engine && engine.busy()) engine.stop();
    const fits = engine && file.size <= engine.limit;
    const named = /^[^/\0]+$/.test(file.name) && file.name !== '.' && file.name !== '..';
    // A worker starts on the file at once, while this thread clears what
    // the last file left.
    const opened = fits && named && engine.kind === 'worker' ? engine.open(file.name, file) : null;
    D88.saves.hide();
    D88.convert.hide();
    D88.write.hide();
    D88.files.hide(made);
    // The old file's lists go while the worker reads the new one, not on the
    // way to its map: taking apart a long list costs milliseconds. The
    // panels stay in place, so the page's layout does not start over.
    if (opened) {
      D88.chain.clear();
      D88.disks.clear();
      D88.faults.clear();
    }
    if (!engine) {
      setStatus('error', 'The reader is not loaded yet; try again in a moment.');
      return;
    }
    const name = D88.escapeText(file.name);
    if (!fits) {
      setStatus('refused', `${name} is ${(file.size / 1048576).toFixed(1)} MiB: ` +
        `this page reads images of at most ${engine.limit / 1048576} MiB. Real D88 images are far ` +
        'smaller; the command-line tools take any size.');
      return;
    }
    if (!named) {
      setStatus('refused', 'The file has a name the page cannot use; rename it and try again.');
      return;
    }
    setStatus('busy', `Reading ${name} (${file.size.toLocaleString('en')} bytes)…`);
    try {
      await runFile(engine, file, started, opened, made);
    } catch (error) {
      // A newer file stopped this one's worker: it has the page now.
      if (generation !== opening.generation) return;
      showNothing();
      if (engine.dead) {
        opening.engine = null;
        setStatus('error', `${name}: ${error.message || error}. Reload the page to try again.`);
      } else {
        setStatus('error', `${name} cannot be read: ${error.message || error}`);
      }
    }
  }

  // `opened`: the worker's answer to the file, when it was asked already.
  async function runFile(engine, file, started, opened, made) {
    const name = D88.escapeText(file.name);
    const generation = opening.generation;
    const stale = () => generation !== opening.generation;
    // On this thread the work keeps the page from painting: before a larger
    // file, the message is let show first.
    if (engine.kind === 'page' && file.size > QUICK_BYTES) await nextFrame();
    const out = await (opened ?? engine.open(file.name, file));
    if (stale()) return;
    opening.timings.module = performance.now();
    opening.timings.spent = out.spent;
    // A worker goes on at once to PROG, the trace and the files, while this
    // thread shows the report; on this thread they wait for the report. (A
    // newer file may stop the worker before this one needs the answer: the
    // refusal is taken here, and again where it is awaited.)
    const extracting = engine.kind === 'worker' ? engine.extract(file.name) : null;
    if (extracting) extracting.catch(() => {});
    const extract = () => extracting ?? engine.extract(file.name);
    // `listed`: the report is shown, and the Files panel with it.
    // `mendable`: d88fix writes a mended image of it (the link makes it).
    const finish = async (listed = false, mendable = false) => {
      Object.assign(out, await extract());
      if (stale()) return;
      // The writes of d88fs, where d88fs reads the image as it writes it.
      const writes = listed && mendable ? {
        put: async (disk, files) => {
          if (stale()) throw new Error('another file is open');
          return engine.put(file.name, disk, files);
        },
        remove: async (disk, path) => {
          if (stale()) throw new Error('another file is open');
          return engine.remove(file.name, disk, path);
        },
      } : null;
      // The files first: the save links say the file is done.
      if (listed) {
        D88.write.offer(file, writes, made);
        await D88.files.show(out.files, async (disk, index) => {
          if (stale()) throw new Error('another file is open');
          return engine.file(file.name, disk, index);
        }, () => !stale(), writes !== null);
        if (stale()) return;
      }
      const mend = mendable ? async () => {
        if (stale()) throw new Error('another file is open');
        return engine.mend(file.name);
      } : null;
      D88.saves.offer(file.name, out, mend);
      // Save as…: d88conv reads the image where d88fix does. Its IMD date
      // is the file's modification time, to the second, as d88conv stats it.
      const modified = Math.floor(file.lastModified / 1000);
      D88.convert.offer(file.name, mendable ? async (disk, format, lossy) => {
        if (stale()) throw new Error('another file is open');
        return engine.convert(file.name, disk, format, lossy, modified);
      } : null);
    };
    if (out.result === RESULT.TOO_LARGE) {
      await extract();
      setStatus('refused', `${name} is larger than the page reads.`);
      return;
    }
    if (!out.json) {
      await finish();
      showNothing();
      setStatus('error', `${name}: the reader made no report (code ${out.result}).`);
      return;
    }
    // Parsed by the worker when it is large (page_worker.js), else here.
    const report = D88.report.attach(out.report ?? D88.engine.parseReport(out.json));
    opening.timings.parsed = performance.now();
    if (report.error) {
      await finish();
      showNothing();
      setStatus('error', `${name}: ${report.error}`);
      return;
    }
    // The report says the file is no D88 image at all: no map of it.
    const notD88 = report.faults.find((f) => f.code === 'not-d88' && f.disk === null);
    if (notD88) {
      await finish();
      showNothing();
      // The detail says why; its own closing verdict would say it twice.
      const why = (notD88.detail ?? '').replace(/:?\s*not a D88 image\.?$/, '');
      setStatus('not-d88', `${name} is not a D88 image${why ? `: ${why}` : ''}.`);
      return;
    }
    showMap(report);
    opening.timings.drawn = performance.now();
    // The lists, in pieces after the map; then PROG, the trace and the
    // files, for the save links. The mended image is made only when its
    // link is followed.
    await D88.pause();
    if (stale() || !(await showLists(report, () => !stale()))) return;
    await finish(true, isMendable(report));
    if (stale()) return;
    await nextFrame();
    opening.timings.painted = performance.now();
    ui.status.dataset.drawn = String(opening.timings.drawn - started);
  }

  // Whether d88fix writes a mended image of the file `report` is of: not
  // when the report finds no disk header, no disk, or no D88 image at all.
  function isMendable(report) {
    return report.disk_count > 0 && !report.faults.some((f) => f.code === 'no-disk-header' || f.code === 'not-d88');
  }

  function showNothing() {
    view.report = null;
    ui.report.hidden = true;
  }

  // The report's map of its first disk: what a drop waits for.
  function showMap(report) {
    view.report = report;
    D88.report.index(report);
    view.selected = null;
    view.hover = null;
    ui.report.hidden = false;
    view.disk = report.disks.length > 0 ? 0 : -1;
    ui.mapDisk.textContent = view.disk < 0 ? '–' : String(view.disk);
    D88.map.draw();
    D88.selection.show();
  }

  // The panels' lists and the status line, after the map; false when
  // `alive()` turned false meanwhile (another file is opened).
  async function showLists(report, alive) {
    if (!(await D88.disks.show(alive)) || !(await D88.faults.show(alive))) return false;
    D88.disks.mark(view.disk);
    D88.chain.show();
    const name = D88.escapeText(report.image);
    const disks = plural(report.disk_count, 'disk');
    const chain = report.chain && report.chain.selected
      ? `; PROG ${plural(report.chain.bytes, 'byte')}, ${plural(report.chain.zeros, 'zero')} for data not read` : '';
    const tally = `${plural(report.errors, 'error')}, ${plural(report.notes, 'note')}${chain}`;
    const notD88 = D88.report.notD88Reason(report);
    if (notD88) {
      setStatus('error', `${name} does not look like a D88 image: ${notD88} ` +
        `What the reader made of it is shown below (${disks}, ${tally}).`);
    } else {
      setStatus(report.errors > 0 ? 'damaged' : 'ready', `${name}: ${disks}, ${tally}.`);
    }
    return true;
  }

  // Shows disk `index` (-1: none) on the map and in the panels.
  function chooseDisk(index) {
    view.disk = index;
    D88.disks.mark(index);
    ui.mapDisk.textContent = index < 0 ? '–' : String(index);
    view.selected = null;
    view.hover = null;
    D88.chain.show();
    D88.map.draw();
    D88.selection.show();
    D88.convert.diskChanged(index);
  }

  function start() {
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
    D88.saves.start();
    D88.convert.start();
    D88.files.start();
    D88.write.start({
      format: async (kind, name) => {
        if (!opening.engine) throw new Error('the reader is not loaded yet');
        return opening.engine.format(kind, name);
      },
      open: (file) => openFile(file, performance.now(), true),
    });
    D88.chain.start();
    D88.disks.start();
    D88.map.start();

    D88.engine.start().then((engine) => {
      opening.engine = engine;
      ui.status.dataset.engine = engine.kind;
      setStatus('idle', 'Choose a D88 image, or drop one on the page.');
    }, (error) => {
      setStatus('error', `The reader could not be loaded (${error.message || error}). ` +
        'Open d88view.html, the page in one file, or serve this folder from a web server.');
    });
  }

  D88.chooseDisk = chooseDisk;

  // For tests and for anyone curious: timings of the last image, where a
  // record's cell lies on the page, and the engine's workers.
  window.d88view = {
    timings: () => ({ ...opening.timings }),
    cellRect: (track, record) => D88.map.cellRect(track, record),
    colours: () => ({ ...D88.COLOURS }),
    // How many workers were started and how many stopped for another file.
    engine: () => {
      const engine = opening.engine;
      return engine ? { kind: engine.kind, started: engine.started ?? 0, stopped: engine.stopped ?? 0 } : null;
    },
  };

  start();
})();
