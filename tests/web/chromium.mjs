// Headless Chromium driven over the DevTools protocol, through
// --remote-debugging-pipe (no port, no npm package): a Browser and its tabs
// (Page), for the page's browser test and its speed benchmark. Every wait
// is bounded by WAIT_MS.
import { spawn } from 'node:child_process';
import path from 'node:path';

export const WAIT_MS = 30000; // one page answer

// ---- the browser, over the DevTools protocol on a pipe

export class Browser {
  constructor(executable, profile) {
    const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-default-browser-check',
      '--disable-extensions', `--user-data-dir=${profile}`, '--remote-debugging-pipe',
      '--window-size=1280,800'];
    if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
    this.process = spawn(executable, [...flags, 'about:blank'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
      detached: true, // a process group of its own, which cleanup() ends
    });
    this.log = '';
    this.process.stderr.on('data', (chunk) => {
      this.log = (this.log + chunk.toString()).slice(-20000);
    });
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    // guid -> { name, state, bytes (the total, once done), path }
    this.downloads = new Map();
    // When each download was seen to begin (Date.now()), in order.
    this.downloadsBegun = [];
    this.listeners.push((message) => {
      const p = message.params;
      if (message.method === 'Browser.downloadWillBegin') {
        this.downloadsBegun.push(Date.now());
        this.downloads.set(p.guid, { ...this.downloads.get(p.guid), name: p.suggestedFilename });
      } else if (message.method === 'Browser.downloadProgress') {
        this.downloads.set(p.guid, {
          ...this.downloads.get(p.guid), state: p.state, bytes: p.totalBytes, path: p.filePath,
        });
      }
    });
    let buffered = Buffer.alloc(0);
    this.process.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
        const message = JSON.parse(buffered.subarray(0, end).toString());
        buffered = buffered.subarray(end + 1);
        this.dispatch(message);
      }
    });
    this.process.on('exit', (code, signal) => {
      for (const { reject } of this.pending.values()) {
        reject(new Error(`chromium exited (${code ?? signal}): ${this.log.slice(-2000)}`));
      }
      this.pending.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id);
      if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
      else waiter.resolve(message.result);
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer within ${WAIT_MS} ms`));
      }, WAIT_MS);
      this.pending.set(id, {
        method,
        resolve: (value) => { clearTimeout(timer); resolve(value); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      });
      this.process.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  on(listener) {
    this.listeners.push(listener);
  }

  // The first event for which test(message) holds, within ms.
  waitFor(test, ms, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.listeners = this.listeners.filter((l) => l !== listener);
        reject(new Error(`no ${what} within ${ms} ms`));
      }, ms);
      const listener = (message) => {
        if (!test(message)) return;
        clearTimeout(timer);
        this.listeners = this.listeners.filter((l) => l !== listener);
        resolve(message);
      };
      this.listeners.push(listener);
    });
  }
}

// One tab, with everything it reports on its console kept.
export class Page {
  constructor(chrome, sessionId) {
    this.chrome = chrome;
    this.sessionId = sessionId;
    this.problems = [];
    chrome.on((message) => {
      if (message.sessionId !== sessionId) return;
      const p = message.params;
      if (message.method === 'Runtime.exceptionThrown') {
        const d = p.exceptionDetails;
        this.problems.push(`uncaught: ${d.exception?.description ?? d.text}`);
      } else if (message.method === 'Runtime.consoleAPICalled' &&
                 ['error', 'warning', 'assert'].includes(p.type)) {
        this.problems.push(`console.${p.type}: ${p.args.map((a) => a.value ?? a.description).join(' ')}`);
      } else if (message.method === 'Log.entryAdded' && ['error', 'warning'].includes(p.entry.level)) {
        this.problems.push(`log ${p.entry.level}: ${p.entry.text} ${p.entry.url ?? ''}`);
      }
    });
  }

  static async open(chrome) {
    const { targetId } = await chrome.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await chrome.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(chrome, sessionId);
    for (const domain of ['Page', 'Runtime', 'Log', 'DOM']) await page.send(`${domain}.enable`);
    return page;
  }

  send(method, params = {}) {
    return this.chrome.send(method, params, this.sessionId);
  }

  async eval(expression) {
    const result = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (result.exceptionDetails) {
      throw new Error(`${expression}: ${result.exceptionDetails.exception?.description ?? result.exceptionDetails.text}`);
    }
    return result.result.value;
  }

  async viewport(width, height, mobile = false) {
    await this.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile });
  }

  async load(url) {
    const loaded = this.chrome.waitFor((m) => m.sessionId === this.sessionId &&
      m.method === 'Page.loadEventFired', WAIT_MS, `load of ${url}`);
    await this.send('Page.navigate', { url });
    await loaded;
    await this.until(`document.getElementById('status').dataset.state !== 'loading'`, 'the module loaded');
    return this.eval(`document.getElementById('status').dataset.state`);
  }

  // Polls `expression` until it is true; returns the milliseconds it took.
  async until(expression, what, ms = WAIT_MS) {
    const started = Date.now();
    for (;;) {
      if (await this.eval(expression)) return Date.now() - started;
      if (Date.now() - started > ms) throw new Error(`not within ${ms} ms: ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }

  // Polls `expression` until it is true or `ms` have passed; returns
  // whether it came true, for a check to say what it found.
  async settled(expression, ms = WAIT_MS) {
    try {
      await this.until(expression, expression, ms);
      return true;
    } catch {
      return false;
    }
  }

  async status() {
    return this.eval(`({ state: document.getElementById('status').dataset.state,
                         text: document.getElementById('status').textContent })`);
  }

  // Opens FILE through the <input type=file>, or by dropping it on the page;
  // returns the status and the milliseconds until the page answered.
  async openImage(file, how = 'pick', ms = WAIT_MS) {
    await this.eval(`document.getElementById('status').dataset.state = 'test-waiting'`);
    const started = Date.now();
    if (how === 'pick') {
      await this.pick(file);
    } else {
      // On the page's drop zone, where the page says to drop an image (a
      // drop on the Files panel adds files to a disk instead).
      await this.dropFiles('#drop', [file]);
    }
    await this.until(`!['test-waiting', 'busy'].includes(document.getElementById('status').dataset.state)`,
      `an answer to ${path.basename(file)}`, ms);
    return { ...(await this.status()), ms: Date.now() - started };
  }

  // Gives FILE to the <input type=file>, as the file dialog would.
  async pick(file) {
    const { root } = await this.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await this.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
    await this.send('DOM.setFileInputFiles', { nodeId, files: [file] });
  }

  // Gives FILES to the <input type=file> `selector`, as the file dialog
  // would (its change event follows).
  async setFiles(selector, files) {
    const { root } = await this.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await this.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error(`no ${selector} to give files to`);
    await this.send('DOM.setFileInputFiles', { nodeId, files });
  }

  // Drops FILES on `selector`, where a click on it would land.
  async dropFiles(selector, files) {
    const started = Date.now();
    let point = await this.target(selector);
    while (!point) {
      if (Date.now() - started > WAIT_MS) throw new Error(`not within ${WAIT_MS} ms: ${selector} in view to drop on`);
      point = await this.target(selector);
    }
    const data = { items: [], files, dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await this.send('Input.dispatchDragEvent', { type, ...point, data });
    }
  }

  async rect(selector) {
    return this.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null; e.scrollIntoView({ block: 'center' });
      const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })()`);
  }

  // Where a click on `selector` lands: the middle of its first box, once
  // that lies within the window, has stayed where it is over a frame the
  // browser drew (no layout still moving: a list made in pieces, a part
  // laid out only as it nears the screen), and the element there is
  // `selector`'s own (or one inside it), so that nothing drawn over it or a
  // scroll not yet done takes the click. Null while not.
  async target(selector) {
    return this.eval(`(async () => { const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null;
      const box = () => e.getClientRects()[0];
      let r = box();
      if (!r) return null;
      if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) {
        e.scrollIntoView({ block: 'center', inline: 'center' });
      }
      r = box();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const now = box();
      if (!now || Math.abs(now.left - r.left) > 0.5 || Math.abs(now.top - r.top) > 0.5) return null;
      const x = now.left + now.width / 2;
      const y = now.top + now.height / 2;
      if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return null;
      const hit = document.elementFromPoint(x, y);
      return hit && (hit === e || e.contains(hit)) ? { x, y } : null; })()`);
  }

  async click(selector) {
    if (!(await this.eval(`document.querySelector(${JSON.stringify(selector)}) !== null`))) {
      throw new Error(`no ${selector} to click`);
    }
    const started = Date.now();
    let point = await this.target(selector);
    while (!point) {
      if (Date.now() - started > WAIT_MS) throw new Error(`not within ${WAIT_MS} ms: ${selector} in view to click`);
      point = await this.target(selector);
    }
    const at = { ...point, button: 'left', clickCount: 1 };
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', ...at });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...at });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...at });
  }

  async key(key, times = 1) {
    const codes = { ArrowUp: 38, ArrowDown: 40, ArrowLeft: 37, ArrowRight: 39, Tab: 9, PageDown: 34 };
    for (let i = 0; i < times; ++i) {
      for (const type of ['keyDown', 'keyUp']) {
        await this.send('Input.dispatchKeyEvent', { type, key, code: key, windowsVirtualKeyCode: codes[key] });
      }
    }
  }

  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(data, 'base64');
  }

  takeProblems() {
    const problems = this.problems;
    this.problems = [];
    return problems;
  }
}
