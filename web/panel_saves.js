// The save links: PROG, the trace and the JSON report, as the module wrote
// them, offered as ordinary downloads; and the mended image, the bytes
// d88fix writes, made by the module (page_mend) when its link is first
// followed, so that opening a file costs nothing for it.
'use strict';

D88.saves = (() => {
  const { plural } = D88;
  const nav = D88.$('saves');
  const links = { prog: D88.$('save-prog'), trace: D88.$('save-trace'), json: D88.$('save-json') };
  let urls = [];

  // ---- the mended image
  const mendedLink = D88.$('save-mended');
  let mendImage = null; // () => Promise of {result, bytes}; null: no mend
  let mendGeneration = 0; // of the file offered: a late answer for another is dropped

  // NAME with "-mended" before its extension: game.d88 -> game-mended.d88.
  function mendedName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? `${name.slice(0, dot)}-mended${name.slice(dot)}` : `${name}-mended`;
  }

  // Why the module made no mended image, from page_mend's result.
  function mendFailure(result) {
    const { RESULT } = D88.engine;
    if (result === RESULT.CANNOT_OPEN) return 'd88fix writes nothing for this file';
    if (result === RESULT.OUTPUT_FAILED) return 'the mended image could not be written';
    return `the reader made no mended image (code ${result})`;
  }

  // The link for image `name`, whose mend `mend` makes; none when `mend` is
  // null (no D88 image, no disk header: d88fix writes nothing).
  function offerMended(name, mend) {
    mendGeneration += 1;
    mendImage = mend;
    mendedLink.removeAttribute('href');
    delete mendedLink.dataset.state;
    mendedLink.hidden = mend === null;
    const filename = mendedName(name);
    mendedLink.download = filename;
    mendedLink.textContent = `Save mended image (${D88.escapeText(filename)})`;
  }

  function followMended(event) {
    if (mendedLink.href) return; // made before: the browser saves it
    event.preventDefault();
    if (mendedLink.dataset.state === 'busy' || !mendImage) return;
    const generation = mendGeneration;
    mendedLink.dataset.state = 'busy';
    mendImage().then((out) => {
      if (generation !== mendGeneration) return;
      if (!out || out.result !== D88.engine.RESULT.OK || !out.bytes) {
        throw new Error(mendFailure(out ? out.result : -1));
      }
      const url = URL.createObjectURL(new Blob([out.bytes], { type: 'application/octet-stream' }));
      urls.push(url);
      mendedLink.href = url;
      delete mendedLink.dataset.state;
      mendedLink.click();
    }).catch((error) => {
      if (generation !== mendGeneration) return;
      mendedLink.dataset.state = 'failed';
      mendedLink.textContent = `Cannot save the mended image: ${error.message || error}`;
    });
  }
  // ----

  // `mend`: what makes the mended image (see offerMended).
  function offerAll(name, out, mend = null) {
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    const offer = (link, bytes, type, filename, label) => {
      link.download = filename;
      link.textContent = label;
      if (bytes) {
        // A Blob already where the worker made one (a large report).
        const url = URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes], { type }));
        urls.push(url);
        link.href = url;
        link.removeAttribute('aria-disabled');
        link.removeAttribute('title');
      } else {
        link.removeAttribute('href');
        link.setAttribute('aria-disabled', 'true');
        link.title = 'Nothing to save for this file';
      }
    };
    offer(links.prog, out.prog, 'application/octet-stream', 'PROG',
      out.prog ? `Save PROG (${plural(out.prog.length, 'byte')})` : 'Save PROG (none)');
    offer(links.trace, out.trace, 'text/plain', 'trace.txt', 'Save the trace (trace.txt)');
    offer(links.json, out.json, 'application/json', `${name}.json`,
      `Save the JSON report (${D88.escapeText(name)}.json)`);
    offerMended(name, mend);
    nav.hidden = false;
  }

  function hide() {
    nav.hidden = true;
    offerMended('', null);
  }

  function start() {
    for (const link of Object.values(links)) {
      link.addEventListener('click', (event) => {
        if (!link.href) event.preventDefault();
      });
    }
    mendedLink.addEventListener('click', followMended);
  }

  return { start, offer: offerAll, hide };
})();
