// The plot: chosen variables and element values over the last cycles, with the timeline's
// events marked on the same cycle axis. The page keeps the history itself: every message
// with values adds one sample (one a cycle while the panel runs).

const colours = ['#ffd479', '#9ad0ff', '#a5e38a', '#ff8a80', '#d7a6ff', '#7fe0d0', '#ffb36b', '#e0e0e0'];
const kept = 1080;  // samples kept: the longest span offered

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

export class Plot {
  // `label(key)` names a series for people; `events()` gives the timeline so far.
  constructor(canvas, legend, readout, label, events) {
    Object.assign(this, { canvas, legend, readout, label, events });
    this.samples = [];   // {cycle, tokens, named, shared, elements}
    this.series = [];    // keys, in the order chosen
    this.span = 360;     // cycles shown
    this.hoverCycle = null;
    canvas.addEventListener('pointermove', (event) => this.hover(event));
    canvas.addEventListener('pointerdown', (event) => this.hover(event));
    canvas.addEventListener('pointerleave', () => { this.hoverCycle = null; this.draw(); });
    new ResizeObserver(() => this.draw()).observe(canvas);
  }

  add(sample) {
    const last = this.samples.at(-1);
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
    return { first: last - this.span + 1, last, samples: this.samples.filter((s) => s.cycle > last - this.span) };
  }

  showLegend() {
    this.legend.replaceChildren(...this.series.map((key, i) => {
      const item = document.createElement('li');
      item.style.color = colours[i % colours.length];
      item.dataset.key = key;
      const remove = document.createElement('button');
      remove.textContent = '×';
      remove.title = 'stop plotting';
      remove.addEventListener('click', () => this.toggle(key, false));
      item.append(this.label(key), remove);
      return item;
    }));
  }

  // One draw per animation frame, however many samples came.
  scheduleDraw() {
    if (this.pending) return;
    this.pending = requestAnimationFrame(() => { this.pending = null; this.draw(); });
  }

  draw() {
    const canvas = this.canvas;
    if (!canvas.isConnected || canvas.closest('[hidden]')) return;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    const { first, last, samples } = this.shown();
    const x = (cycle) => ((cycle - first) / Math.max(1, last - first)) * (width - 1);
    // Events as marks on the cycle axis.
    g.fillStyle = '#3b4249';
    for (const event of this.events()) {
      if (event.cycle < first || event.cycle > last) continue;
      g.fillRect(Math.round(x(event.cycle)), 0, 1, height);
    }
    // Each series in its own range, so a pitch and a lever position both fill the height.
    this.series.forEach((key, i) => {
      const values = samples.map((s) => [s.cycle, seriesValue(s, key)]).filter(([, v]) => typeof v === 'number');
      if (!values.length) return;
      let low = Math.min(...values.map(([, v]) => v)), high = Math.max(...values.map(([, v]) => v));
      if (high === low) { low -= 1; high += 1; }
      const y = (v) => height - 6 - ((v - low) / (high - low)) * (height - 12);
      g.strokeStyle = colours[i % colours.length];
      g.lineWidth = 1.5;
      g.beginPath();
      values.forEach(([cycle, v], n) => (n ? g.lineTo(x(cycle), y(v)) : g.moveTo(x(cycle), y(v))));
      g.stroke();
    });
    if (this.hoverCycle !== null) {
      g.fillStyle = '#dde3e8';
      g.fillRect(Math.round(x(this.hoverCycle)), 0, 1, height);
    }
    this.showReadout();
  }

  // The values and events at the cycle under the pointer (else the latest).
  hover(event) {
    const { first, last } = this.shown();
    const box = this.canvas.getBoundingClientRect();
    const at = first + Math.round(((event.clientX - box.left) / Math.max(1, box.width)) * (last - first));
    this.hoverCycle = Math.max(first, Math.min(last, at));
    this.draw();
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
    if (cycle === undefined) return void (this.readout.textContent = '');
    const sample = this.valuesAt(cycle);
    const values = this.series.map((key) => `${this.label(key)} = ${format(sample ? seriesValue(sample, key) : undefined)}`);
    const events = this.events().filter((e) => e.cycle === cycle).map((e) => e.text);
    this.readout.textContent = [`cycle ${cycle}`, ...values, ...events.map((e) => `event: ${e}`)].join('\n');
  }

  // The plotted series as CSV: a cycle column, then one column a series.
  csv() {
    const quote = (text) => `"${String(text).replaceAll('"', '""')}"`;
    const rows = [['cycle', ...this.series.map((key) => quote(this.label(key)))].join(',')];
    for (const sample of this.shown().samples)
      rows.push([sample.cycle, ...this.series.map((key) => seriesValue(sample, key) ?? '')].join(','));
    return rows.join('\n') + '\n';
  }
}

export function format(value) {
  if (typeof value !== 'number') return '—';
  return Number.isInteger(value) ? String(value) : value.toPrecision(6).replace(/\.?0+$/, '');
}
