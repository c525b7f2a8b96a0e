// What the page's scripts share. page.html loads them in this order, each a
// plain script: page_common.js, page_report.js, page_worker.js, page_map.js,
// the panels (panel_*.js), then page.js, which wires them together and
// starts. Each adds its part to the one global D88, and calls the others'
// parts only once the page has started.
'use strict';

const D88 = (() => {
  const $ = (id) => document.getElementById(id);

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

  const hex = (value, digits = 2) => '0x' + value.toString(16).padStart(digits, '0');

  // One character as the text view writes it: C0 and DEL as \xNN, C1 as
  // \uNNNN, a backslash doubled so that no name can look like an escape.
  function escapeChar(ch) {
    const code = ch.codePointAt(0);
    if (code < 0x20 || code === 0x7f) return `\\x${code.toString(16).padStart(2, '0')}`;
    if (code >= 0x80 && code < 0xa0) return `\\u${code.toString(16).padStart(4, '0')}`;
    return ch === '\\' ? '\\\\' : ch;
  }

  // A file name as the text view shows it.
  const escapeText = (text) => Array.from(text, escapeChar).join('');

  // Code page 932's lead and trail bytes, as the report decodes names.
  const isLead = (b) => (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
  const isTrail = (b) => (b >= 0x40 && b <= 0x7e) || (b >= 0x80 && b <= 0xfc);

  // A disk's name as the text view shows it, from the report's decoded
  // `name` and its bytes `name_hex`: the bytes the JSON could only give as
  // U+FFFD (no character, or no character of code page 932) as \xNN.
  function nameText(name, nameHex) {
    const bytes = (nameHex.match(/../g) ?? []).map((pair) => parseInt(pair, 16));
    const chars = Array.from(name);
    let out = '';
    let at = 0;
    for (const ch of chars) {
      if (at >= bytes.length) return escapeText(name); // not as the report decodes: as it stands
      const width = isLead(bytes[at]) && at + 1 < bytes.length && isTrail(bytes[at + 1]) ? 2 : 1;
      if (ch === '\ufffd') {
        for (let k = 0; k < width; ++k) out += `\\x${bytes[at + k].toString(16).padStart(2, '0')}`;
      } else {
        out += escapeChar(ch);
      }
      at += width;
    }
    return at === bytes.length ? out : escapeText(name);
  }

  // Text for HTML: what a list of many items is built as, in one go.
  const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  const html = (text) => String(text).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);

  // Long work on the page's thread goes in pieces of at most SLICE_MS, each
  // a task of its own and each drawn in a frame of its own, so that the page
  // paints and answers between them: no task of a drop holds the thread for
  // long (50 ms is what a user notices). Laying out what a piece made costs
  // the browser about twice what making it cost.
  const SLICE_MS = 3;

  // Ends the task. What follows runs in another, after the browser has drawn
  // a frame of what came before, or at once where the page is not shown
  // (no frame comes then).
  function pause() {
    const nextTask = () => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
    if (document.visibilityState !== 'visible') return nextTask();
    return new Promise((resolve) => requestAnimationFrame(() => nextTask().then(resolve)));
  }

  // Runs step(index) for `from` to `count - 1` in pieces of SLICE_MS and of
  // at most `most` steps (where each makes more to lay out than its time
  // tells), each piece a task; ended(), if given, at each piece's end.
  // `alive()` is asked after each pause: false (the list was cleared,
  // another file opened) ends the work. Resolves to whether it was all done.
  async function inPieces(from, count, step, alive, { most = Infinity, ended = null } = {}) {
    let index = from;
    while (index < count) {
      const started = performance.now();
      const last = Math.min(count, index + most);
      do {
        step(index);
        index += 1;
      } while (index < last && performance.now() - started < SLICE_MS);
      if (ended) ended();
      if (index < count) {
        await pause();
        if (!alive()) return false;
      }
    }
    return true;
  }

  // Appends make(index) for `from` to `count - 1` to `parent` in pieces of
  // at most `most`, each piece's nodes at once; `parent` is aria-busy until
  // the last.
  async function appendInPieces(parent, from, count, make, alive, most = Infinity) {
    parent.setAttribute('aria-busy', 'true');
    let fragment = document.createDocumentFragment();
    const done = await inPieces(from, count, (index) => {
      const node = make(index);
      if (node) fragment.append(node);
    }, alive, {
      most,
      ended: () => {
        parent.append(fragment);
        fragment = document.createDocumentFragment();
      },
    });
    if (done) parent.removeAttribute('aria-busy');
    return done;
  }

  return {
    TRACKS: 164,
    SLICE_MS,
    pause,
    inPieces,
    appendInPieces,
    CHAIN_DISK: 0,
    SECTOR_SIZE_CODE: 1, // the chain's sectors are 256 bytes
    COLOURS: {
      sound: '#4c9f70',
      note: '#e6a000',
      error: '#d55e00',
      absent: '#dcdcdc',
      unexamined: '#ffffff',
      chain: '#0a3d91',
      selected: '#000000',
      mark: '#1b1b1b',
    },
    $,
    element,
    hex,
    // An offset in the file: decimal, as d88info prints it, then hex.
    offset: (value) => `${value} (${hex(value, 1)})`,
    escapeText,
    nameText,
    html,
    plural: (n, one, many = one + 's') => `${n} ${n === 1 ? one : many}`,

    // What is shown: the report, the chosen disk, the selected cell.
    view: {
      report: null,
      places: null, // the report's index (page_report.js): per disk, once it is shown
      chainCells: [], // per chain cluster: {cells: each sector's cell or -1, first}
      disk: 0,
      selected: null, // {track, record}: record -1 for the track as a whole
      hover: null,
    },
  };
})();
