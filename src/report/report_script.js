// The HTML report's script: an index of the embedded tree, the breadcrumb
// and the drill-down treemap. Reads DATA, #crumb and #map only; nothing in it
// recurses on the tree's depth.
// The report speaks the language of its html element, in the units its
// data-units attribute names (1024-based KB… without one).
LANG = langOf(document.documentElement.lang);
if (SIZE_UNITS[document.documentElement.dataset.units]) UNITS = document.documentElement.dataset.units;
const tree = indexTree(DATA.tree);
const pal = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4', '#84cc16', '#f97316', '#ec4899', '#64748b'];
const MAP_BACKGROUND = '#0b1220';

function render(k) {
  const node = tree.byPath.get(k) || DATA.tree;
  const chain = pathChain(tree, node);
  const crumb = document.getElementById('crumb');
  crumb.innerHTML = chain.map((n, i) =>
    (i ? ' / ' : '') + '<a href="javascript:;" data-p="' + esc(n.path) + '">' + esc(crumbText(n)) + '</a>').join('');
  for (const a of crumb.querySelectorAll('a')) a.addEventListener('click', () => render(a.dataset.p));

  const map = document.getElementById('map');
  map.replaceChildren();
  squarify(mapItems(node), 0, 0, 1000, 560).forEach((it, i) => {
    const g = svgElement('g', {});
    const fill = pal[i % 10];
    g.appendChild(cellRect(it, fill));
    const ink = labelInk(fill, MAP_BACKGROUND);
    if (it.bw > 64 && it.bh > 30) {
      const label = svgElement('text', { class: 'lbl', x: it.bx + 8, y: it.by + 20 }, Array.from(String(it.label)).slice(0, 22).join(''));
      label.style.fill = ink;
      g.appendChild(label);
    }
    // The size, where a second line fits.
    if (it.bw > 64 && it.bh > 44) {
      const size = svgElement('text', { class: 'sz', x: it.bx + 8, y: it.by + 37 }, hsize(it.value));
      size.style.fill = ink;
      g.appendChild(size);
    }
    g.appendChild(svgElement('title', {}, it.path + '\n' + hsize(it.value) + (it.ownFiles ? '\n' + tr('report.ownFiles', { n: it.ownFiles }) : '')));
    if (!it.ownFiles && canDrill(it.node)) g.addEventListener('click', () => render(it.path));
    map.appendChild(g);
  });
}

render(DATA.tree.path);
