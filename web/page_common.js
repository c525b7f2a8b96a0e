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

  return {
    TRACKS: 164,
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
    hex: (value, digits = 2) => '0x' + value.toString(16).padStart(digits, '0'),
    plural: (n, one, many = one + 's') => `${n} ${n === 1 ? one : many}`,

    // What is shown: the report, the chosen disk, the selected cell.
    view: {
      report: null,
      places: null, // per disk and track: faults by record, of the track, chain sectors
      disk: 0,
      selected: null, // {track, record}: record -1 for the track as a whole
      hover: null,
    },
  };
})();
