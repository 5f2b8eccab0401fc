// The timeline under the panel: every cycle the server can show again (from the first one
// its journal rebuilds to the latest), the page's events marked on it, and the cycle shown.
// A click or a drag goes to the cycle under the pointer.

const colourOf = (event) => {
  if (event.type === 'expect') return event.passed ? '#a5e38a' : '#ff5a4e';
  if (event.type === 'refused') return '#ff5a4e';
  if (event.type === 'key_event') return '#ffd479';
  if (event.type === 'fork' || event.type === 'play' || event.type === 'play_done') return '#d7a6ff';
  if (event.type === 'set' || event.type === 'click' || event.type === 'shared_write' || event.type === 'named_write') return '#9ad0ff';
  return '#6d7a86';
};

export class Strip {
  // `travel` says what can be shown and goes there; `events()` gives the events the page keeps.
  constructor(canvas, travel, events) {
    Object.assign(this, { canvas, travel, events });
    this.pending = null;
    let dragging = false;
    const go = (event) => this.travel.goTo(this.cycleAt(event.clientX));
    canvas.addEventListener('pointerdown', (event) => {
      if (!this.usable()) return;
      dragging = true;
      canvas.setPointerCapture(event.pointerId);
      go(event);
    });
    canvas.addEventListener('pointermove', (event) => {
      if (this.usable()) canvas.title = `cycle ${this.cycleAt(event.clientX)}: click or drag to show it`;
      if (dragging) go(event);
    });
    const stop = () => { dragging = false; };
    canvas.addEventListener('pointerup', stop);
    canvas.addEventListener('pointercancel', stop);
    new ResizeObserver(() => this.draw()).observe(canvas);
  }

  usable() {
    const state = this.travel.state;
    return Boolean(state && state.now > state.first && !state.why_not);
  }

  // Room at either end for the first and latest cycle's labels.
  static margin = 4;

  cycleAt(clientX) {
    const { first, now } = this.travel.state;
    const box = this.canvas.getBoundingClientRect();
    const share = (clientX - box.left - Strip.margin) / Math.max(1, box.width - 2 * Strip.margin);
    return Math.round(first + Math.max(0, Math.min(1, share)) * (now - first));
  }

  // One draw per animation frame, however many messages came.
  scheduleDraw() {
    if (this.pending) return;
    this.pending = requestAnimationFrame(() => { this.pending = null; this.draw(); });
  }

  draw() {
    const canvas = this.canvas;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (!width || !height) return;
    if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    g.font = '11px "Liberation Sans", Arial, sans-serif';
    g.textBaseline = 'bottom';
    const state = this.travel.state;
    if (!state) return;
    if (!this.usable()) {
      g.fillStyle = '#7f8c99';
      g.fillText(state.why_not ? `no earlier cycle can be shown: ${state.why_not}` : 'the timeline fills as the panel runs', 6, height - 4);
      return;
    }
    const { first, now, cycle } = state;
    const inner = width - 2 * Strip.margin;
    const x = (c) => Strip.margin + ((c - first) / (now - first)) * inner;
    // The span that can be shown, with what is past the cycle shown dimmed.
    g.fillStyle = '#22303c';
    g.fillRect(Strip.margin, 2, x(cycle) - Strip.margin, height - 16);
    g.fillStyle = '#1b2026';
    g.fillRect(x(cycle), 2, x(now) - x(cycle), height - 16);
    // Events: one mark a pixel column, the most telling colour winning (failures last).
    const marks = new Map();
    for (const event of this.events()) {
      if (event.cycle < first || event.cycle > now) continue;
      const column = Math.round(x(event.cycle));
      const colour = colourOf(event);
      if (marks.get(column) !== '#ff5a4e') marks.set(column, colour);
    }
    for (const [column, colour] of marks) {
      g.fillStyle = colour;
      g.fillRect(column, 4, 1, height - 20);
    }
    // The cycle shown.
    const at = Math.round(x(cycle));
    g.fillStyle = '#ffffff';
    g.fillRect(at - 1, 0, 2, height - 12);
    g.fillStyle = '#9fb0bf';
    g.textAlign = 'left';
    g.fillText(String(first), Strip.margin, height);
    g.textAlign = 'right';
    g.fillText(String(now), width - Strip.margin, height);
    g.textAlign = 'center';
    g.fillStyle = '#ffffff';
    const label = state.past ? `cycle ${cycle}` : `cycle ${cycle} (latest)`;
    const half = g.measureText(label).width / 2 + 4;
    g.fillText(label, Math.max(half + 40, Math.min(width - half - 40, at)), height);
  }
}
