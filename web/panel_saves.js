// The save links: PROG, the trace and the JSON report, as the module wrote
// them, offered as ordinary downloads.
'use strict';

D88.saves = (() => {
  const { plural } = D88;
  const nav = D88.$('saves');
  const links = { prog: D88.$('save-prog'), trace: D88.$('save-trace'), json: D88.$('save-json') };
  let urls = [];

  function offerAll(name, out) {
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    const offer = (link, bytes, type, filename, label) => {
      link.download = filename;
      link.textContent = label;
      if (bytes) {
        const url = URL.createObjectURL(new Blob([bytes], { type }));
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
    nav.hidden = false;
  }

  function hide() {
    nav.hidden = true;
  }

  function start() {
    for (const link of Object.values(links)) {
      link.addEventListener('click', (event) => {
        if (!link.href) event.preventDefault();
      });
    }
  }

  return { start, offer: offerAll, hide };
})();
