// The live panel page: draws the tiles the server streams (the changed rectangles of the
// gauges whose pixels changed, all tiles of one cycle at once), sends clicks and edits, shows
// the timeline and the plot, and plays the panel's sounds once the person allows it. Its parts
// with state of their own are modules beside it (tiles, plot, time travel, the timeline strip,
// failed pictures); what is left here is the page's wiring of one panel description (areas,
// elements, variables, facts), which the tips, the variables pane, the events and the plot all
// read and which changes with each reload: one file, so that one description feeds them all.

import { Plot, format } from '/assets/plot.js';
import { Travel } from '/assets/travel.js';
import { Strip } from '/assets/strip.js';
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
let sharedValue;         // the shared word's value as last heard
const sounds = new Map(); // name -> Audio

// Sends a change; a refusal is shown and answered as {refused: true, error}.
async function call(path, body) {
  if (viewOnly) return { refused: true };
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  }).catch((error) => ({ ok: false, status: 0, json: async () => ({ error: `${path}: ${error.message}` }) }));
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    showError(answer.error || `${path}: ${response.status}`);
    return { ...answer, refused: true };
  }
  showError('');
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
  if (layout.shared.name) sharedValue = layout.shared.value ?? sharedValue;
  buildVariables();
  buildElementChoice();
  buildPresets();
  showControls(layout);
  fitPanel();
  drawOverlay();
}

// Frames are drawn in arrival order, each whole: its tiles are decoded first, then drawn
// together in one animation frame, so no cycle shows half old and half new.
let drawing = Promise.resolve();
function showFrame(message) {
  // No tile changed: the picture shown is this cycle's already (after a jump, too).
  if (!message.tiles.length) {
    drawing = drawing.then(() => { stats.shownCycle = message.cycle; });
    return;
  }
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

// What must hold outside the gauge for a click on the area to act, each with whether it holds
// now: [{text: "needs LIMITSELMAP = 1; it is 0", holds: false}, ...].
const tests = {
  equals: ['=', (a, b) => a === b], not: ['≠', (a, b) => a !== b], above: ['>', (a, b) => a > b], below: ['<', (a, b) => a < b],
};
function areaNeeds(area) {
  return (facts[area.gauge]?.needs?.[area.number - 1] ?? []).map((need) => {
    const [sign, test] = tests[need.test] ?? tests.equals;
    const name = need.shared ?? variableName(need.token);
    const value = need.shared ? sharedValue : valuesKept?.tokens?.[need.token];
    const holds = typeof value === 'number' && test(value, need.value);
    return { holds, text: `needs ${name} ${sign} ${format(need.value)}; it is ${format(value)}` };
  });
}

// The tip of a point of the panel: what a click on its area does and what that needs; with
// `elements`, the elements under it too (a touch has no hover to show the canvas's title).
function fillTip(x, y, elements) {
  const tip = $('area-tip');
  const area = areaAt(x, y);
  const lines = [];
  if (area) lines.push(`${area.gauge} area ${area.number}: ${areaDoes(area) || 'no description'}`);
  const needs = area ? areaNeeds(area) : [];
  const under = elements ? elementsAt(x, y) : [];
  if (under.length) lines.push(...under);
  tip.replaceChildren(lines.join('\n'));
  for (const need of needs) {
    const line = document.createElement('div');
    line.className = need.holds ? 'met' : 'unmet';
    line.textContent = need.holds ? need.text.replace('; it is', ': it is') : need.text;
    tip.append(line);
  }
  tip.hidden = !lines.length;
  return area;
}

// The tip is placed beside the point and kept inside the panel's box (flipped to the left of
// or above the point where it would leave it).
function placeTip(clientX, clientY) {
  const tip = $('area-tip');
  if (tip.hidden) return;
  const box = panelCanvas.getBoundingClientRect();
  const x = clientX - box.left, y = clientY - box.top;
  const width = tip.offsetWidth, height = tip.offsetHeight;
  let left = x + 14, top = y + 14;
  if (left + width > box.width) left = x - 14 - width;
  if (top + height > box.height) top = y - 14 - height;
  tip.style.left = `${Math.max(0, Math.min(left, box.width - width))}px`;
  tip.style.top = `${Math.max(0, Math.min(top, box.height - height))}px`;
}

// Over a mouse area the pointer takes its shape and a tip says what a click there does.
let pinned = false;  // a long-pressed tip stays until the next tap
function showAreaTip(event) {
  if (pinned || event.pointerType === 'touch') return;
  const { x, y } = panelPoint(event);
  const area = fillTip(x, y, false);
  panelCanvas.style.cursor = viewOnly ? 'default' : area?.cursor ?? 'default';
  panelCanvas.title = elementsAt(x, y).join('\n');
  placeTip(event.clientX, event.clientY);
}
panelCanvas.addEventListener('pointermove', showAreaTip);
panelCanvas.addEventListener('pointerleave', () => { if (!pinned) $('area-tip').hidden = true; });

// A touch held still for half a second shows the tip of that point, with the elements there,
// and keeps it until the next tap anywhere (which does nothing else); the held touch clicks
// nothing.
let press = null;
const longPress = 500;
panelCanvas.addEventListener('contextmenu', (event) => { if (press || pinned) event.preventDefault(); });
// The tap that dismisses a tip, and the lifting of a long press, click nothing: the click
// the browser may make of either comes within a moment.
let quietUntil = 0;
document.addEventListener('pointerdown', (event) => {
  if (!pinned) return;
  pinned = false;
  $('area-tip').hidden = true;
  quietUntil = performance.now() + 1000;
  event.preventDefault();
  event.stopPropagation();
}, true);
panelCanvas.addEventListener('pointerdown', (event) => {
  if (event.pointerType !== 'touch') return;
  const at = { clientX: event.clientX, clientY: event.clientY };
  press = { ...at, held: false, timer: setTimeout(() => {
    press.held = true;
    const { x, y } = panelPoint(at);
    fillTip(x, y, true);
    if ($('area-tip').hidden) {
      $('area-tip').textContent = 'nothing here: no mouse area or element';
      $('area-tip').hidden = false;
    }
    placeTip(at.clientX, at.clientY);
    pinned = true;
  }, longPress) };
});
panelCanvas.addEventListener('pointermove', (event) => {
  if (press && !press.held && Math.hypot(event.clientX - press.clientX, event.clientY - press.clientY) > 10) {
    clearTimeout(press.timer);
    press = null;
  }
});
for (const type of ['pointerup', 'pointercancel']) panelCanvas.addEventListener(type, () => {
  if (press && !press.held) clearTimeout(press.timer);
  else if (press?.held) quietUntil = performance.now() + 500;
  press = null;
});

// A click goes to the panel; when the facts say its area needs what does not hold, a line
// over the panel says why it did nothing.
panelCanvas.addEventListener('click', (event) => {
  if (performance.now() < quietUntil) return;
  const point = panelPoint(event);
  const area = areaAt(point.x, point.y);
  const unmet = area ? areaNeeds(area).filter((need) => !need.holds) : [];
  if (unmet.length && !viewOnly) notice(`${area.gauge} area ${area.number} did nothing: ${unmet.map((n) => n.text).join('; ')}`);
  call('/api/click', point);
});

let noticeTimer = null;
function notice(text) {
  $('notice').textContent = text;
  $('notice').hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { $('notice').hidden = true; }, 6000);
}

// ---- Zoom ----

// "fit": the panel fills the width of its column and the height left under the header;
// 1 and 2: whole screen pixels per panel pixel, crisp, scrolled when larger than the window.
let zoom = 'fit';
function fitPanel() {
  if (!layout) return;
  const scroller = $('panel-scroller');
  let scale = Number(zoom);
  if (zoom === 'fit') {
    // The timeline, the legend and (side by side, wide windows only) the plot and the events
    // keep their room under the panel: all of them show without scrolling.
    const top = scroller.getBoundingClientRect().top + window.scrollY;
    const stacked = window.matchMedia('(max-width: 1000px)').matches;
    const lowerShown = !stacked && (!$('plot-pane').hidden || !$('events-pane').hidden);
    const below = 46 + ($('legend').hidden ? 0 : $('legend').offsetHeight + 6) + (lowerShown ? 200 : 0);
    const room = Math.max(160, window.innerHeight - Math.min(top, 120) - below);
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
  strip.draw();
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
// The legend shows exactly while the overlay does.
function showOverlay() {
  $('legend').hidden = !$('overlay').checked;
  fitPanel();
  drawOverlay();
}
$('overlay').addEventListener('change', showOverlay);

// ---- Variables ----

// Why a typed value is refused ("" when it is taken): empty, not a number, too large to be
// a number, or not whole where a whole number of 32 bits is wanted. A refused value is
// never sent (an empty field would otherwise read as 0).
export function refusal(input, whole) {
  const text = input.value.trim();
  if (!text) return 'empty: type a number';
  const value = Number(text);
  if (Number.isNaN(value)) return `not a number: "${text}"`;
  if (!Number.isFinite(value)) return 'too large for a number';
  if (whole && (!Number.isInteger(value) || value < -2147483648 || value > 2147483647))
    return 'a whole number from -2147483648 to 2147483647';
  return '';
}

function numberCell(value, onChange, range, whole = false) {
  const cell = document.createElement('td');
  cell.className = 'value';
  cell.dataset.value = format(value);
  // A text field, so that what was typed reaches the page as typed: a number field hands on
  // "" for anything it cannot read, and the reason would be lost.
  const input = document.createElement('input');
  input.type = 'text';
  input.inputMode = whole ? 'numeric' : 'decimal';
  input.className = 'number';
  input.value = value;
  input.autocomplete = 'off';
  const why = document.createElement('span');
  why.className = 'refusal';
  why.setAttribute('role', 'alert');
  const refuse = (text) => {
    why.textContent = text ? `refused: ${text}` : '';
    input.classList.toggle('refused', Boolean(text));
    input.setCustomValidity(text);
  };
  // Only what the person typed is sent, once; a change the browser reports again later
  // (leaving the field) would send a value the panel has since overwritten.
  input.addEventListener('input', () => { input.dataset.edited = 'yes'; refuse(''); });
  const commit = () => {
    if (!input.dataset.edited) return;
    const refused = refusal(input, whole);
    refuse(refused);
    if (refused) return;  // kept as typed, marked, until corrected or left (Escape)
    delete input.dataset.edited;
    onChange(Number(input.value));
  };
  input.addEventListener('change', commit);
  // Enter commits too, also when the text is what it was.
  input.addEventListener('keydown', (event) => { if (event.key === 'Enter') commit(); });
  // Leaving a refused field gives it back the value the panel has.
  input.addEventListener('blur', () => {
    if (!input.classList.contains('refused')) return;
    refuse('');
    delete input.dataset.edited;
    input.value = cell.dataset.raw ?? value;
  });
  cell.append(input);
  if (range) {
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.min = range.min;
    slider.max = range.max;
    slider.step = range.step ?? (range.max - range.min) / 1000;
    slider.value = value;
    slider.title = `${format(range.min)} to ${format(range.max)} in steps of ${format(Number(slider.step))}`;
    slider.addEventListener('input', () => { input.value = slider.value; refuse(''); onChange(Number(slider.value)); });
    input.addEventListener('change', () => { if (!input.classList.contains('refused')) slider.value = input.value; });
    cell.append(slider);
  }
  cell.append(why);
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
      numberCell(n.value, (value) => call('/api/named', { name: n.name, value }), null, n.type === 'int32'), plotCell(`named:${n.name}`));
    return row;
  }));
  $('shared').closest('table').previousElementSibling.hidden = !layout.shared.name;
  filterVariables();
  if (!layout.shared.name) return $('shared').tBodies[0].replaceChildren();
  const shared = document.createElement('tr');
  shared.dataset.name = layout.shared.name;
  shared.dataset.search = `${layout.shared.name} shared`.toLowerCase();
  shared.append(textCell(layout.shared.name), numberCell(layout.shared.value ?? 0,
    (value) => call('/api/shared', { name: layout.shared.name, value }), null, true), plotCell(`shared:${layout.shared.name}`));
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
    if (cell) cell.dataset.value = format(value), cell.dataset.raw = value;
    for (const input of row.querySelectorAll('td.value input'))
      if (document.activeElement !== input && !input.dataset.edited) input.value = value;
  };
  if (typeof values.shared === 'number') sharedValue = values.shared;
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
    case 'refused': return `REFUSED ${event.text}; the scenario goes on`;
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

// Events of a played scenario are numbered by the scenario's cycles, as `panelbench run`
// numbers them in events.jsonl: from its "play" (its cycle 0) to its "play_done".
let playedFrom = null;
function scenarioCycle(event) {
  if (event.type === 'play') playedFrom = event.cycle;
  const cycle = playedFrom === null || event.cycle < playedFrom ? null : event.cycle - playedFrom;
  if (event.type === 'play_done' || event.type === 'fork') playedFrom = null;
  return cycle;
}

// `live`: the events happened while this page looked; those a new page is sent of the past
// are listed, and a failure among them opens its pictures only when clicked.
function addEvents(events, live) {
  const list = $('timeline');
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  for (const event of events) {
    if (event.type === 'fork') travel.forked(event);
    const numbered = scenarioCycle(event);
    if (numbered !== null) event.scenarioCycle = numbered;
    timeline.push(event);
    const item = document.createElement('li');
    item.className = event.type + (event.type === 'expect' ? (event.passed ? ' passed' : ' failed') : '');
    item.dataset.cycle = event.cycle;
    item.title = `panel cycle ${event.cycle}${numbered !== null ? `, the scenario's cycle ${numbered}` : ''}: click to show the panel just after it`;
    travel.mark(item);
    const cycle = document.createElement('span');
    cycle.className = numbered !== null ? 'cycle scenario' : 'cycle';
    cycle.textContent = numbered !== null ? `s${numbered}` : event.cycle;
    item.append(cycle, describeEvent(event));
    item.addEventListener('click', () => {
      // An event of cycle N happened while N ran: the panel just after it is cycle N + 1.
      if (!viewOnly) travel.goTo(event.cycle + 1);
      if (event.type === 'expect' && 'pictures' in event) showPictures(event);
    });
    list.append(item);
    if (event.type === 'sound_start' || event.type === 'sound_stop') playSound(event);
    if (!live) continue;
    if (event.type === 'reload_failed' || event.type === 'refused') showError(describeEvent(event));
    if (event.type === 'expect' && 'pictures' in event) showPictures(event);
    if (event.type === 'stopped') showStopped(describeEvent(event));
  }
  while (list.children.length > 500) list.firstChild.remove();
  if (atBottom) list.scrollTop = list.scrollHeight;
  strip.scheduleDraw();
}

// The events the page keeps as JSON lines, each as the server told it, numbered by the
// scenario's cycles while one played.
export function eventLines() {
  return timeline.map((event) => {
    const { seq, pictures, scenarioCycle: numbered, ...line } = event;
    if (numbered !== undefined) line.cycle = numbered;
    return JSON.stringify(line);
  }).join('\n') + (timeline.length ? '\n' : '');
}

function download(text, type, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}
$('events-export').addEventListener('click', () => download(eventLines(), 'application/jsonl', 'events.jsonl'));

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

// A series' unit as the catalogue keeps it ("" for raw values and element values).
function seriesUnit(key) {
  const [kind, name] = key.split(':');
  if (kind === 'var') return unitOf(name).trim();
  if (kind === 'named') return layout?.named.find((n) => n.name === name)?.type ?? '';
  return '';
}

const plot = new Plot($('plot'), $('plot-legend'), $('plot-readout'), seriesLabel,
  () => timeline.map((event) => ({ cycle: event.cycle, text: describeEvent(event) })), seriesUnit);
window.panelPlot = plot;
const travel = new Travel({
  call, back: $('back'), now: $('now'), banner: $('travel'), list: $('timeline'), timeline, plot,
  silence: () => { for (const audio of sounds.values()) audio.pause(); },
  changed: () => {
    strip.scheduleDraw();
    const marker = travel.past ? travel.state.cycle - 1 : null;  // a sample's cycle is the last one run
    if (plot.marker !== marker) { plot.marker = marker; plot.scheduleDraw(); }
  },
});
window.panelTravel = travel;
const strip = new Strip($('strip'), travel, () => timeline);
// A series stopped from the plot's legend unticks its row too.
plot.onChange = (key, on) => {
  const box = document.querySelector(`input[data-plot="${CSS.escape(key)}"]`);
  if (box) box.checked = on;
};
$('plot-cycles').addEventListener('change', () => plot.setSpan($('plot-cycles').value === 'all' ? Infinity : Number($('plot-cycles').value)));
$('plot-clear').addEventListener('click', () => plot.clear());
$('plot-element').addEventListener('click', () => { if ($('element-choice').value) plot.toggle($('element-choice').value, true); });
$('plot-csv').addEventListener('click', () => download(plot.csv(), 'text/csv', 'plot.csv'));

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
    $('record').textContent = recording ? 'Stop' : 'Record';
    $('record').title = recording ? 'R: stop recording' : 'R: record what is done from here';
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
  $('scenario-menu').open = false;
});

// The scenarios of the server's scenarios folder, asked for when the menu opens.
async function listScenarios() {
  const names = await fetch('/api/scenarios').then((r) => r.json()).catch(() => []);
  const chosen = $('scenario-choice').value;
  $('scenario-choice').replaceChildren(...names.map((name) => new Option(name, name)));
  if (names.includes(chosen)) $('scenario-choice').value = chosen;
  $('scenario-pick').hidden = !names.length;
}
$('scenario-menu').addEventListener('toggle', () => { if ($('scenario-menu').open) listScenarios(); });
$('scenario-play').addEventListener('click', async (event) => {
  event.preventDefault();
  if (!$('scenario-choice').value) return;
  await call('/api/play', { scenario: $('scenario-choice').value, continue: $('continue').checked });
  $('scenario-menu').open = false;
});

// Presets: states worth starting from, from the placed gauges' facts; the gauges that name
// the same preset each give their part of it ("power up": the power sources, the oil, the
// fuel). One choice sets them all on the panel as it stands.
const presets = new Map();  // name -> {set: {token: value}, shared: {name: value}}
function buildPresets() {
  presets.clear();
  const placed = new Set(layout.gauges.map((g) => g.name));
  for (const [gauge, known] of Object.entries(facts)) {
    if (!placed.has(gauge)) continue;
    for (const { name, step } of known.presets ?? []) {
      const preset = presets.get(name) ?? { set: {}, shared: {} };
      Object.assign(preset.set, step.set);
      Object.assign(preset.shared, step.shared);
      presets.set(name, preset);
    }
  }
  const choice = $('preset-choice');
  choice.replaceChildren(choice.options[0], ...[...presets.keys()].sort().map((name) => {
    const { set, shared } = presets.get(name);
    const option = new Option(name, name);
    option.title = [...Object.entries(set).map(([token, v]) => `${variableName(token)} = ${v}`),
      ...Object.entries(shared).map(([word, v]) => `${word} = ${v}`)].join(', ');
    return option;
  }));
}
export async function applyPreset(name) {
  const preset = presets.get(name);
  if (!preset) return;
  for (const [token, value] of Object.entries(preset.set)) await call('/api/variable', { token, value });
  for (const [word, value] of Object.entries(preset.shared)) await call('/api/shared', { name: word, value });
}
$('preset-choice').addEventListener('change', async () => {
  const name = $('preset-choice').value;
  $('preset-choice').value = '';
  $('preset-choice').blur();
  await applyPreset(name);
});

// ---- Keys ----

function toggleHelp(shown = $('help').hidden) { $('help').hidden = !shown; }
$('help-button').addEventListener('click', () => toggleHelp());

const keys = {
  ' ': () => $('pause').click(),
  ArrowRight: () => (travel.past ? travel.by(1) : $('step').click()),
  ArrowLeft: () => travel.by(-1),
  PageUp: () => travel.by(-100),
  PageDown: () => travel.by(100),
  Home: () => travel.goTo(travel.state?.first ?? 0),
  End: () => travel.goTo(Infinity),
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
  Escape: () => {
    toggleHelp(false);
    closePictures();
    for (const menu of document.querySelectorAll('details.menu')) menu.open = false;
  },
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
// A browser may give a reloaded page the boxes as they were ticked; the overlay and its
// legend start as the box stands.
showOverlay();
await describe();
const stream = new EventSource('/api/stream');
let caughtUp = false;  // the first message brings what happened before this page opened
stream.onmessage = (event) => {
  const message = JSON.parse(event.data);
  stats.cycle = message.cycle;
  travel.update(message.travel);
  showFrame(message);
  addEvents(message.events, caughtUp);
  caughtUp = true;
  if (message.layout_changed) describe();
  if (message.values) {
    const values = takeValues(message.values);
    showValues(values);
    buildElementChoice(values.elements);
    if (!travel.past) plot.add(values);  // its cycle: the last one run; a past one it has
  }
};
stream.onerror = () => { $('status').textContent = stopped || 'server gone'; };
