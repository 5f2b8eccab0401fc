// Time travel on the live page: ← shows the panel one cycle back, → steps on through the
// cycles as they ran, Now returns to the latest. The server rebuilds each past cycle and says
// with every message which one it shows (`travel`). While the page shows the past, the
// events of later cycles are hidden and the plot takes no samples (it has them already);
// when the run goes on from a past cycle (a "fork" event), the events and samples of the
// dropped cycles go.

export class Travel {
  // `call(path, body)` sends a request; `back` and `now` are their buttons, `banner` says
  // which cycle is shown; `list` is the timeline's list and `timeline` the events in it;
  // `silence()` stops the sounds the page plays.
  constructor({ call, back, now, banner, list, timeline, plot, silence }) {
    Object.assign(this, { banner, list, timeline, plot, silence });
    this.state = null;
    back.addEventListener('click', () => call('/api/control', { what: 'back' }));
    now.addEventListener('click', () => call('/api/control', { what: 'now' }));
  }

  get past() { return Boolean(this.state?.past); }

  // The server's word on which cycle the panel shows (from a message or the description).
  update(state) {
    if (!state) return;
    const was = this.state;
    this.state = state;
    if (state.past && !was?.past) this.silence();
    this.banner.hidden = !state.past;
    if (state.past) {
      this.banner.querySelector('.where').textContent = `Showing cycle ${state.cycle} of ${state.now}, as it was.`;
    }
    if (was?.past !== state.past || was?.cycle !== state.cycle) for (const item of this.list.children) this.mark(item);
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
  }
}
