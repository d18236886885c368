// The HTML report's script: an index of the embedded tree, the breadcrumb
// and the drill-down treemap. Reads DATA, #crumb and #map only.
const tree = indexTree(DATA.tree);
const pal = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4', '#84cc16', '#f97316', '#ec4899', '#64748b'];
const SVG = 'http://www.w3.org/2000/svg';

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
    const g = document.createElementNS(SVG, 'g');
    const r = document.createElementNS(SVG, 'rect');
    r.setAttribute('x', it.bx + 1);
    r.setAttribute('y', it.by + 1);
    r.setAttribute('width', Math.max(0, it.bw - 2));
    r.setAttribute('height', Math.max(0, it.bh - 2));
    r.setAttribute('rx', 3);
    r.setAttribute('fill', pal[i % 10]);
    r.setAttribute('fill-opacity', 0.82);
    g.appendChild(r);
    if (it.bw > 64 && it.bh > 30) {
      const t = document.createElementNS(SVG, 'text');
      t.setAttribute('class', 'lbl');
      t.setAttribute('x', it.bx + 8);
      t.setAttribute('y', it.by + 20);
      t.textContent = Array.from(String(it.label)).slice(0, 22).join('');
      g.appendChild(t);
    }
    const title = document.createElementNS(SVG, 'title');
    title.textContent = it.path + '\n' + hsize(it.value);
    g.appendChild(title);
    const target = tree.byPath.get(it.path);
    if (target && target.children && target.children.length) g.addEventListener('click', () => render(it.path));
    map.appendChild(g);
  });
}

render(DATA.tree.path);
