// The treemap of one directory of the result on show, with its breadcrumb.
'use strict';

const PALETTE = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4', '#84cc16', '#f97316', '#ec4899', '#64748b', '#14b8a6', '#a855f7'];

function shortLabel(name) {
  const chars = Array.from(String(name));
  return chars.length > 22 ? chars.slice(0, 21).join('') + '…' : chars.join('');
}

function renderMap(pathKey) {
  if (!LAST) return;
  const node = BYPATH.get(pathKey) || LAST.tree;
  const chain = pathChain({ byPath: BYPATH, parent: PARENT }, node);
  $('crumb').innerHTML = chain.map((n, i) =>
    (i ? '<span class="sep">/</span>' : '') + '<a data-path="' + esc(n.path) + '">' + esc(n.name) + '</a>').join('');

  const items = (node.children || []).slice(0, 80).map(c => ({
    label: c.name, value: c.size, path: c.path, hint: c.files + ' 文件 / ' + c.dirs + ' 目录',
  }));
  const map = $('map');
  map.replaceChildren();
  squarify(items, 0, 0, 1000, 560).forEach((it, i) => {
    const target = BYPATH.get(it.path);
    const g = svgElement('g', {
      class: target && target.children && target.children.length ? 'cell drill' : 'cell', 'data-path': it.path,
    });
    g.appendChild(cellRect(it, PALETTE[i % 12]));
    if (it.bw > 64 && it.bh > 30) {
      g.appendChild(svgElement('text', { class: 'lbl', x: it.bx + 8, y: it.by + 20 }, shortLabel(it.label)));
      g.appendChild(svgElement('text', { class: 'sz', x: it.bx + 8, y: it.by + 37 }, hsize(it.value)));
    }
    g.appendChild(svgElement('title', {}, it.path + '\n' + hsize(it.value) + '\n' + it.hint));
    map.appendChild(g);
  });
}
