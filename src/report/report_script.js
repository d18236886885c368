// The HTML report's script: an index of the embedded tree, the breadcrumb
// and the drill-down treemap. Reads DATA, #crumb and #map only.
const tree = indexTree(DATA.tree);
const pal = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4', '#84cc16', '#f97316', '#ec4899', '#64748b'];

function render(k) {
  const node = tree.byPath.get(k) || DATA.tree;
  const chain = pathChain(tree, node);
  const crumb = document.getElementById('crumb');
  crumb.innerHTML = chain.map((n, i) =>
    (i ? ' / ' : '') + '<a href="javascript:;" data-p="' + esc(n.path) + '">' + esc(n.name) + '</a>').join('');
  for (const a of crumb.querySelectorAll('a')) a.addEventListener('click', () => render(a.dataset.p));

  const items = (node.children || []).slice(0, 80).map(c => ({ label: c.name, value: c.size, path: c.path }));
  const map = document.getElementById('map');
  map.replaceChildren();
  squarify(items, 0, 0, 1000, 560).forEach((it, i) => {
    const g = svgElement('g', {});
    g.appendChild(cellRect(it, pal[i % 10]));
    if (it.bw > 64 && it.bh > 30) {
      g.appendChild(svgElement('text', { class: 'lbl', x: it.bx + 8, y: it.by + 20 },
        Array.from(String(it.label)).slice(0, 22).join('')));
    }
    g.appendChild(svgElement('title', {}, it.path + '\n' + hsize(it.value)));
    const target = tree.byPath.get(it.path);
    if (target && target.children && target.children.length) g.addEventListener('click', () => render(it.path));
    map.appendChild(g);
  });
}

render(DATA.tree.path);
