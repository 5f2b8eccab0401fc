// Time travel on the live page: ← shows the panel one cycle back, → steps on through the
// cycles as they ran, the timeline under the panel and the events go to any cycle, Now returns
// to the latest. The server rebuilds each past cycle and says with every message which one it
// shows (`travel`). While the page shows the past, the events of later cycles are hidden and
// the plot takes no samples (it has them already); when the run goes on from a past cycle (a
// "fork" event), the events and samples of the dropped cycles go.

export class Travel {
  // `call(path, body)` sends a request; `back` and `now` are their buttons, `banner` says
  // which cycle is shown; `list` is the timeline's list and `timeline` the events in it;
  // `silence()` stops the sounds the page plays; `changed()` is told when the cycle shown or
  // the cycles that can be shown change.
  constructor({ call, back, now, banner, list, timeline, plot, silence, changed }) {
    Object.assign(this, { call, banner, list, timeline, plot, silence, changed });
    this.state = null;
    this.target = null;    // the cycle asked for and not yet shown
    this.sending = false;  // one request at a time: a held key or a drag asks for the latest only
    back.addEventListener('click', () => this.by(-1));
    now.addEventListener('click', () => this.goTo(Infinity));
  }

  get past() { return Boolean(this.state?.past); }

  // The cycle the next relative step counts from: the one asked for last, else the one shown.
  get aimed() { return this.target ?? this.state?.cycle ?? 0; }

  // A step of `cycles` stops at the first cycle that can be shown; one more step back from
  // there is asked for all the same, and the server says why it cannot go further.
  by(cycles) {
    const from = this.aimed;
    const first = this.state?.why_not ? 0 : this.state?.first ?? 0;
    this.goTo(cycles < 0 && from > first ? Math.max(first, from + cycles) : from + cycles);
  }

  // Asks for `cycle` (a later one than the latest is the latest). A request under way is not
  // queued behind: when it is answered, the latest cycle asked for meanwhile is sent, so
  // holding ← or dragging the timeline costs the server one rebuild at a time, never a backlog.
  goTo(cycle) {
    if (!this.state) return;
    this.target = Math.max(0, Math.min(this.state.now, Math.round(cycle)));
    if (!this.sending) this.send();
  }

  async send() {
    this.sending = true;
    try {
      while (this.target !== null && this.target !== this.state.cycle) {
        const cycle = this.target;
        const answer = await this.call('/api/control', { what: 'to', cycle });
        // The stream brings the cycle shown; a refusal (nothing to go back to) ends the asking.
        if (answer?.refused) { this.target = null; break; }
        if (this.target === cycle) await this.reached(cycle);
        if (this.target === cycle) this.target = null;  // shown, or the server went elsewhere
      }
    } finally {
      this.sending = false;
      if (this.target === this.state?.cycle) this.target = null;
    }
  }

  // Resolves when the stream says `cycle` is shown, or after a while (the run went on).
  reached(cycle) {
    if (this.state?.cycle === cycle) return Promise.resolve();
    return new Promise((done) => {
      const timer = setTimeout(() => { this.waiting = null; done(); }, 2000);
      this.waiting = { cycle, done: () => { clearTimeout(timer); this.waiting = null; done(); } };
    });
  }

  // The server's word on which cycle the panel shows (from a message or the description).
  update(state) {
    if (!state) return;
    const was = this.state;
    this.state = state;
    if (this.waiting && (state.cycle === this.waiting.cycle || this.target !== this.waiting.cycle)) this.waiting.done();
    if (state.past && !was?.past) this.silence();
    this.banner.hidden = !state.past;
    if (state.past) {
      this.banner.querySelector('.where').textContent = `Showing cycle ${state.cycle} of ${state.now}, as it was.`;
    }
    if (was?.past !== state.past || was?.cycle !== state.cycle) for (const item of this.list.children) this.mark(item);
    if (was?.cycle !== state.cycle || was?.now !== state.now || was?.first !== state.first || was?.why_not !== state.why_not)
      this.changed?.();
  }

  // An event of a cycle after the one shown is hidden while the past is shown.
  mark(item) {
    item.classList.toggle('future', this.past && Number(item.dataset.cycle) >= this.state.cycle);
  }

  // The run went on from the fork's cycle: what the page kept of later cycles is dropped.
  forked(fork) {
    const kept = this.timeline.filter((event) => event.cycle < fork.cycle);
    this.timeline.splice(0, this.timeline.length, ...kept);
    for (const item of [...this.list.children]) if (Number(item.dataset.cycle) >= fork.cycle) item.remove();
    // A sample's cycle is the last one run: the one before the open cycle it was sent with.
    this.plot.samples = this.plot.samples.filter((sample) => sample.cycle < fork.cycle);
    this.plot.draw();
    this.changed?.();
  }
}
