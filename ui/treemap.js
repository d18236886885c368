// The treemap of one directory of the result on show, with its breadcrumb
// and the way back up.
'use strict';

const PALETTE = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4', '#84cc16', '#f97316', '#ec4899', '#64748b', '#14b8a6', '#a855f7'];
// The folder on show; and the number of the latest map drawn, which the
// list follows.
let MAPPATH = null, LISTFOLLOW = 0;

function shortLabel(name) {
  const chars = Array.from(String(name));
  return chars.length > 22 ? chars.slice(0, 21).join('') + '…' : chars.join('');
}

// The layout box is 1000 wide and as high as the window leaves room for
// below the map's top (the main region scrolled to its top), between 300
// and 560.
function mapHeight() {
  const map = $('map'), main = document.querySelector('main');
  const width = map.getBoundingClientRect().width;
  if (!width) return 560;
  const top = map.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
  const room = main.clientHeight - top - 18;
  return Math.round(Math.min(560, Math.max(300, 1000 * room / width)));
}

const themeColor = name => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

// The breadcrumb: the folders from the result's top to the one on show.
function renderCrumb(chain) {
  $('crumb').innerHTML = chain.map((n, i) => (i ? '<span class="sep" aria-hidden="true">/</span>' : '') +
    '<a data-path="' + esc(n.path) + '" tabindex="0" role="link" title="' + esc(n.path) + '"' +
    (i === chain.length - 1 ? ' aria-current="location"' : '') + '>' + esc(crumbText(n)) + '</a>').join('');
}

// Draws the folder whose path is `pathKey` (the root when no node has it).
// With `focus`, the keyboard focus goes to the cell of `focus` when there
// is one, else to the first cell.
function renderMap(pathKey, focus) {
  if (!LAST) return;
  const node = BYPATH.get(pathKey) || LAST.tree;
  // A folder whose subfolders the page was not sent: drawn once they come.
  if (node.children === null) {
    const result = LAST;
    openFolder(node).then(ok => { if (ok && LAST === result) renderMap(pathKey, focus); });
    return;
  }
  MAPPATH = node.path;
  // Its subfolders become reachable; a path met twice (overlapping roots)
  // leads to the folder drawn last.
  for (const c of node.children || []) {
    BYPATH.set(c.path, c);
    PARENT.set(c.path, node.path);
  }
  const chain = pathChain({ byPath: BYPATH, parent: PARENT }, node);
  renderCrumb(chain);
  $('map-up').disabled = chain.length < 2;
  // A folder that a stop cut short is no failure: it says so, not in red.
  const stopped = node.error === STOPPED;
  $('maperr').textContent = !node.error ? '' : stopped ? tr('map.stopped') : failText('map.unreadable', node.error);
  $('maperr').classList.toggle('stopped', stopped);
  $('maperr').hidden = !node.error;
  const follow = ++LISTFOLLOW;
  if (MAPVIEW === 'nested') {
    $('map').replaceChildren();
    // The list follows once the map is on screen: a zoom shows the map first.
    const listNext = () => afterPaint(() => { if (follow === LISTFOLLOW) listFollow(MAPPATH); });
    drawNested(node, focus).then(listNext, e => { listNext(); throw e; });
    return;
  }

  const height = mapHeight();
  const map = $('map');
  map.setAttribute('viewBox', '0 0 1000 ' + height);
  map.replaceChildren();
  const background = themeColor('--mapbg') || '#0b1220';
  squarify(mapItems(node, shownKey()), 0, 0, 1000, height).forEach((it, i) => {
    const drill = !it.ownFiles && canDrill(it.node);
    const fill = PALETTE[i % 12];
    const hint = it.ownFiles ? tr('map.ownHint', { n: it.ownFiles }) : tr('map.hint', { files: it.node.files, dirs: it.node.dirs });
    const g = svgElement('g', {
      class: 'cell' + (drill ? ' drill' : '') + (it.ownFiles ? ' files' : ''), 'data-path': it.path,
      tabindex: 0, role: 'button',
      'aria-label': [it.label, hsize(it.value), hint].concat(drill ? [] : [tr('map.enterMenu')]).join(tr('list.comma')),
    });
    if (!drill) g.setAttribute('aria-haspopup', 'menu');
    g.appendChild(cellRect(it, fill));
    if (it.bw > 64 && it.bh > 30) {
      const ink = labelInk(fill, background);
      const label = svgElement('text', { class: 'lbl', x: it.bx + 8, y: it.by + 20 }, shortLabel(it.label));
      const size = svgElement('text', { class: 'sz', x: it.bx + 8, y: it.by + 37 }, hsize(it.value));
      label.style.fill = size.style.fill = ink;
      g.append(label, size);
    }
    g.appendChild(svgElement('title', {}, it.path + '\n' + hsize(it.value) + '\n' + hint));
    map.appendChild(g);
  });
  if (focus !== undefined) {
    const cells = [...map.querySelectorAll('g.cell')];
    const target = cells.find(c => !c.classList.contains('files') && c.getAttribute('data-path') === focus) || cells[0];
    (target || $('map-up')).focus();
  }
  listFollow(MAPPATH);
}

// One level up from the folder on show; the focus follows when it was in the map.
function mapUp() {
  if (!LAST || !PARENT.has(MAPPATH)) return;
  const from = MAPPATH;
  const inMap = $('map').contains(document.activeElement) || document.activeElement === $('nmap') ||
    document.activeElement === document.body;
  renderMap(PARENT.get(MAPPATH), inMap ? from : undefined);
}
