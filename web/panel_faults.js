// The Faults panel: every fault of the report with its place, each a
// button that selects its place on the map.
'use strict';

D88.faults = (() => {
  const { view, element, plural } = D88;
  const list = D88.$('faults');
  const summary = D88.$('faults-summary');
  const ITEMS_A_PIECE = 100; // the most made in one piece (page_common.js)

  function placeText(fault) {
    const parts = [];
    if (fault.disk === null) parts.push('the file');
    else parts.push(`disk ${fault.disk}`);
    if (fault.track !== null) parts.push(`track ${fault.track}`);
    if (fault.record !== undefined) parts.push(`record ${fault.record}`);
    if (fault.offset !== undefined) parts.push(`offset ${D88.offset(fault.offset)}`);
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

  function item(fault, index) {
    const data = {
      code: fault.code, severity: fault.severity, disk: String(fault.disk), track: String(fault.track),
      record: String(fault.record ?? null), index: String(index),
    };
    const li = element('li', { dataset: data });
    if (fault.disk === null) {
      li.append(...faultLine(fault));
    } else {
      li.append(element('button', {
        type: 'button', className: 'link-button', title: 'Show it on the map',
        onclick: () => selectFault(fault),
      }, ...faultLine(fault)));
    }
    return li;
  }

  // Up to 4,096 faults: in pieces (page_common.js); resolves to false when
  // `alive()` turned false before the last.
  async function show(alive) {
    const report = view.report;
    list.replaceChildren();
    const omitted = report.faults_omitted > 0 ? `; ${report.faults_omitted} more not listed` : '';
    summary.textContent = report.faults.length === 0 ? 'No faults: the image is sound.'
      : `${plural(report.errors, 'error')}, ${plural(report.notes, 'note')}${omitted}.`;
    return D88.appendInPieces(list, 0, report.faults.length, (index) => item(report.faults[index], index), alive,
      ITEMS_A_PIECE);
  }

  function selectFault(fault) {
    if (fault.disk !== view.disk) D88.chooseDisk(fault.disk);
    if (fault.track === null) {
      D88.map.select(0, -1);
      return;
    }
    D88.map.select(fault.track, fault.record ?? -1);
  }

  function clear() {
    list.replaceChildren();
    list.removeAttribute('aria-busy');
  }

  return { show, line: faultLine, clear };
})();
