// The live panel page: draws the tiles the server streams (the changed rectangles of the
// gauges whose pixels changed, all tiles of one cycle at once), sends clicks and edits, shows
// the timeline and the plot, and plays the panel's sounds once the person allows it. Its parts
// with state of their own are modules beside it (tiles, plot, time travel, failed pictures);
// what is left here is the page's wiring of one panel description, which every pane reads.

import { Plot, format } from '/assets/plot.js';
import { Travel } from '/assets/travel.js';
import { closePictures, showPictures } from '/assets/pictures.js';
import { TilePictures, inflate } from '/assets/tiles.js';

const $ = (id) => document.getElementById(id);
const panelCanvas = $('panel');
const overlayCanvas = $('overlay-canvas');
const tilePictures = new TilePictures(panelCanvas.getContext('2d'));

// What tests and the status line read: frames drawn, when the last was drawn (ms), tiles
// drawn, the panel's latest cycle, and the cycle of the picture shown.
const stats = { frames: 0, drawnAt: 0, fps: 0, tiles: 0, cycle: 0, shownCycle: 0 };
const timeline = [];
const soundLog = [];
window.panelStats = stats;
window.panelTimeline = timeline;
window.panelSounds = soundLog;
// Resolves once every frame received so far is drawn.
window.panelIdle = () => drawing;

let layout = null;       // the server's description of the panel
let facts = {};          // what each gauge is, what its areas do, how it reads each variable
let viewOnly = false;    // the server lets this page look but change nothing
let soundAllowed = false;
const sounds = new Map(); // name -> Audio

async function call(path, body) {
  if (viewOnly) return {};
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) showError(answer.error || `${path}: ${response.status}`);
  else showError('');
  return answer;
}

function showError(text) {
  $('error').textContent = text;
  $('error').hidden = !text;
}

// ---- The panel ----

async function describe() {
  layout = await (await fetch('/api/panel')).json();
  travel.update(layout.travel);
  for (const canvas of [panelCanvas, overlayCanvas]) {
    if (canvas.width !== layout.width) canvas.width = layout.width;
    if (canvas.height !== layout.height) canvas.height = layout.height;
  }
  // The panel's own picture under the gauges: it shows where their tiles are see-through.
  panelCanvas.style.backgroundImage = layout.background ? 'url(/api/background.png)' : '';
  const choice = $('gauge-choice');
  const chosen = choice.value;
  // Placements go by id: a gauge placed twice is two choices.
  const label = (g) => (g.id === g.name ? g.id : `${g.id} (${g.name})`) + (g.installed ? '' : ' (killed)');
  choice.replaceChildren(...layout.gauges.map((g) => new Option(label(g), g.id)));
  if (chosen) choice.value = chosen;
  buildVariables();
  buildElementChoice();
  showControls(layout);
  fitPanel();
  drawOverlay();
}

// Frames are drawn in arrival order, each whole: its tiles are decoded first, then drawn
// together in one animation frame, so no cycle shows half old and half new.
let drawing = Promise.resolve();
function showFrame(message) {
  if (!message.tiles.length) return;
  const decoded = Promise.all(message.tiles.map(async (tile) => ({
    tile, change: tile.pixels ? await inflate(tile.pixels) : null,
  })));
  drawing = drawing.then(() => decoded).then((tiles) => new Promise((done) => requestAnimationFrame(() => {
    for (const { tile, change } of tiles) tilePictures.take(tile, change);
    stats.frames += 1;
    stats.drawnAt = performance.now();
    stats.tiles += tiles.length;
    stats.shownCycle = message.cycle;
    done();
  }))).catch((error) => showError(String(error)));
}

// The innermost mouse area under a panel point: the smallest one containing it.
function areaAt(x, y) {
  let best = null;
  for (const area of layout?.areas ?? []) {
    if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height) continue;
    if (!best || area.width * area.height < best.width * best.height) best = area;
  }
  return best;
}

function panelPoint(event) {
  const box = panelCanvas.getBoundingClientRect();
  return {
    x: Math.floor((event.clientX - box.left) * panelCanvas.width / box.width),
    y: Math.floor((event.clientY - box.top) * panelCanvas.height / box.height),
  };
}

// The elements under a panel point, named as scenarios name them, with what each shows.
function elementsAt(x, y) {
  return (layout?.elements ?? []).filter((e) => x >= e.x && y >= e.y && x < e.x + e.width && y < e.y + e.height)
    .map((e) => `${e.gauge}.${e.element}${e.shows ? `: ${e.shows}` : ''}`);
}

// What a mouse area does, from the gauge's facts ("" when they do not say).
export function areaDoes(area) {
  return facts[area.gauge]?.clicks?.[area.number - 1] ?? '';
}

// Over a mouse area the pointer takes its shape and a tip says what a click there does.
function showAreaTip(event) {
  const { x, y } = panelPoint(event);
  const area = areaAt(x, y);
  panelCanvas.style.cursor = viewOnly ? 'default' : area?.cursor ?? 'default';
  panelCanvas.title = elementsAt(x, y).join('\n');
  const tip = $('area-tip');
  tip.hidden = !area;
  if (!area) return;
  tip.textContent = `${area.gauge} area ${area.number}: ${areaDoes(area) || 'no description'}`;
  const box = panelCanvas.getBoundingClientRect();
  tip.style.left = `${event.clientX - box.left + 14}px`;
  tip.style.top = `${event.clientY - box.top + 14}px`;
}
panelCanvas.addEventListener('pointermove', showAreaTip);
panelCanvas.addEventListener('pointerdown', showAreaTip);  // a touch has no hover: the tip shows on the tap
panelCanvas.addEventListener('pointerleave', () => { $('area-tip').hidden = true; });
panelCanvas.addEventListener('click', (event) => call('/api/click', panelPoint(event)));

// ---- Zoom ----

// "fit": the panel fills the width of its column and the height left under the header;
// 1 and 2: whole screen pixels per panel pixel, crisp, scrolled when larger than the window.
let zoom = 'fit';
function fitPanel() {
  if (!layout) return;
  const scroller = $('panel-scroller');
  let scale = Number(zoom);
  if (zoom === 'fit') {
    const top = scroller.getBoundingClientRect().top + window.scrollY;
    const room = Math.max(160, window.innerHeight - Math.min(top, 120) - 12);
    scale = Math.min(scroller.clientWidth / layout.width, room / layout.height);
  }
  for (const canvas of [panelCanvas, overlayCanvas]) {
    canvas.style.width = `${Math.floor(layout.width * scale)}px`;
    canvas.style.height = `${Math.floor(layout.height * scale)}px`;
  }
  $('panel-stack').classList.toggle('crisp', zoom !== 'fit');
  scroller.style.maxHeight = zoom === 'fit' ? '' : `${window.innerHeight - 60}px`;
  for (const button of document.querySelectorAll('.zoom')) button.classList.toggle('on', button.dataset.zoom === zoom);
}
function setZoom(value) {
  zoom = value;
  fitPanel();
}
for (const button of document.querySelectorAll('.zoom')) button.addEventListener('click', () => setZoom(button.dataset.zoom));
new ResizeObserver(() => { if (zoom === 'fit') fitPanel(); }).observe($('panel-scroller'));
window.addEventListener('resize', fitPanel);

// ---- Panes ----

function togglePane(id, shown = $(id).hidden) {
  $(id).hidden = !shown;
  document.querySelector(`.pane-toggle[data-pane="${id}"]`).classList.toggle('on', shown);
  if (id === 'plot-pane' && shown) plot.draw();
  fitPanel();
}
for (const button of document.querySelectorAll('.pane-toggle')) button.addEventListener('click', () => togglePane(button.dataset.pane));
// A narrow window starts with the plot folded: the panel and its variables come first.
if (window.innerWidth < 700) togglePane('plot-pane', false);

// The overlay is the server's picture of every mouse area and element box, the same as
// `panelbench shot --areas` draws; it is fetched again whenever the panel's layout changes.
async function drawOverlay() {
  const overlay = overlayCanvas.getContext('2d');
  if (!$('overlay').checked || !layout) {
    overlay.clearRect(0, 0, overlayCanvas.width, overlayCanvas.height);
    return;
  }
  const picture = await createImageBitmap(await (await fetch('/api/overlay.png')).blob());
  overlay.clearRect(0, 0, overlayCanvas.width, overlayCanvas.height);
  if ($('overlay').checked) overlay.drawImage(picture, 0, 0);
  picture.close();
}
$('overlay').addEventListener('change', () => {
  $('legend').hidden = !$('overlay').checked;
  drawOverlay();
});

// ---- Variables ----

function numberCell(value, onChange, range) {
  const cell = document.createElement('td');
  cell.className = 'value';
  cell.dataset.value = format(value);
  const input = document.createElement('input');
  input.type = 'number';
  input.step = 'any';
  input.value = value;
  // Only what the person typed is sent, once; a change the browser reports again later
  // (leaving the field) would send a value the panel has since overwritten.
  input.addEventListener('input', () => { input.dataset.edited = 'yes'; });
  input.addEventListener('change', () => {
    if (!input.dataset.edited) return;
    delete input.dataset.edited;
    onChange(Number(input.value));
  });
  cell.append(input);
  if (range) {
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.min = range.min;
    slider.max = range.max;
    slider.step = (range.max - range.min) / 1000;
    slider.value = value;
    slider.addEventListener('input', () => { input.value = slider.value; onChange(Number(slider.value)); });
    input.addEventListener('change', () => { slider.value = input.value; });
    cell.append(slider);
  }
  return cell;
}

function textCell(text, className) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (className) cell.className = className;
  return cell;
}

// The gauges that read a variable, from their facts.
function readers(token) {
  return Object.entries(facts).filter(([gauge, f]) => token in f.tokens && layout.gauges.some((g) => g.name === gauge))
    .map(([gauge]) => gauge);
}

// A variable's name as people read it: its name, else its token.
function variableName(token) {
  return layout?.variables.find((v) => v.token === token)?.name || token;
}

function plotCell(key) {
  const cell = document.createElement('td');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.dataset.plot = key;
  box.setAttribute('aria-label', 'plot');
  box.checked = plot.has(key);
  box.addEventListener('change', () => plot.toggle(key, box.checked));
  cell.append(box);
  return cell;
}

// Rows are built again only when the set of variables changed, so an edit in progress is
// not lost to a rebuild.
let builtFor = '';
function buildVariables() {
  const key = JSON.stringify([layout.variables.map((v) => v.token), layout.named.map((n) => n.name), layout.shared.name]);
  if (key === builtFor) return;
  builtFor = key;
  const rows = layout.variables.map((v) => {
    const row = document.createElement('tr');
    const gauges = readers(v.token);
    row.dataset.token = v.token;
    row.title = [v.meaning, ...gauges.map((g) => `${g}: ${facts[g].tokens[v.token]}`)].filter(Boolean).join('\n');
    const name = textCell(v.name || 'unnamed', 'name');
    const read = document.createElement('small');
    // A token the bench has no name for is one a gauge was seen reading; scenarios set
    // variables by name or known token, so it is shown but marked.
    read.textContent = v.name ? gauges.join(', ') : `read by ${gauges.join(', ') || 'a gauge'}; not a scenario variable`;
    name.append(read);
    row.dataset.search = [v.name, v.token, v.unit, v.meaning, ...gauges].join(' ').toLowerCase();
    row.append(name, textCell(v.token, 'token'), textCell(v.unit, 'unit'),
      numberCell(v.value, (value) => call('/api/variable', { token: v.token, value }), v), plotCell(`var:${v.token}`));
    return row;
  });
  $('variables').tBodies[0].replaceChildren(...rows);
  $('named').tBodies[0].replaceChildren(...layout.named.map((n) => {
    const row = document.createElement('tr');
    row.dataset.name = n.name;
    row.dataset.search = `${n.name} ${n.type} named`.toLowerCase();
    row.append(textCell(n.name), textCell(n.type, 'unit'),
      numberCell(n.value, (value) => call('/api/named', { name: n.name, value })), plotCell(`named:${n.name}`));
    return row;
  }));
  $('shared').closest('table').previousElementSibling.hidden = !layout.shared.name;
  filterVariables();
  if (!layout.shared.name) return $('shared').tBodies[0].replaceChildren();
  const shared = document.createElement('tr');
  shared.dataset.name = layout.shared.name;
  shared.dataset.search = `${layout.shared.name} shared`.toLowerCase();
  shared.append(textCell(layout.shared.name), numberCell(layout.shared.value ?? 0,
    (value) => call('/api/shared', { name: layout.shared.name, value: Math.trunc(value) })), plotCell(`shared:${layout.shared.name}`));
  $('shared').tBodies[0].replaceChildren(shared);
}

// Rows whose name, token, unit, meaning or reading gauge hold every word typed.
function filterVariables() {
  const words = $('filter').value.toLowerCase().split(/\s+/).filter(Boolean);
  for (const row of document.querySelectorAll('.variables tbody tr'))
    row.classList.toggle('filtered', !words.every((word) => row.dataset.search?.includes(word)));
}
$('filter').addEventListener('input', filterVariables);

// New values show unless the person is editing that field.
function showValues(values) {
  const update = (row, value) => {
    if (!row || value === undefined || value === null) return;
    const cell = row.querySelector('td.value');
    if (cell) cell.dataset.value = format(value);
    for (const input of row.querySelectorAll('input'))
      if (document.activeElement !== input && !input.dataset.edited) input.value = value;
  };
  for (const [token, value] of Object.entries(values.tokens)) update(document.querySelector(`#variables tr[data-token="${token}"]`), value);
  for (const [name, value] of Object.entries(values.named)) update(document.querySelector(`#named tr[data-name="${name}"]`), value);
  update($('shared').tBodies[0].rows[0], values.shared);
  showControls(values);
}

// The variable, named and element values as they stand: the server sends those that changed
// since its last message, or all of them ("complete"), and the page keeps the rest. Each
// message makes a new object, as the plot keeps them by cycle.
let valuesKept = null;
function takeValues(sent) {
  const kept = sent.complete || !valuesKept ? {} : valuesKept;
  valuesKept = { ...sent };
  for (const group of ['tokens', 'named', 'elements']) valuesKept[group] = { ...kept[group], ...sent[group] };
  return valuesKept;
}

// ---- Timeline and sound ----

function variableLabel(token) {
  const name = variableName(token);
  return name === token ? token : `${name} (${token})`;
}
function unitOf(token) {
  const unit = layout?.variables.find((v) => v.token === token)?.unit;
  return unit && unit !== 'raw' ? ` ${unit}` : '';
}

function describeEvent(event) {
  switch (event.type) {
    case 'key_event': return `key event ${event.id} = ${event.value}${event.meaning ? ` (${event.meaning})` : ''}`;
    case 'click': return `click ${event.gauge} (${event.x}, ${event.y})`;
    case 'set': return `set ${variableLabel(event.token)} = ${event.value}${unitOf(event.token)}`;
    case 'named_write': return `named ${event.name} = ${event.value}`;
    case 'named': return `${event.name} is now ${event.value}`;
    case 'ramp': return `ramp ${event.token} from ${event.from} to ${event.to} in ${event.cycles} cycles`;
    case 'shared_write': return `shared ${event.name} = ${event.value}`;
    case 'element': return event.meaning !== undefined
      ? `${event.gauge}.${event.element}: ${event.meaning}${event.visible ? '' : ' (hidden)'}`
      : `${event.gauge}.${event.element} ${event.visible ? 'on' : 'off'}${'picture' in event ? ` picture ${event.picture}` : ''}`;
    case 'sound_start': return `sound ${event.sound} started`;
    case 'sound_stop': return `sound ${event.sound} stopped`;
    case 'message': return `message: ${event.text}`;
    case 'kill': return `${event.gauge} killed`;
    case 'reload': return `${event.gauge} reloaded${event.rebuilt ? ' (its file changed)' : ''}`;
    case 'reload_failed': return `${event.gauge} kept running: the new file did not load: ${event.error}`;
    case 'play': return `playing ${event.scenario} (${event.cycles} cycles) ${event.fresh ? 'on a fresh panel' : 'from the current state'}`;
    case 'expect': return `${event.passed ? 'passed' : 'FAILED'} ${event.text}`;
    case 'play_done': return `${event.scenario} done: ${event.passed} passed, ${event.failed} failed`;
    case 'record': return !event.recording ? 'recording stopped at the cycle shown'
      : event.warm_up ? `recording started; it includes its warm-up, the ${event.warm_up} cycles since the panel was fresh, replayed quietly before its first cycle`
      : 'recording started on a fresh panel';
    case 'checkpoint': return `checkpoint: the recording expects the panel's picture ${event.matches}`;
    case 'stopped': return `the panel stopped: ${event.why}`;
    case 'fork': return `went on from here; the ${event.dropped} later cycles were dropped`;
    default: return JSON.stringify(event);
  }
}

function addEvents(events) {
  const list = $('timeline');
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  for (const event of events) {
    if (event.type === 'fork') travel.forked(event);
    timeline.push(event);
    const item = document.createElement('li');
    item.className = event.type + (event.type === 'expect' ? (event.passed ? ' passed' : ' failed') : '');
    item.dataset.cycle = event.cycle;
    travel.mark(item);
    const cycle = document.createElement('span');
    cycle.className = 'cycle';
    cycle.textContent = event.cycle;
    item.append(cycle, describeEvent(event));
    list.append(item);
    if (event.type === 'sound_start' || event.type === 'sound_stop') playSound(event);
    if (event.type === 'reload_failed') showError(describeEvent(event));
    if (event.type === 'expect' && 'pictures' in event) showPictures(event);
    if (event.type === 'stopped') showStopped(describeEvent(event));
  }
  while (list.children.length > 500) list.firstChild.remove();
  if (atBottom) list.scrollTop = list.scrollHeight;
}

function playSound(event) {
  const started = event.type === 'sound_start';
  soundLog.push({ sound: event.sound, started, played: soundAllowed });
  if (!soundAllowed) return;
  let audio = sounds.get(event.sound);
  if (!audio) {
    audio = new Audio(`/sound/${encodeURIComponent(event.sound)}.wav`);
    sounds.set(event.sound, audio);
  }
  if (started) {
    audio.currentTime = 0;
    audio.play().catch(() => {});
  } else {
    audio.pause();
  }
}

$('allow-sound').addEventListener('click', () => {
  soundAllowed = !soundAllowed;
  $('allow-sound').classList.toggle('on', soundAllowed);
  $('allow-sound').textContent = soundAllowed ? 'Sound on' : 'Allow sound';
  if (!soundAllowed) for (const audio of sounds.values()) audio.pause();
});

// ---- Plot ----

function seriesLabel(key) {
  const [kind, name, channel] = key.split(':');
  if (kind === 'var') return variableLabel(name);
  if (kind === 'element') {
    const count = elementChannels.get(name) ?? 1;
    return count > 1 ? `${name} channel ${channel}` : name;
  }
  return name;
}

const plot = new Plot($('plot'), $('plot-legend'), $('plot-readout'), seriesLabel,
  () => timeline.map((event) => ({ cycle: event.cycle, text: describeEvent(event) })));
window.panelPlot = plot;
const travel = new Travel({
  call, back: $('back'), now: $('now'), banner: $('travel'), list: $('timeline'), timeline, plot,
  silence: () => { for (const audio of sounds.values()) audio.pause(); },
});
// A series stopped from the plot's legend unticks its row too.
plot.onChange = (key, on) => {
  const box = document.querySelector(`input[data-plot="${CSS.escape(key)}"]`);
  if (box) box.checked = on;
};
$('plot-cycles').addEventListener('change', () => plot.setSpan(Number($('plot-cycles').value)));
$('plot-clear').addEventListener('click', () => plot.clear());
$('plot-element').addEventListener('click', () => { if ($('element-choice').value) plot.toggle($('element-choice').value, true); });
$('plot-csv').addEventListener('click', () => {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([plot.csv()], { type: 'text/csv' }));
  link.download = 'plot.csv';
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
});

// The element values the server sends, by "gauge.element", with their channel counts.
const elementChannels = new Map();
let elementsBuiltFor = '';
function buildElementChoice(elements) {
  if (elements) for (const [name, values] of Object.entries(elements)) elementChannels.set(name, values.length);
  const key = [...elementChannels.keys()].join();
  if (key === elementsBuiltFor) return;
  elementsBuiltFor = key;
  const options = [];
  for (const [name, count] of elementChannels)
    for (let channel = 0; channel < count; channel += 1)
      options.push(new Option(count > 1 ? `${name} channel ${channel}` : name, `element:${name}:${channel}`));
  const chosen = $('element-choice').value;
  $('element-choice').replaceChildren(...options);
  if (chosen) $('element-choice').value = chosen;
}

// ---- Controls ----

let recording = false;
function showControls(state) {
  // A stopped recording is kept until it is saved, discarded or replaced by the next one.
  if ('recorded' in state) {
    $('save-recording').hidden = !state.recorded;
    $('discard-recording').hidden = !state.recorded || state.recording;
  }
  if ('paused' in state) {
    $('pause').textContent = state.paused ? 'Resume' : 'Pause';
    $('pause').classList.toggle('on', state.paused);
  }
  if ('speed' in state) for (const button of document.querySelectorAll('.speed'))
    button.classList.toggle('on', button.dataset.speed === `${state.speed}x`);
  if ('recording' in state) {
    recording = state.recording;
    $('record').textContent = recording ? 'Stop recording' : 'Record';
    $('record').classList.toggle('on', recording);
    $('checkpoint').hidden = !recording;
  }
}

$('pause').addEventListener('click', () => call('/api/control', { what: $('pause').textContent === 'Pause' ? 'pause' : 'resume' }));
$('step').addEventListener('click', () => call('/api/control', { what: 'step' }));
for (const button of document.querySelectorAll('.speed'))
  button.addEventListener('click', () => call('/api/control', { what: button.dataset.speed }));
$('kill').addEventListener('click', () => call('/api/kill', { gauge: $('gauge-choice').value }));
$('reload').addEventListener('click', () => call('/api/reload', { gauge: $('gauge-choice').value }));
$('record').addEventListener('click', () => call('/api/record', recording ? { what: 'stop' }
  : { what: 'start', checkpoints: Math.max(0, Math.floor(Number($('checkpoint-every').value) || 0)) }));
$('discard-recording').addEventListener('click', () => call('/api/record', { what: 'discard' }));
$('checkpoint').addEventListener('click', () => call('/api/record', { what: 'checkpoint' }));
$('scenario-file').addEventListener('change', async () => {
  const file = $('scenario-file').files[0];
  if (file) await call('/api/play', { text: await file.text(), file: file.name, continue: $('continue').checked });
  $('scenario-file').value = '';
});

// ---- Keys ----

function toggleHelp(shown = $('help').hidden) { $('help').hidden = !shown; }
$('help-button').addEventListener('click', () => toggleHelp());

const keys = {
  ' ': () => $('pause').click(),
  ArrowRight: () => $('step').click(),
  ArrowLeft: () => $('back').click(),
  r: () => $('record').click(),
  c: () => { if (recording) $('checkpoint').click(); },
  o: () => $('overlay').click(),
  '/': () => $('filter').focus(),
  f: () => setZoom('fit'),
  1: () => setZoom('1'),
  2: () => setZoom('2'),
  v: () => togglePane('variables-pane'),
  e: () => togglePane('events-pane'),
  p: () => togglePane('plot-pane'),
  '?': () => toggleHelp(),
  Escape: () => { toggleHelp(false); closePictures(); },
};
document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const typing = event.target.closest?.('input:not([type=checkbox]), select, textarea');
  if (typing) {
    if (event.key === 'Escape') event.target.blur();
    return;
  }
  const action = keys[event.key.length === 1 ? event.key.toLowerCase() : event.key];
  if (!action) return;
  // A focused button or box would also take Space or Enter as its own click.
  if (event.target.closest?.('button, input, a')) event.target.blur();
  event.preventDefault();  // Space would scroll, / would open the browser's find
  action();
});

// ---- The stream ----

// Why the panel stopped (its source went away), once the server has said so; it stays.
let stopped = '';
function showStopped(text) {
  stopped = text;
  $('status').textContent = text;
  showError(text);
}

let framesAtLastSecond = 0;
setInterval(() => {
  stats.fps = stats.frames - framesAtLastSecond;
  framesAtLastSecond = stats.frames;
  if (stopped) return;
  const feed = layout?.feed ? ` · flown by ${layout.feed}` : '';
  $('status').textContent = `cycle ${stats.cycle} · ${stats.fps} frames/s${feed}`;
}, 1000);

[facts, { view_only: viewOnly }] = await Promise.all(['/api/facts', '/api/access'].map((path) => fetch(path).then((r) => r.json())));
document.body.classList.toggle('view-only', viewOnly);
$('view-only').hidden = !viewOnly;
await describe();
const stream = new EventSource('/api/stream');
stream.onmessage = (event) => {
  const message = JSON.parse(event.data);
  stats.cycle = message.cycle;
  travel.update(message.travel);
  showFrame(message);
  addEvents(message.events);
  if (message.layout_changed) describe();
  if (message.values) {
    const values = takeValues(message.values);
    showValues(values);
    buildElementChoice(values.elements);
    if (!travel.past) plot.add(values);  // its cycle: the last one run; a past one it has
  }
};
stream.onerror = () => { $('status').textContent = stopped || 'server gone'; };
