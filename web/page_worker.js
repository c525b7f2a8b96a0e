// The worker's protocol: the WebAssembly module (page_api.cpp) run in a
// worker built from the module's own script, so that the page answers while
// it works, or on the page's own thread where a worker cannot be had. Both
// give the page the same engine: open(name, file) for the JSON report, then
// extract(name) for PROG, the trace and the files of the disks' file systems,
// then file(name, disk, index) for one file's bytes, as often as asked,
// mend(name) for the mended image (d88fix's bytes) and convert(...) for a
// disk in another image format (d88conv's bytes) when they are asked for;
// format(...), put(...) and remove(...) write as d88fs writes.
'use strict';

D88.engine = (() => {
  // page_open's results and page_output_path's outputs (page_api.cpp).
  const RESULT = {
    OK: 0, NOT_FOUND: 1, TOO_LARGE: 2, CANNOT_OPEN: 3, OUTPUT_FAILED: 4, FILE_NOT_WHOLE: 5, NO_FILE: 6,
    REFUSED: 7,
  };
  const OUTPUT = {
    JSON: 0, PROG: 1, TRACE: 2, FILES: 3, FILE: 4, MENDED: 5, CONVERTED: 6, LOSSES: 7, MESSAGE: 8,
    FORMATTED: 9, PUT: 10,
  };

  // A report larger than this is parsed where the module runs (in the
  // worker, where there is one), its records made columns (parseReport);
  // the page parses a smaller one itself, which costs it less than taking
  // the parsed objects over from a worker would.
  const PARSE_THERE_BYTES = 2 << 20;

  // The report of the JSON `bytes`, its records as typed arrays: one
  // column a field of the record header, all tracks' records one after the
  // other (report.columns), and each track's `records` then {start, length}
  // in them (D88.report.attach makes them lists again). 260,000 records are
  // then 4 MB that a worker hands over at no cost, not 27 MB of objects to
  // parse on the page's thread.
  function parseReport(bytes) {
    const report = JSON.parse(new TextDecoder().decode(bytes));
    if (!Array.isArray(report.disks)) return report;
    let total = 0;
    for (const disk of report.disks) {
      for (const track of disk.tracks) total += track.records.length;
    }
    const bytesOf = ['c', 'h', 'r', 'n', 'density', 'deleted', 'status'];
    const columns = {
      count: new Uint16Array(total), length: new Uint16Array(total), offset: new Float64Array(total),
    };
    for (const field of bytesOf) columns[field] = new Uint8Array(total);
    const fields = Object.keys(columns);
    let at = 0;
    for (const disk of report.disks) {
      for (const track of disk.tracks) {
        const start = at;
        for (const record of track.records) {
          for (const field of fields) columns[field][at] = record[field];
          at += 1;
        }
        track.records = { start, length: at - start };
      }
    }
    report.columns = columns;
    return report;
  }

  // The runs of the module over one image, given the module: the same code
  // in the worker (as text) and on this thread. `open` writes the image to
  // the module's file system and makes the JSON report; `extract` then
  // makes PROG, the trace and the listing of the files (d88fs ls --json);
  // `file` makes one file's bytes (d88fs get). The image stays in the file
  // system for `file` until the next one is opened. `spent` holds the
  // milliseconds of each step, for the page's timings.
  function makeRunner(module, outputs, parseThere) {
    const READ_BYTES = 4096;
    const { FS } = module;
    const read = (which) => {
      const path = module.ccall('page_output_path', 'string', ['number'], [which]);
      return FS.analyzePath(path).exists ? FS.readFile(path) : null;
    };
    const dir = module.ccall('page_init', 'string', [], []);
    const RESULT_OK = 0;
    // The image's bytes, whole: its reads are held to READ_BYTES (open),
    // which FS.readFile would take for all.
    const readImage = () => {
      const stream = FS.open(image, 'r');
      const bytes = new Uint8Array(FS.stat(image).size);
      let at = 0;
      for (let got = 1; at < bytes.length && got > 0; at += got) got = FS.read(stream, bytes, at, bytes.length - at, at);
      FS.close(stream);
      return bytes.subarray(0, at);
    };
    // The words of a refusal, from the module's message file.
    const messageText = () => {
      const bytes = read(outputs.MESSAGE);
      return bytes === null ? '' : new TextDecoder().decode(bytes);
    };
    let image = null;
    const remove = () => {
      if (image !== null && FS.analyzePath(image).exists) FS.unlink(image);
      image = null;
    };
    return {
      limit: module.ccall('page_max_image_bytes', 'number', [], []),
      open(name, bytes) {
        const started = performance.now();
        remove();
        image = `${dir}/${name}`;
        // The file system keeps the bytes themselves: no copy.
        FS.writeFile(image, bytes, { canOwn: true });
        // This C library's fseek drops the stream's buffer, so that each
        // seek would refill all of the reader's 64 KiB from the file: reads
        // of the image are held to READ_BYTES, which is what a seek then
        // refills. A shorter read than asked is a file's right; the stream
        // reads on.
        const node = FS.lookupPath(image).node;
        const ops = node.stream_ops;
        node.stream_ops = {
          ...ops,
          read: (stream, buffer, offset, length, position) =>
            ops.read(stream, buffer, offset, Math.min(length, READ_BYTES), position),
        };
        const written = performance.now();
        const result = module.ccall('page_open', 'number', ['string'], [name]);
        const opened = performance.now();
        const json = read(outputs.JSON);
        const readBack = performance.now();
        const report = json && json.length > parseThere ? parseReport(json) : null;
        const spent = {
          write: written - started, report: opened - written, output: readBack - opened,
          parse: performance.now() - readBack,
        };
        return { result, json, report, spent };
      },
      extract(name) {
        module.ccall('page_extract', 'number', ['string'], [name]);
        module.ccall('page_files', 'number', ['string'], [name]);
        return { prog: read(outputs.PROG), trace: read(outputs.TRACE), files: read(outputs.FILES) };
      },
      // File `index` of disk `disk` (-1: the disk's boot program), as far as
      // it reads.
      file(name, disk, index) {
        const result = module.ccall('page_file', 'number', ['string', 'number', 'number', 'number'],
          [name, disk, index, 0]);
        return { result, bytes: read(outputs.FILE) };
      },
      // The mended image, the bytes of d88fix NAME OUTPUT; null bytes when
      // d88fix would write nothing. Removed from the file system once read:
      // it can be as large as the image, and the page keeps its own copy.
      mend(name) {
        const result = module.ccall('page_mend', 'number', ['string'], [name]);
        const path = module.ccall('page_output_path', 'string', ['number'], [outputs.MENDED]);
        const bytes = FS.analyzePath(path).exists ? FS.readFile(path) : null;
        if (bytes !== null) FS.unlink(path);
        return { result, bytes };
      },
      // Disk `disk` as image format `format` (page_api.cpp's DiskFormat), the
      // bytes of d88conv [--lossy] for an image of modification time
      // `modified` (seconds); null bytes when it writes nothing. `losses`:
      // what d88conv prints of them, a line each; `message`: its words when
      // it writes nothing.
      convert(name, disk, format, lossy, modified) {
        const result = module.ccall('page_convert', 'number', ['string', 'number', 'number', 'number', 'number'],
          [name, disk, format, lossy ? 1 : 0, modified]);
        const text = (which) => {
          const bytes = read(which);
          return bytes === null ? '' : new TextDecoder().decode(bytes);
        };
        const path = module.ccall('page_output_path', 'string', ['number'], [outputs.CONVERTED]);
        const bytes = FS.analyzePath(path).exists ? FS.readFile(path) : null;
        if (bytes !== null) FS.unlink(path);
        return {
          result, bytes, losses: text(outputs.LOSSES).split('\n').filter((line) => line !== ''),
          message: text(outputs.MESSAGE),
        };
      },
      // A fresh disk of kind `kind` (fs_write.h's FsFormatKind) named
      // `diskName`: the bytes of d88fs format, or null and d88fs's words.
      format(kind, diskName) {
        const result = module.ccall('page_format', 'number', ['number', 'string'], [kind, diskName]);
        const path = module.ccall('page_output_path', 'string', ['number'], [outputs.FORMATTED]);
        const bytes = FS.analyzePath(path).exists ? FS.readFile(path) : null;
        if (bytes !== null) FS.unlink(path);
        return { result, bytes, message: messageText() };
      },
      // `files` ({name, bytes, date: [year, month, day, hour, minute,
      // second]}) put onto disk `disk` of the image, in turn, as one d88fs
      // put of them all: on a refusal the image is as it was before the
      // first, and `failed` names the file refused. `bytes`: the image
      // after them all.
      put(name, disk, files) {
        const before = readImage();
        const putPath = module.ccall('page_output_path', 'string', ['number'], [outputs.PUT]);
        for (const file of files) {
          FS.writeFile(putPath, file.bytes);
          const result = module.ccall('page_put', 'number',
            ['string', 'number', 'string', 'number', 'number', 'number', 'number', 'number', 'number'],
            [name, disk, file.name, ...file.date]);
          FS.unlink(putPath);
          if (result !== RESULT_OK) {
            FS.writeFile(image, before);
            return { result, message: messageText(), failed: file.name, bytes: null };
          }
        }
        return { result: RESULT_OK, message: '', failed: null, bytes: readImage() };
      },
      // The file or empty folder `filePath` removed from disk `disk`, as
      // d88fs rm; `bytes`: the image after it.
      remove(name, disk, filePath) {
        const result = module.ccall('page_remove', 'number', ['string', 'number', 'string'], [name, disk, filePath]);
        return { result, message: messageText(), bytes: result === RESULT_OK ? readImage() : null };
      },
    };
  }

  // The worker's own script, after the module's and makeRunner's: answers
  // {init}, {open}, {extract}, {file}, {mend}, {convert}, {format}, {put}
  // and {remove}, one at a time.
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
          runner = makeRunner(module, request.outputs, request.parseThere);
          send({ type: 'ready', limit: runner.limit });
        } else if (request.type === 'open') {
          // The file itself comes over: reading it here spares a copy.
          const started = performance.now();
          const bytes = new Uint8Array(await request.file.arrayBuffer());
          const read = performance.now() - started;
          const out = runner.open(request.name, bytes);
          out.spent.read = read;
          if (out.report && out.report.columns) {
            // Parsed here: the page needs the JSON's bytes only to save
            // them, which it does from a Blob made here, not a copy of its own.
            out.json = new Blob([out.json], { type: 'application/json' });
            send({ type: 'opened', ...out }, Object.values(out.report.columns).map((column) => column.buffer));
          } else {
            send({ type: 'opened', ...out }, out.json ? [out.json.buffer] : []);
          }
        } else if (request.type === 'extract') {
          const out = runner.extract(request.name);
          send({ type: 'extracted', ...out },
            [out.prog, out.trace, out.files].filter((b) => b).map((b) => b.buffer));
        } else if (request.type === 'file') {
          const out = runner.file(request.name, request.disk, request.index);
          send({ type: 'file', ...out }, out.bytes ? [out.bytes.buffer] : []);
        } else if (request.type === 'mend') {
          const out = runner.mend(request.name);
          send({ type: 'mended', ...out }, out.bytes ? [out.bytes.buffer] : []);
        } else if (request.type === 'format') {
          const out = runner.format(request.kind, request.diskName);
          send({ type: 'formatted', ...out }, out.bytes ? [out.bytes.buffer] : []);
        } else if (request.type === 'put') {
          const out = runner.put(request.name, request.disk, request.files);
          send({ type: 'put', ...out }, out.bytes ? [out.bytes.buffer] : []);
        } else if (request.type === 'remove') {
          const out = runner.remove(request.name, request.disk, request.path);
          send({ type: 'removed', ...out }, out.bytes ? [out.bytes.buffer] : []);
        } else if (request.type === 'convert') {
          const out = runner.convert(request.name, request.disk, request.format, request.lossy, request.modified);
          send({ type: 'converted', ...out }, out.bytes ? [out.bytes.buffer] : []);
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

  // The rejection of the requests of a worker stopped by stop().
  class Stopped extends Error {}

  // One worker: its requests one at a time, in the order asked (its answers
  // carry no ids).
  function spawn(url, engine) {
    const worker = new Worker(url);
    const one = { worker, waiting: null, pending: 0, unanswered: 0, queue: Promise.resolve(), stopped: false };
    const fail = (error) => {
      if (one.waiting) one.waiting.reject(error);
      one.waiting = null;
    };
    const send = (request, buffers) => new Promise((resolve, reject) => {
      if (one.stopped) {
        reject(new Stopped('stopped for another file'));
        return;
      }
      const timer = setTimeout(() => {
        worker.terminate();
        engine.dead = true;
        reject(new Error('the reader took too long and was stopped'));
      }, WORK_LIMIT_MS);
      one.waiting = {
        resolve: (value) => { clearTimeout(timer); resolve(value); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      };
      worker.postMessage(request, buffers);
    });
    // `pending` counts the requests about a file, not the start. A request
    // asked while none is unanswered goes out at once, not a turn later:
    // the worker starts on it while this thread goes on.
    one.ask = (request, buffers = []) => {
      const counted = request.type !== 'init';
      if (counted) one.pending += 1;
      const answer = one.unanswered === 0 ? send(request, buffers) : one.queue.then(() => send(request, buffers));
      one.unanswered += 1;
      one.queue = answer.catch(() => {}).then(() => { one.unanswered -= 1; });
      return counted ? answer.finally(() => { one.pending -= 1; }) : answer;
    };
    one.stop = () => {
      one.stopped = true;
      worker.terminate();
      fail(new Stopped('stopped for another file'));
    };
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'log') {
        console.warn(message.text);
      } else if (one.waiting) {
        const { resolve, reject } = one.waiting;
        one.waiting = null;
        if (message.type === 'failed') reject(new Error(message.error));
        else resolve(message);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      engine.dead = true;
      fail(new Error(event.message || 'the worker failed'));
    };
    return one;
  }

  async function startWorker() {
    const script = document.getElementById('d88-module');
    const source = script.src ? await (await fetch(script.src)).text() : script.textContent;
    const code = `${source}\nconst parseReport = ${parseReport.toString()};\n` +
      `const makeRunner = ${makeRunner.toString()};\n(${workerMain.toString()})();\n`;
    // Kept for the life of the page: a stopped worker's successor starts
    // from it.
    const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
    const base = script.src || document.baseURI;
    const engine = { kind: 'worker', dead: false, started: 0, stopped: 0 };
    let current = null;
    const begin = () => {
      current = spawn(url, engine);
      engine.started += 1;
      return current.ask({ type: 'init', base, outputs: OUTPUT, parseThere: PARSE_THERE_BYTES });
    };
    const ready = await begin();
    return Object.assign(engine, {
      limit: ready.limit,
      open: (name, file) => current.ask({ type: 'open', name, file }),
      extract: (name) => current.ask({ type: 'extract', name }),
      file: (name, disk, index) => current.ask({ type: 'file', name, disk, index }),
      mend: (name) => current.ask({ type: 'mend', name }),
      convert: (name, disk, format, lossy, modified) =>
        current.ask({ type: 'convert', name, disk, format, lossy, modified }),
      format: (kind, diskName) => current.ask({ type: 'format', kind, diskName }),
      put: (name, disk, files) => current.ask({ type: 'put', name, disk, files }, files.map((f) => f.bytes.buffer)),
      remove: (name, disk, path) => current.ask({ type: 'remove', name, disk, path }),
      // Whether a file is being read or extracted.
      busy: () => current.pending > 0,
      // Ends the worker at once, whatever it is doing, and starts another
      // for the requests that follow; those still waiting are rejected
      // with a Stopped error.
      stop: () => {
        current.stop();
        engine.stopped += 1;
        try {
          begin().catch(() => {});
        } catch (error) {
          engine.dead = true; // no worker to be had now: the page says so
        }
      },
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
    const runner = makeRunner(module, OUTPUT, PARSE_THERE_BYTES);
    return {
      kind: 'page',
      dead: false,
      limit: runner.limit,
      open: async (name, file) => {
        const started = performance.now();
        const bytes = new Uint8Array(await file.arrayBuffer());
        const read = performance.now() - started;
        const out = runner.open(name, bytes);
        out.spent.read = read;
        return out;
      },
      extract: async (name) => runner.extract(name),
      file: async (name, disk, index) => runner.file(name, disk, index),
      mend: async (name) => runner.mend(name),
      convert: async (name, disk, format, lossy, modified) => runner.convert(name, disk, format, lossy, modified),
      format: async (kind, diskName) => runner.format(kind, diskName),
      put: async (name, disk, files) => runner.put(name, disk, files),
      remove: async (name, disk, path) => runner.remove(name, disk, path),
      // The work holds this thread: nothing is ever cut short.
      busy: () => false,
      stop: () => {},
    };
  }

  async function startEngine() {
    try {
      return await startWorker();
    } catch (error) {
      return startHere();
    }
  }

  return { RESULT, start: startEngine, parseReport };
})();
