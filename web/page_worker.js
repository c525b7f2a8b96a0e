// The worker's protocol: the WebAssembly module (page_api.cpp) run in a
// worker built from the module's own script, so that the page answers while
// it works, or on the page's own thread where a worker cannot be had. Both
// give the page the same engine: open(name, file) for the JSON report, then
// extract(name) for PROG and the trace.
'use strict';

D88.engine = (() => {
  // page_open's results and page_output_path's outputs (page_api.cpp).
  const RESULT = { OK: 0, NOT_FOUND: 1, TOO_LARGE: 2, CANNOT_OPEN: 3, OUTPUT_FAILED: 4 };
  const OUTPUT = { JSON: 0, PROG: 1, TRACE: 2 };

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

  return { RESULT, start: startEngine };
})();
