// The plot: chosen variables and element values over the last cycles, with the timeline's
// events marked on the same cycle axis. The page keeps the history itself: every message
// with values adds one sample. The server sends values when they change (and a few times a
// second when they do not), so the cycles between two samples held the first one's values.
// Each series has a value
// axis of its own (its range, in its unit), and a colour and dash of its own, so two series
// of the same shape stay apart.

const colours = ['#ffd479', '#9ad0ff', '#a5e38a', '#ff8a80', '#d7a6ff', '#7fe0d0', '#ffb36b', '#e0e0e0'];
const dashes = [[], [7, 4], [2, 3], [10, 3, 2, 3]];
const widths = [2, 1.5, 2.5, 1.5];
const kept = 3600;       // samples kept: over three minutes at 18 cycles a second
const axisWidth = 48;    // each value axis, left of the plot
const axesShown = 4;     // more series share the last axis's room; their range is in the legend
const bottom = 16;       // the cycle axis

// A series is named by a key: "var:0x4E", "named:FD_XBAR", "shared:LIMITSELMAP" or
// "element:adimain.attitude_sphere:1" (channel 1).
export function seriesValue(sample, key) {
  const [kind, name, channel] = key.split(':');
  if (kind === 'var') return sample.tokens?.[name];
  if (kind === 'named') return sample.named?.[name];
  if (kind === 'shared') return sample.shared;
  if (kind === 'element') return sample.elements?.[name]?.[Number(channel)];
  return undefined;
}

export const seriesStyle = (i) => ({ colour: colours[i % colours.length], dash: dashes[i % dashes.length],
  width: widths[i % widths.length] });

export class Plot {
  // `label(key)` names a series for people, `unit(key)` gives its unit ("" for none);
  // `events()` gives the timeline so far.
  constructor(canvas, legend, readout, label, events, unit = () => '') {
    Object.assign(this, { canvas, legend, readout, label, events, unit });
    this.samples = [];   // {cycle, tokens, named, shared, elements}
    this.series = [];    // keys, in the order chosen
    this.span = 360;     // cycles shown (Infinity: all kept)
    this.hoverCycle = null;
    this.marker = null;  // the past cycle the panel shows, if any
    canvas.addEventListener('pointermove', (event) => this.hover(event));
    canvas.addEventListener('pointerdown', (event) => this.hover(event));
    canvas.addEventListener('pointerleave', () => { this.hoverCycle = null; this.draw(); });
    new ResizeObserver(() => this.draw()).observe(canvas);
  }

  add(sample) {
    const last = this.samples.at(-1);
    // A change after cycles that changed nothing is a step, not a slope from the last sample.
    if (last && sample.cycle > last.cycle + 1) this.samples.push({ ...last, cycle: sample.cycle - 1 });
    if (last && last.cycle === sample.cycle) this.samples[this.samples.length - 1] = sample;
    else this.samples.push(sample);
    if (this.samples.length > kept) this.samples.splice(0, this.samples.length - kept);
    this.scheduleDraw();
  }

  has(key) { return this.series.includes(key); }

  toggle(key, on) {
    if (on && !this.has(key)) this.series.push(key);
    if (!on) this.series = this.series.filter((k) => k !== key);
    this.showLegend();
    this.draw();
    this.onChange?.(key, on);
  }

  clear() { for (const key of [...this.series]) this.toggle(key, false); }

  setSpan(cycles) { this.span = cycles; this.draw(); }

  shown() {
    const last = this.samples.at(-1)?.cycle ?? 0;
    const oldest = this.samples[0]?.cycle ?? 0;
    const first = Number.isFinite(this.span) ? Math.max(oldest, last - this.span + 1) : oldest;
    return { first, last, samples: this.samples.filter((s) => s.cycle >= first) };
  }

  showLegend() {
    this.legend.replaceChildren(...this.series.map((key, i) => {
      const style = seriesStyle(i);
      const item = document.createElement('li');
      item.style.color = style.colour;
      item.dataset.key = key;
      const swatch = document.createElement('i');
      swatch.className = 'style';
      swatch.style.borderTopStyle = style.dash.length ? (style.dash[0] <= 2 ? 'dotted' : 'dashed') : 'solid';
      const remove = document.createElement('button');
      remove.textContent = '×';
      remove.title = 'stop plotting';
      remove.addEventListener('click', () => this.toggle(key, false));
      const unit = this.unit(key);
      item.append(swatch, this.label(key) + (unit ? ` [${unit}]` : ''), remove);
      return item;
    }));
  }

  // One draw per animation frame, however many samples came.
  scheduleDraw() {
    if (this.pending) return;
    this.pending = requestAnimationFrame(() => { this.pending = null; this.draw(); });
  }

  // Where the plot's lines go: right of the value axes, above the cycle axis.
  area() {
    const width = this.canvas.clientWidth, height = this.canvas.clientHeight;
    const left = Math.min(this.series.length, axesShown) * axisWidth + 2;
    return { left, right: width - 4, top: 6, bottom: height - bottom, width, height };
  }

  draw() {
    const canvas = this.canvas;
    if (!canvas.isConnected || canvas.closest('[hidden]')) return;
    const box = this.area();
    const { width, height } = box;
    if (!width || !height) return;
    if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    g.font = '10px "Liberation Sans", Arial, sans-serif';
    const { first, last, samples } = this.shown();
    const x = (cycle) => box.left + ((cycle - first) / Math.max(1, last - first)) * (box.right - box.left);
    // Events as marks on the cycle axis.
    g.fillStyle = '#3b4249';
    for (const event of this.events()) {
      if (event.cycle < first || event.cycle > last) continue;
      g.fillRect(Math.round(x(event.cycle)), box.top, 1, box.bottom - box.top);
    }
    this.drawCycleAxis(g, box, first, last, x);
    // Each series in its own range, so a pitch and a lever position both fill the height;
    // its axis says which values the range spans.
    this.series.forEach((key, i) => {
      const style = seriesStyle(i);
      const values = samples.map((s) => [s.cycle, seriesValue(s, key)]).filter(([, v]) => typeof v === 'number');
      if (!values.length) return;
      let low = Infinity, high = -Infinity;
      for (const [, v] of values) low = Math.min(low, v), high = Math.max(high, v);
      if (high === low) { low -= 1; high += 1; }
      const y = (v) => box.bottom - ((v - low) / (high - low)) * (box.bottom - box.top);
      if (i < axesShown) this.drawValueAxis(g, box, i, style.colour, low, high, y, this.unit(key));
      g.strokeStyle = style.colour;
      g.lineWidth = style.width;
      g.setLineDash(style.dash);
      g.beginPath();
      values.forEach(([cycle, v], n) => (n ? g.lineTo(x(cycle), y(v)) : g.moveTo(x(cycle), y(v))));
      g.stroke();
      g.setLineDash([]);
    });
    if (this.marker !== null && this.marker >= first && this.marker <= last) {
      g.fillStyle = '#7fb2ff';
      g.fillRect(Math.round(x(this.marker)) - 1, box.top, 2, box.bottom - box.top);
    }
    if (this.hoverCycle !== null) {
      g.fillStyle = '#dde3e8';
      g.fillRect(Math.round(x(this.hoverCycle)), box.top, 1, box.bottom - box.top);
    }
    this.showReadout();
  }

  drawCycleAxis(g, box, first, last, x) {
    g.fillStyle = '#56606a';
    g.fillRect(box.left, box.bottom, box.right - box.left, 1);
    g.fillStyle = '#9fb0bf';
    g.textBaseline = 'top';
    const span = Math.max(1, last - first);
    const room = Math.max(1, Math.floor((box.right - box.left) / 70));
    const step = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000].find((s) => span / s <= room) ?? 100000;
    for (let cycle = Math.ceil(first / step) * step; cycle <= last; cycle += step) {
      const at = Math.round(x(cycle));
      g.fillRect(at, box.bottom, 1, 3);
      g.textAlign = 'center';
      g.fillText(String(cycle), at, box.bottom + 3);
    }
    g.textAlign = 'left';
    g.fillText('cycle', 2, box.bottom + 3);
  }

  drawValueAxis(g, box, i, colour, low, high, y, unit) {
    const right = (i + 1) * axisWidth - 2;
    g.fillStyle = colour;
    g.fillRect(right, box.top, 1, box.bottom - box.top);
    g.textAlign = 'right';
    const ticks = [[high, 'top'], [(low + high) / 2, 'middle'], [low, 'bottom']];
    for (const [value, baseline] of ticks) {
      g.textBaseline = baseline;
      g.fillRect(right - 3, Math.round(y(value)), 3, 1);
      g.fillText(format(value, 4), right - 4, y(value));
    }
    if (unit) {
      g.textBaseline = 'middle';
      g.fillText(unit.length > 7 ? unit.slice(0, 7) : unit, right - 4, (box.top + box.bottom) / 2 + 12);
    }
  }

  // The values and events at the cycle under the pointer (else the latest).
  hover(event) {
    const { first, last } = this.shown();
    const area = this.area();
    const box = this.canvas.getBoundingClientRect();
    const share = (event.clientX - box.left - area.left) / Math.max(1, area.right - area.left);
    const at = first + Math.round(share * (last - first));
    this.hoverCycle = Math.max(first, Math.min(last, at));
    this.draw();
  }

  // The x of `cycle` on the screen (tests and the hover use the same axis).
  screenX(cycle) {
    const { first, last } = this.shown();
    const area = this.area();
    return this.canvas.getBoundingClientRect().left + area.left + ((cycle - first) / Math.max(1, last - first)) * (area.right - area.left);
  }

  valuesAt(cycle) {
    // The sample at that cycle, or the latest before it (values come every cycle while
    // running, a few times a second while paused).
    let found = null;
    for (const sample of this.samples) if (sample.cycle <= cycle) found = sample;
    return found;
  }

  showReadout() {
    const cycle = this.hoverCycle ?? this.samples.at(-1)?.cycle;
    if (cycle === undefined || !this.series.length) return void (this.readout.textContent = '');
    const sample = this.valuesAt(cycle);
    const values = this.series.map((key) => {
      const unit = this.unit(key);
      return `${this.label(key)} = ${format(sample ? seriesValue(sample, key) : undefined)}${unit ? ` ${unit}` : ''}`;
    });
    const events = this.events().filter((e) => e.cycle === cycle).map((e) => e.text);
    this.readout.textContent = [`cycle ${cycle}`, ...values, ...events.map((e) => `event: ${e}`)].join('\n');
  }

  // Every sample the page keeps of the plotted series as CSV: a cycle column, then one
  // column a series, its unit in brackets.
  csv() {
    const quote = (text) => `"${String(text).replaceAll('"', '""')}"`;
    const heading = (key) => quote(this.label(key) + (this.unit(key) ? ` [${this.unit(key)}]` : ''));
    const rows = [['cycle', ...this.series.map(heading)].join(',')];
    for (const sample of this.samples)
      rows.push([sample.cycle, ...this.series.map((key) => seriesValue(sample, key) ?? '')].join(','));
    return rows.join('\n') + '\n';
  }
}

export function format(value, digits = 6) {
  if (typeof value !== 'number') return '—';
  return Number.isInteger(value) ? String(value) : value.toPrecision(digits).replace(/(\.\d*?)0+$/, '$1').replace(/\.$/, '');
}
