// Squarified treemap layout, shared by the page and the HTML report.
// Items carry `value`; laid-out copies gain `area` and the rectangle
// `bx`, `by`, `bw`, `bh`. A row grows while growing it does not raise its
// worst aspect measure; a flushed row becomes a strip whose items each span
// the strip's whole length and share out its thickness.
function worst(row, short) {
  let sum = 0, max = -Infinity, min = Infinity;
  for (const it of row) {
    sum += it.area;
    if (it.area > max) max = it.area;
    if (it.area < min) min = it.area;
  }
  if (sum <= 0 || min <= 0) return Infinity;
  const s2 = short * short;
  return Math.max(s2 * max / (sum * sum), (sum * sum) / (s2 * min));
}

function squarify(items, x, y, w, h) {
  const out = [];
  let total = 0;
  for (const it of items) total += it.value;
  if (total <= 0 || w <= 0 || h <= 0) return out;
  const scale = w * h / total;
  // Array.prototype.sort is stable: equal areas keep their input order.
  const work = items.filter(it => it.value > 0)
    .map(it => Object.assign({}, it, { area: it.value * scale }))
    .sort((a, b) => b.area - a.area);
  let rx = x, ry = y, rw = w, rh = h, row = [];
  const flush = () => {
    if (!row.length) return;
    const short = Math.min(rw, rh);
    let sum = 0;
    for (const it of row) sum += it.area;
    const t = sum / short;
    if (rw <= rh) {
      let cy = ry;
      for (const it of row) {
        it.bx = rx; it.bw = rw; it.bh = it.area / rw; it.by = cy;
        cy += it.bh;
        out.push(it);
      }
      ry += t; rh -= t;
    } else {
      let cx = rx;
      for (const it of row) {
        it.by = ry; it.bh = rh; it.bw = it.area / rh; it.bx = cx;
        cx += it.bw;
        out.push(it);
      }
      rx += t; rw -= t;
    }
    row = [];
  };
  let i = 0;
  while (i < work.length) {
    const short = Math.min(rw, rh);
    if (short <= 0) break;
    if (!row.length || worst(row, short) >= worst(row.concat([work[i]]), short)) row.push(work[i++]);
    else flush();
  }
  flush();
  return out;
}
