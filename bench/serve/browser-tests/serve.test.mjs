// The live panel page in a real browser: Debian's chromium driven by Playwright, against
// `panelbench serve` started on a free port. Environment: PANELBENCH (the command),
// MODULES (the built modules), OUT (a folder for what the tests write; the page's picture
// goes there as serve.png). One file for the whole page, as its cases share one server, one
// browser and one page, set up once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import net from 'node:net';
import { chromium } from 'playwright-core';

const panelbench = process.env.PANELBENCH;
const modules = process.env.MODULES;
const out = process.env.OUT;
assert.ok(panelbench && modules && out, 'PANELBENCH, MODULES and OUT must be set');

const started = [];
let browser;  // a browser context of its own profile
let scratch;

// Starts `panelbench serve --port 0 ...` and waits for the address it prints. Each server has
// a shared-memory namespace of its own: servers side by side would otherwise share the thrust
// panel's enable word, and one ending first would take it from the other (or leave it behind).
async function serve(...args) {
  const env = { ...process.env, PANEL_SHM_NAMESPACE: `browser-tests-${process.pid}-${started.length}` };
  const child = spawn(panelbench, ['serve', '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'], env });
  started.push(child);
  const url = await new Promise((resolve, reject) => {
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const found = seen.match(/serving the panel at (http:\/\/\S+)/);
      if (found) resolve(found[1]);
    });
    child.on('exit', (code) => reject(new Error(`panelbench serve exited with ${code}`)));
  });
  return { url, port: Number(new URL(url).port), token: new URL(url).searchParams.get('token'), pid: child.pid, child };
}

// A stand-in for FlightGear's property server on the loopback: answers `get` from
// `properties` (an empty line for one it lacks) and keeps every `set`; close() hangs up.
async function propertyServer(properties) {
  const sets = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    let buffer = '';
    socket.on('data', (chunk) => {
      buffer += chunk;
      let reply = '';
      for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) {
        const line = buffer.slice(0, end).replace(/\r$/, '');
        if (line.startsWith('get ')) reply += `${properties[line.slice(4)] ?? ''}\r\n`;
        if (line.startsWith('set ')) {
          const [property, value] = line.slice(4).split(' ');
          properties[property] = value;
          sets.push(line.slice(4));
        }
      }
      if (reply) socket.write(reply);
    });
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
  return {
    address: `127.0.0.1:${server.address().port}`, properties, sets,
    close: () => { server.close(); for (const socket of sockets) socket.destroy(); },
  };
}

async function openPage(url) {
  const page = await browser.newPage();
  page.on('pageerror', (error) => { throw error; });
  await page.goto(url);
  await page.waitForFunction(() => window.panelStats?.frames > 0);
  return page;
}

// The panel picture as it stands, kept in the page (a handle to its RGBA pixels).
async function panelPixels(page) {
  return page.evaluateHandle(() => {
    const canvas = document.getElementById('panel');
    return canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  });
}

// The box around every pixel that differs between two pictures (inside `box` when given),
// and how many differ; worked out in the page, where the pixels are.
async function difference(before, after, box) {
  return before.evaluate((before, [after, box]) => {
    let count = 0, left = Infinity, top = Infinity, right = -1, bottom = -1;
    const a = before.data, b = after.data;
    for (let i = 0; i < a.length; i += 4) {
      if (a[i] === b[i] && a[i + 1] === b[i + 1] && a[i + 2] === b[i + 2]) continue;
      const x = (i / 4) % before.width, y = Math.floor(i / 4 / before.width);
      if (box && (x < box.x || y < box.y || x >= box.x + box.width || y >= box.y + box.height)) continue;
      count += 1;
      left = Math.min(left, x), top = Math.min(top, y), right = Math.max(right, x), bottom = Math.max(bottom, y);
    }
    return { count, left, top, right, bottom };
  }, [after, box]);
}

const within = (inner, box) => inner.left >= box.x && inner.top >= box.y &&
  inner.right < box.x + box.width && inner.bottom < box.y + box.height;

// A digest of the panel picture's pixels, to compare pictures of two pages.
const pictureDigest = (page) => page.evaluate(() => {
  const canvas = document.getElementById('panel');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let hash = 2166136261;
  for (let i = 0; i < data.length; i += 1) hash = Math.imul(hash ^ data[i], 16777619);
  return `${canvas.width}x${canvas.height}:${hash >>> 0}`;
});

async function waitForEvent(page, predicate, timeout = 5000) {
  await page.waitForFunction(`window.panelTimeline.some(${predicate})`, null, { timeout }).catch(async (error) => {
    const recent = await page.evaluate(() => window.panelTimeline.slice(-15).map((e) => JSON.stringify(e)).join('\n'));
    throw new Error(`no event ${predicate}; the last ones:\n${recent}`, { cause: error });
  });
  return page.evaluate(`window.panelTimeline.filter(${predicate})`);
}

// Types a value into a row's number field as a person does, and waits for the request it sends.
async function setField(page, row, endpoint, value) {
  const field = page.locator(`${row} input.number`);
  await field.fill(String(value));
  await Promise.all([page.waitForResponse((response) => response.url().endsWith(endpoint)),
    field.dispatchEvent('change')]);
}

const setVariable = (page, token, value) => setField(page, `#variables tr[data-token="${token}"]`, '/api/variable', value);

async function control(page, what) {
  await page.evaluate((what) => fetch('/api/control', { method: 'POST',
    headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ what }) }), what);
}

// Waits until the page has heard of a later cycle than now and drawn all it received.
async function nextFrame(page) {
  const cycle = await page.evaluate(() => window.panelStats.cycle);
  await page.waitForFunction((cycle) => window.panelStats.cycle > cycle, cycle);
  await page.evaluate(() => window.panelIdle());
}

// Pauses the panel and waits until the page has the last cycle run.
async function pause(page) {
  await control(page, 'pause');
  await page.waitForTimeout(400);  // values come at least every 250 ms
  await page.evaluate(() => window.panelIdle());
}

// Runs one cycle of the paused panel and waits until the page shows it.
async function singleCycle(page) {
  const cycle = await page.evaluate(() => window.panelStats.cycle);
  await control(page, 'step');
  await page.waitForFunction((cycle) => window.panelStats.cycle > cycle, cycle);
  await page.evaluate(() => window.panelIdle());
}

// Where a panel point is on the screen, at whatever size the page shows the panel.
async function screenPoint(page, x, y) {
  const box = await page.locator('#panel').boundingBox();
  const width = await page.locator('#panel').evaluate((canvas) => canvas.width);
  const scale = box.width / width;
  return { x: box.x + (x + 0.5) * scale, y: box.y + (y + 0.5) * scale };
}

async function clickPanel(page, x, y) {
  const at = await screenPoint(page, x, y);
  await page.mouse.click(at.x, at.y);
}

function request(port, { method = 'GET', path: where = '/', headers = {}, body, address = '127.0.0.1' } = {}) {
  // A body of a stated length, as browsers send it (the server refuses chunked bodies).
  if (body) headers = { ...headers, 'Content-Length': Buffer.byteLength(body) };
  return new Promise((resolve, reject) => {
    const sent = http.request({ host: address, port, method, path: where, headers }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, text, headers: response.rawHeaders }));
    });
    sent.on('error', reject);
    if (body) sent.write(body);
    sent.end();
  });
}

let main;  // the whole panel, as `panelbench serve` shows it by default
let page;

before(async () => {
  scratch = await fs.mkdtemp(path.join(os.tmpdir(), 'panelbench-serve-'));
  await fs.mkdir(out, { recursive: true });
  // A fresh profile in the scratch folder (Playwright passes it as --user-data-dir).
  browser = await chromium.launchPersistentContext(path.join(scratch, 'chromium'), {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1700, height: 1000 },
  });
  main = await serve();
  page = await openPage(main.url);
});

after(async () => {
  await browser?.close();
  for (const child of started) if (child.exitCode === null) child.kill('SIGTERM');
  await Promise.all(started.map((child) => child.exitCode === null
    ? new Promise((done) => child.on('exit', done)) : null));
  if (scratch) await fs.rm(scratch, { recursive: true, force: true });
});

// The share of one core a server process used over `ms`, and the machine's load then (the
// one-minute figure of /proc/loadavg): speed is measured and reported, never asserted.
async function serverCost(pid, ms) {
  const ticks = Number((await promisify(execFile)('getconf', ['CLK_TCK'])).stdout);
  const cpu = async () => {
    const fields = (await fs.readFile(`/proc/${pid}/stat`, 'utf8')).split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / ticks;
  };
  const cpuBefore = await cpu(), startedAt = Date.now();
  await new Promise((done) => setTimeout(done, ms));
  const share = (await cpu() - cpuBefore) / ((Date.now() - startedAt) / 1000);
  const load = (await fs.readFile('/proc/loadavg', 'utf8')).split(' ')[0];
  return `${(share * 100).toFixed(1)}% of one CPU at load ${load}`;
}

test('frames advance at the cycle rate, and the page and server load are measured', async () => {
  const first = await page.evaluate(() => ({ ...window.panelStats }));
  const cost = await serverCost(main.pid, 10000);
  const last = await page.evaluate(() => ({ ...window.panelStats }));
  assert.ok(last.cycle > first.cycle + 18, `cycles ${first.cycle} -> ${last.cycle}`);
  assert.ok(last.frames > first.frames, 'the page drew new frames');
  const statistics = await (await fetch(`${main.url}api/statistics`)).json();
  const fps = (last.frames - first.frames) / ((last.drawnAt - first.drawnAt) / 1000);
  const line = `page: ${fps.toFixed(1)} frames/s (cycles ${first.shownCycle} to ${last.shownCycle} in ${last.frames - first.frames} frames); ` +
    `server, one gauge moving: ${cost}; ${statistics.tiles_encoded} tiles encoded in ${statistics.cycles} cycles`;
  console.log(line);
  await fs.writeFile(path.join(out, 'measured.txt'), line + '\n');
});

test('a panel at a standstill: the server\'s cost with the page open is measured', async () => {
  const still = await serve();
  const stillPage = await openPage(still.url);
  try {
    // Powered, the sphere stands; nothing else moves.
    for (const token of ['0x87', '0xAA']) await setVariable(stillPage, token, 28);
    const frames = () => stillPage.evaluate(() => window.panelStats.frames);
    let drawn = await frames();
    for (let settled = false, tries = 0; !settled && tries < 15; tries += 1) {
      await stillPage.waitForTimeout(2000);
      const now = await frames();
      settled = now === drawn;
      drawn = now;
    }
    const cycle = await stillPage.evaluate(() => window.panelStats.cycle);
    const cost = await serverCost(still.pid, 10000);
    assert.ok(await stillPage.evaluate(() => window.panelStats.cycle) > cycle + 18, 'the panel ran');
    const line = `server, nothing moving: ${cost}; frames drawn meanwhile: ${await frames() - drawn}`;
    console.log(line);
    await fs.appendFile(path.join(out, 'measured.txt'), line + '\n');
  } finally {
    await stillPage.close();
    still.child.kill('SIGTERM');
  }
});

test('a pitch edit in the pane moves the attitude sphere and nothing else', async () => {
  const layout = await page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  // Powered, so the sphere holds still; paused, so only the edit changes the picture.
  await setVariable(page, '0x87', 28);
  await setVariable(page, '0xAA', 28);
  await page.waitForTimeout(800);
  let before, after;
  await pause(page);
  try {
    await singleCycle(page);
    before = await panelPixels(page);
    await setVariable(page, '0x4E', 20);
    await singleCycle(page);
    after = await panelPixels(page);
  } finally {
    await control(page, 'resume');
  }
  const changed = await difference(before, after);
  assert.ok(changed.count > 500, `only ${changed.count} pixels changed`);
  // The sphere shows through the window in the middle of the instrument.
  const sphere = layout.elements.find((e) => e.gauge === 'adimain' && e.element === 'attitude_sphere');
  assert.ok(within(changed, sphere), `pixels changed outside the sphere's window ${JSON.stringify(sphere)}: ${JSON.stringify(changed)}`);
});

test('a click on the throttle moves its knob and sends the lever event', async () => {
  // What follows is recorded, for the replay test; it starts from the shared word and a named
  // variable set here, which the thrust rating panel's buttons need.
  await setField(page, '#shared tr[data-name="LIMITSELMAP"]', '/api/shared', 1);
  await setField(page, '#named tr[data-name="FD_XBAR"]', '/api/named', 2);
  await page.click('#view-menu summary');
  await page.fill('#checkpoint-every', '18');  // a picture checkpoint every second as well
  await page.click('#view-menu summary');
  await page.click('#record');
  await waitForEvent(page, (e) => e.type === 'record' && e.recording);
  const layout = await page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  const levers = layout.gauges.find((g) => g.name === 'powerlevers');
  const before = await panelPixels(page);
  await clickPanel(page, levers.x + 50, levers.y + 60);
  const events = await waitForEvent(page, (e) => e.type === 'key_event' && e.id === '0x1011C');
  assert.ok(events[0].meaning.includes('lever'));
  await nextFrame(page);
  const knob = await difference(before, await panelPixels(page), levers);
  assert.ok(knob.count > 100, `the throttle picture barely changed: ${JSON.stringify(knob)}`);
  // The cursor over the lever is the push cursor the area names.
  const over = await screenPoint(page, levers.x + 50, levers.y + 60);
  await page.mouse.move(over.x, over.y);
  assert.equal(await page.locator('#panel').evaluate((c) => c.style.cursor), 'pointer');
});

test('the layout\'s background picture lies under the gauges, so the throttle quadrant shows round its knobs', async () => {
  const layout = await page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  assert.equal(layout.background, true);
  const image = await page.locator('#panel').evaluate((c) => getComputedStyle(c).backgroundImage);
  assert.ok(image.includes('/api/background.png'), image);
  const served = await fetch(`${main.url}api/background.png`);
  assert.equal(served.headers.get('content-type'), 'image/png');
  const bytes = Buffer.from(await served.arrayBuffer());
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [layout.width, layout.height]);
});

test('an engine fire rings the bell; cutting it out stops the sound, pulling the handle sends its event', async () => {
  const layout = await page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  const panel = layout.gauges.find((g) => g.name === 'extinguisher');
  const fetched = [];
  page.on('response', (response) => { if (response.url().includes('/sound/')) fetched.push(response.status()); });
  await page.click('#allow-sound');
  // A left engine fire inside a fire window, set all at once by its preset; the fire window's
  // slider reaches the windows.
  const slider = await page.locator('#variables tr[data-token="0x4A"] input[type=range]')
    .evaluate((r) => [Number(r.min), Number(r.max), Number(r.step)]);
  assert.ok(slider[0] <= 5200 && slider[1] >= 37000 && slider[2] <= 100, `fire_window slider ${slider}`);
  await control(page, 'pause');
  try {
    await page.selectOption('#preset-choice', 'left engine fire');
    await page.waitForFunction(() => Number(document.querySelector('#variables tr[data-token="0x88"] td.value').dataset.value) === 500);
  } finally {
    await control(page, 'resume');
  }
  await waitForEvent(page, (e) => e.type === 'sound_start' && e.sound === 'fireleft');
  await setVariable(page, '0x4A', 0);
  await setVariable(page, '0x51', 90);
  await page.waitForTimeout(500);
  await clickPanel(page, panel.x + 160, panel.y + 120);
  await waitForEvent(page, (e) => e.type === 'sound_stop' && e.sound === 'fireleft');
  await clickPanel(page, panel.x + 40, panel.y + 80);
  const pulled = await waitForEvent(page, (e) => e.type === 'key_event' && e.id === '0x101C3');
  assert.equal(pulled[0].value, 1);
  const played = await page.evaluate(() => window.panelSounds.filter((s) => s.sound === 'fireleft'));
  // The bell may start over while it rings; it starts first and stops in the end, and the page played it.
  assert.ok(played[0].started && !played.at(-1).started && played.every((s) => s.played), JSON.stringify(played));
  assert.ok([200, 206].includes(fetched[0]), 'the page fetched the bell');
});

test('the recorded session, stopped, replays with panelbench run to the same key events', async () => {
  const started = (await page.evaluate(() => window.panelTimeline.find((e) => e.type === 'record' && e.recording))).cycle;
  // The thrust rating panel's CL, which acts only while the shared word is 1.
  const layout = await page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  const rating = layout.gauges.find((g) => g.id === 'limitsel');
  await clickPanel(page, rating.x + 80, rating.y + 80);
  await waitForEvent(page, (e) => e.type === 'key_event' && e.id === '0x100A1');
  // C: the recording expects the panel's picture as it is now.
  await page.keyboard.press('c');
  const [checkpoint] = await waitForEvent(page, (e) => e.type === 'checkpoint');
  // Stop keeps the recording until it is saved.
  await page.click('#record');
  await waitForEvent(page, (e) => e.type === 'record' && !e.recording);
  await page.locator('#save-recording').waitFor({ state: 'visible' });
  const download = page.waitForEvent('download');
  await page.click('#save-recording');
  const file = path.join(scratch, 'recorded.json');
  await (await download).saveAs(file);
  const scenario = JSON.parse(await fs.readFile(file, 'utf8'));
  assert.ok(scenario.steps.some((step) => step.click?.gauge === 'powerlevers'));
  // What the panel went through before it started is its warm-up, replayed first.
  const before = [...(scenario.warm_up?.steps ?? []), ...scenario.steps.filter((step) => step.at <= 1)];
  assert.ok(before.some((step) => step.shared?.LIMITSELMAP === 1), JSON.stringify(scenario.warm_up));
  assert.ok(before.some((step) => step.named?.FD_XBAR === 2));
  assert.equal(typeof scenario.layout, 'object', 'the panel goes with the recording');
  // The live panel runs past the recording's end before the two are compared.
  await page.waitForFunction((end) => window.panelStats.cycle > end, started + scenario.cycles);
  await page.evaluate(() => window.panelIdle());
  // The recording's cycle 1 is the live cycle `started`.
  const live = await page.evaluate(([from, to]) => window.panelTimeline
    .filter((e) => e.type === 'key_event' && e.cycle > from && e.cycle <= to)
    .map((e) => [e.cycle - from, e.id, e.value]), [started - 1, started - 1 + scenario.cycles]);

  // The first run approves the checkpoints' references, written beside the recording.
  const references = scenario.steps.filter((step) => step.expect?.picture === 'panel').map((step) => step.expect.matches);
  assert.ok(references.includes(checkpoint.matches) && references.includes('recorded/panel-c00018.png'), references.join(' '));
  const replay = path.join(scratch, 'replay');
  // The replay's shared word is its own: a run elsewhere on the machine would otherwise share
  // the thrust panel's enable word with it.
  await promisify(execFile)(panelbench, ['run', file, '--fast', '--approve', '--out', replay],
    { env: { ...process.env, PANEL_SHM_NAMESPACE: `browser-tests-${process.pid}-replay` } });
  for (const reference of references) await fs.access(path.join(scratch, reference));
  const replayed = (await fs.readFile(path.join(replay, 'events.jsonl'), 'utf8')).trim().split('\n')
    .map((line) => JSON.parse(line)).filter((e) => e.type === 'key_event').map((e) => [e.cycle, e.id, e.value]);
  assert.ok(live.some(([, id]) => id === '0x1011C') && live.some(([, id]) => id === '0x101C3') &&
    live.some(([, id, value]) => id === '0x100A1' && value === 9840));
  assert.deepEqual(replayed, live);
  await page.click('#discard-recording');
  await page.locator('#save-recording').waitFor({ state: 'hidden' });
});

test('a gauge placed twice is drawn, clicked and killed by its placement id', async () => {
  const layoutFile = path.join(scratch, 'two-adi.json');
  await fs.writeFile(layoutFile, JSON.stringify({ width: 620, height: 310, gauges: [
    { name: 'adimain', id: 'adi_captain', x: 0, y: 0 }, { name: 'adimain', id: 'adi_fo', x: 310, y: 0 }] }));
  const server = await serve('--layout', layoutFile);
  const twoPage = await openPage(server.url);
  await nextFrame(twoPage);
  const choices = await twoPage.locator('#gauge-choice option').evaluateAll((options) => options.map((o) => o.value));
  assert.deepEqual(choices, ['adi_captain', 'adi_fo']);
  const captain = { x: 0, y: 0, width: 302, height: 302 }, fo = { x: 310, y: 0, width: 302, height: 302 };
  const blank = await twoPage.evaluateHandle(() => new ImageData(620, 310));
  const drawn = await panelPixels(twoPage);
  for (const box of [captain, fo]) assert.ok((await difference(blank, drawn, box)).count > 1000, `nothing drawn in ${JSON.stringify(box)}`);
  // The self-test switch of each goes to its own placement.
  await clickPanel(twoPage, 20, 270);
  await clickPanel(twoPage, 310 + 20, 270);
  const clicks = await waitForEvent(twoPage, (e) => e.type === 'click' && e.gauge === 'adi_fo');
  assert.equal((await twoPage.evaluate(() => window.panelTimeline.filter((e) => e.type === 'click')))[0].gauge, 'adi_captain');
  assert.equal(clicks.length, 1);
  await twoPage.selectOption('#gauge-choice', 'adi_fo');
  await twoPage.click('#kill');
  await waitForEvent(twoPage, (e) => e.type === 'kill' && e.gauge === 'adi_fo');
  const described = await twoPage.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  assert.deepEqual(described.gauges.map((g) => [g.id, g.installed]), [['adi_captain', true], ['adi_fo', false]]);
  await nextFrame(twoPage);
  assert.equal((await difference(blank, await panelPixels(twoPage), fo)).count, 0, 'the killed placement is cleared');
  await twoPage.close();
  server.child.kill('SIGTERM');
});

test('a played scenario\'s failed picture shows its reference, what was shown and the difference; one that holds shows nothing', async () => {
  const folder = path.join(scratch, 'picture-scenarios');
  await fs.mkdir(folder);
  const layoutFile = path.join(folder, 'panel.json');
  await fs.writeFile(layoutFile, JSON.stringify({ width: 400, height: 400, gauges: [{ name: 'traffic', x: 0, y: 0 }] }));
  // run approves the level needle at cycle 2 and the climbing one at cycle 6.
  const approve = path.join(folder, 'approve.json');
  await fs.writeFile(approve, JSON.stringify({ cycles: 6, steps: [
    { at: 2, expect: { picture: 'traffic', matches: 'pictures/level.png' } },
    { at: 4, set: { vertical_speed: 2000 } },
    { at: 6, expect: { picture: 'traffic', matches: 'pictures/climb.png' } }] }));
  await promisify(execFile)(panelbench, ['run', approve, '--fast', '--approve', '--out', path.join(scratch, 'approved')]);
  const server = await serve('--layout', layoutFile, '--scenarios', folder);
  const picturePage = await openPage(server.url);
  const play = async (name, matches) => {
    const file = path.join(folder, `${name}.json`);
    await fs.writeFile(file, JSON.stringify({ cycles: 2, steps: [{ at: 2, expect: { picture: 'traffic', matches } }] }));
    await picturePage.setInputFiles('#scenario-file', file);
    const told = `(e) => e.type === 'expect' && e.text.startsWith(${JSON.stringify(`${name}.json:`)})`;
    return (await waitForEvent(picturePage, told))[0];
  };

  const holds = await play('holds', 'pictures/level.png');
  assert.ok(holds.passed && !('pictures' in holds), JSON.stringify(holds));
  assert.ok(await picturePage.locator('#pictures-pane').isHidden());

  const differs = await play('differs', 'pictures/climb.png');
  assert.ok(!differs.passed && differs.pictures > 0, JSON.stringify(differs));
  assert.match(differs.text, /traffic picture differs from pictures\/climb\.png.*actual \/api\/pictures\/\d+\/actual\.png, diff /);
  await picturePage.locator('#pictures-pane').waitFor({ state: 'visible' });
  const pictures = picturePage.locator('#pictures-figures img');
  await picturePage.waitForFunction(() => [...document.querySelectorAll('#pictures-figures img')]
    .every((img) => img.complete && img.naturalWidth > 0));
  const shown = await pictures.evaluateAll((images) => images.map((img) => [img.closest('figure').dataset.which, img.naturalWidth]));
  const [width] = (await (await fetch(`${server.url}api/pictures/${differs.pictures}/reference.png`)).arrayBuffer()
    .then((bytes) => [new DataView(bytes).getUint32(16)]));
  assert.deepEqual(shown, [['reference', width], ['actual', width], ['diff', width]]);
  assert.match(await picturePage.locator('#pictures-failure').textContent(), /differs from pictures\/climb\.png/);
  await picturePage.keyboard.press('Escape');

  // A page opened later lists the failure without opening its box; a click on it opens it.
  const later = await openPage(server.url);
  const failure = later.locator('#timeline li.failed', { hasText: 'differs from pictures/climb.png' });
  await failure.waitFor();
  await later.waitForTimeout(300);
  assert.ok(await later.locator('#pictures-pane').isHidden(), 'a new page starts without the box');
  await failure.click();
  await later.locator('#pictures-pane').waitFor({ state: 'visible' });
  // The click also showed the panel of the failure's cycle, pausing it.
  await control(later, 'now');
  await control(later, 'resume');
  await later.close();

  // The scenarios folder's files are offered by name and played from there; the events export
  // as events.jsonl numbers them: by the scenario's cycles.
  await picturePage.click('#scenario-menu summary');
  await picturePage.waitForFunction(() => [...document.querySelectorAll('#scenario-choice option')].some((o) => o.value === 'holds.json'));
  const offered = await picturePage.$$eval('#scenario-choice option', (options) => options.map((o) => o.value));
  assert.deepEqual(offered, ['approve.json', 'differs.json', 'holds.json', 'panel.json']);
  const playedBefore = await picturePage.evaluate(() => window.panelTimeline.filter((e) => e.type === 'play_done').length);
  await picturePage.selectOption('#scenario-choice', 'approve.json');
  await picturePage.click('#scenario-play');
  await picturePage.waitForFunction((n) => window.panelTimeline.filter((e) => e.type === 'play_done').length > n, playedBefore);
  const download = picturePage.waitForEvent('download');
  await picturePage.click('#events-export');
  const file = path.join(scratch, 'events.jsonl');
  await (await download).saveAs(file);
  const lines = (await fs.readFile(file, 'utf8')).trim().split('\n').map((line) => JSON.parse(line));
  const approved = lines.slice(lines.findLastIndex((e) => e.type === 'play'));
  assert.equal(approved[0].cycle, 0, JSON.stringify(approved[0]));
  const expects = approved.filter((e) => e.type === 'expect').map((e) => [e.cycle, e.passed]);
  assert.deepEqual(expects, [[2, true], [6, true]]);
  assert.ok(lines.every((e) => !('seq' in e)), 'lines as events.jsonl has them');
  await picturePage.close();
  server.child.kill('SIGTERM');
});

test('a rebuilt module is reloaded with its change shown; a file that does not load keeps the old one', async () => {
  const folder = path.join(scratch, 'modules');
  await fs.mkdir(folder);
  for (const file of ['probe.so', 'probe.res']) await fs.copyFile(path.join(modules, file), path.join(folder, file));
  const layoutFile = path.join(folder, 'layout.json');
  await fs.writeFile(layoutFile, JSON.stringify({ width: 140, height: 140, gauges: [{ name: 'probe', x: 10, y: 10 }] }));
  const probe = { x: 10, y: 10, width: 100, height: 100 };
  const server = await serve('--modules', folder, '--layout', layoutFile);
  const probePage = await openPage(server.url);
  // A rebuild replaces the file whole, as a linker's final rename does.
  const swap = async (content) => {
    await fs.writeFile(path.join(folder, '.probe.so.new'), content);
    await fs.rename(path.join(folder, '.probe.so.new'), path.join(folder, 'probe.so'));
  };
  await nextFrame(probePage);
  const before = await panelPixels(probePage);
  await swap(await fs.readFile(path.join(modules, 'probe_rebuilt.so')));
  await waitForEvent(probePage, (e) => e.type === 'reload' && e.gauge === 'probe' && e.rebuilt);
  await nextFrame(probePage);
  const rebuilt = await panelPixels(probePage);
  assert.ok((await difference(before, rebuilt, probe)).count > 0, 'the rebuilt probe shows its change');

  await swap('not a module');
  const failed = await waitForEvent(probePage, (e) => e.type === 'reload_failed');
  assert.match(failed[0].error, /not a loadable module/);
  assert.match(await probePage.locator('#error').textContent(), /kept running/);
  await nextFrame(probePage);
  assert.equal((await difference(rebuilt, await panelPixels(probePage), probe)).count, 0, 'the running probe stays');
  await probePage.close();
});

test('flown by a stand-in FlightGear: the page follows it, a lever click sets its throttle, its loss stops the page', async () => {
  const folder = path.join(scratch, 'flown');
  await fs.mkdir(folder);
  const layoutFile = path.join(folder, 'panel.json');
  await fs.writeFile(layoutFile, JSON.stringify({ width: 700, height: 440,
    gauges: [{ name: 'traffic', x: 0, y: 0 }, { name: 'powerlevers', x: 450, y: 0 }] }));
  const table = path.join(folder, 'table.json');
  await fs.writeFile(table, JSON.stringify({
    read: [{ property: '/velocities/vertical-speed-fps', token: 'vertical_speed', unit: 'fpm', scale: 60, resolution: 1 },
      { property: '/controls/engines/engine[0]/throttle', token: 'left_lever', scale: 16383, resolution: 1 }],
    key_events: [{ id: '0x1011C', property: '/controls/engines/engine[0]/throttle', scale: 1 / 16383 }],
  }));
  const simulator = await propertyServer({ '/velocities/vertical-speed-fps': '-10', '/controls/engines/engine[0]/throttle': '0.5' });
  const flown = await serve('--layout', layoutFile, '--fgfs', simulator.address, '--table', table);
  const flownPage = await openPage(flown.url);
  const traffic = { x: 0, y: 0, width: 435, height: 435 };
  const shows = (token, value) => flownPage.waitForFunction(([token, value]) => Math.abs(Number(document
    .querySelector(`#variables tr[data-token="${token}"] input.number`)?.value) - value) <= 1, [token, value]);
  // -10 ft/s is -600 ft/min, kept in 1/256 m/s.
  await shows('0x41', -780);
  await shows('0x80', 8192);
  await flownPage.waitForFunction((feed) => document.getElementById('status').textContent.includes(feed),
    `flown by FlightGear at ${simulator.address}`);
  await nextFrame(flownPage);
  const descending = await panelPixels(flownPage);
  simulator.properties['/velocities/vertical-speed-fps'] = '10';
  await shows('0x41', 780);
  await nextFrame(flownPage);
  assert.ok((await difference(descending, await panelPixels(flownPage), traffic)).count > 100, 'the needle moved');

  // High on the left lever: the throttle is set in the simulator, and the page shows the lever
  // read back from there.
  await clickPanel(flownPage, 450 + 50, 30);
  for (let waited = 0; !simulator.sets.length && waited < 5000; waited += 50) await flownPage.waitForTimeout(50);
  assert.equal(simulator.sets.length, 1, JSON.stringify(simulator.sets));
  const [property, throttle] = simulator.sets[0].split(' ');
  assert.equal(property, '/controls/engines/engine[0]/throttle');
  assert.ok(Number(throttle) > 0.8, throttle);
  await shows('0x80', Number(throttle) * 16383);

  const exited = new Promise((done) => flown.child.on('exit', done));
  simulator.close();
  await flownPage.waitForFunction(() => document.getElementById('status').textContent
    .startsWith('the panel stopped: lost the connection to the flight simulator'));
  assert.equal(await exited, 1);
  await flownPage.close();
});

test('requests another site could forge are refused; files outside the page and sounds are not served', async () => {
  const port = main.port;
  const foreignHost = await request(port, { path: '/api/panel', headers: { Host: `attacker.example:${port}` } });
  assert.equal(foreignHost.status, 403);
  const own = { Host: `127.0.0.1:${port}`, 'Content-Type': 'application/json' };
  const pause = JSON.stringify({ what: 'pause' });
  const foreignOrigin = await request(port, { method: 'POST', path: '/api/control', body: pause,
    headers: { ...own, Origin: 'http://attacker.example' } });
  assert.equal(foreignOrigin.status, 403);
  const state = JSON.parse((await request(port, { path: '/api/panel', headers: own })).text);
  assert.equal(state.paused, false, 'the refused request changed nothing');
  for (const where of ['/assets/..%2f..%2fpanel.json', '/assets/../panel.json', '/sound/..%2fpanel.wav', '/sound/nothing.wav'])
    assert.equal((await request(port, { path: where, headers: own })).status, 404, where);
  const ownOrigin = await request(port, { method: 'POST', path: '/api/control', body: JSON.stringify({ what: 'resume' }),
    headers: { ...own, Origin: `http://127.0.0.1:${port}` } });
  assert.equal(ownOrigin.status, 200);
  // Each answer, refused or not, says once how its connection ends; the icon is served.
  for (const answer of [foreignHost, ownOrigin, await request(port, { path: '/favicon.ico', headers: own })]) {
    const said = answer.headers.filter((name, i) => i % 2 === 0 && name.toLowerCase() === 'connection');
    assert.equal(said.length, 1, answer.headers.join(' '));
  }
  const icon = await request(port, { path: '/favicon.ico', headers: own });
  assert.equal(icon.status, 200);
  assert.ok(icon.headers.includes('image/svg+xml'), icon.headers.join(' '));
});

test('the overlay draws the mouse areas; the page is pictured', async () => {
  await page.check('#overlay');
  // The overlay picture comes from the server; wait until it is drawn.
  const marked = await (await page.waitForFunction(() => {
    const canvas = document.getElementById('overlay-canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i]) count += 1;
    return count > 0 && count;
  })).jsonValue();
  assert.ok(marked > 1000);
  await page.uncheck('#overlay');
  await page.screenshot({ path: path.join(out, 'serve.png') });
});

test('the page fits 1280x800 and a tablet-sized window; zoom steps are crisp; a tap clicks', async () => {
  const small = await browser.newPage();
  await small.setViewportSize({ width: 1280, height: 800 });
  await small.goto(main.url);
  await small.waitForFunction(() => window.panelStats?.frames > 0);
  const panel = await small.locator('#panel').boundingBox();
  const pane = await small.locator('#variables-pane').boundingBox();
  assert.ok(panel.x + panel.width <= 1280 && panel.y + panel.height <= 800, `panel ${JSON.stringify(panel)}`);
  assert.ok(pane.x + pane.width <= 1280 && pane.width > 300, `variables ${JSON.stringify(pane)}`);
  // Nothing important below the fold: the timeline, the plot with its readout and the events
  // show at once, under a toolbar of one row, also while recording.
  for (const what of ['#strip', '#plot', '#plot-readout', '#timeline', 'header']) {
    const box = await small.locator(what).boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 800 && box.x + box.width <= 1280, `${what} ${JSON.stringify(box)}`);
  }
  assert.ok((await small.locator('#timeline').boundingBox()).height > 100, 'room for the events');
  await small.evaluate(() => fetch('/api/record', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ what: 'start' }) }));
  await small.waitForFunction(() => !document.getElementById('checkpoint').hidden);
  const header = await small.locator('header').boundingBox();
  assert.ok(header.height < 42, `the toolbar is one row: ${header.height} px`);
  assert.ok(await small.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight), 'the page does not scroll');
  await small.evaluate(() => fetch('/api/record', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ what: 'stop' }) }).then(() => fetch('/api/record', { method: 'POST',
    headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ what: 'discard' }) })));
  const layout = await small.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  for (const [key, scale, rendering] of [['1', 1, 'pixelated'], ['2', 2, 'pixelated'], ['f', null, 'auto']]) {
    await small.keyboard.press(key);
    const shown = await small.locator('#panel').evaluate((c) => [c.getBoundingClientRect().width, getComputedStyle(c).imageRendering]);
    if (scale) assert.equal(shown[0], layout.width * scale, `zoom ${key}`);
    assert.equal(shown[1], rendering, `zoom ${key}`);
  }
  // Folded panes give the panel their room.
  await small.keyboard.press('v');
  assert.ok(!(await small.locator('#variables-pane').isVisible()));
  assert.ok((await small.locator('#panel').boundingBox()).width > panel.width);
  await small.close();

  // The browser's own profile sets no viewport or touch per page: both are set here.
  const tablet = await browser.newPage();
  await tablet.setViewportSize({ width: 768, height: 1024 });
  const touch = await browser.newCDPSession(tablet);
  await touch.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await tablet.goto(main.url);
  await tablet.waitForFunction(() => window.panelStats?.frames > 0);
  const fitted = await tablet.locator('#panel').boundingBox();
  const stacked = await tablet.locator('#variables-pane').boundingBox();
  assert.ok(fitted.x + fitted.width <= 768, `panel ${JSON.stringify(fitted)}`);
  assert.ok(stacked.y >= fitted.y + fitted.height, 'the variables stack under the panel');
  const levers = layout.gauges.find((g) => g.name === 'powerlevers');
  const count = await tablet.evaluate(() => window.panelTimeline.filter((e) => e.id === '0x1011D').length);
  const at = await screenPoint(tablet, levers.x + 170, levers.y + 100);
  // A point of the throttle with both an area and an element, for the long press.
  const inside = (box, x, y) => x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height;
  const element = layout.elements.find((e) => e.gauge === 'powerlevers' && layout.areas.some((a) =>
    a.gauge === 'powerlevers' && inside(a, e.x + e.width / 2, e.y + e.height / 2)));
  const held = await screenPoint(tablet, element.x + element.width / 2, element.y + element.height / 2);
  await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: at.x, y: at.y }] });
  await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await tablet.waitForFunction((count) => window.panelTimeline.filter((e) => e.id === '0x1011D').length > count, count);
  // A long press shows what is under the finger and keeps it; it clicks nothing; the next tap
  // dismisses it and clicks nothing either.
  const clicks = await tablet.evaluate(() => window.panelTimeline.filter((e) => e.type === 'click').length);
  await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: held.x, y: held.y }] });
  await tablet.waitForTimeout(800);
  await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await tablet.waitForTimeout(500);
  const tip = tablet.locator('#area-tip');
  assert.ok(await tip.isVisible(), 'the tip stays after the finger lifts');
  assert.match(await tip.textContent(), new RegExp(`powerlevers area \\d: [\\s\\S]*powerlevers\\.${element.element}`));
  const tipBox = await tip.boundingBox();
  assert.ok(tipBox.x >= fitted.x - 1 && tipBox.x + tipBox.width <= fitted.x + fitted.width + 1, `tip ${JSON.stringify(tipBox)}`);
  await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: at.x, y: at.y }] });
  await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await tablet.waitForTimeout(500);
  assert.ok(await tip.isHidden(), 'a tap dismisses it');
  assert.equal(await tablet.evaluate(() => window.panelTimeline.filter((e) => e.type === 'click').length), clicks);
  await tablet.close();
});

test('variables filter by name, token, unit or gauge; events and rows use names', async () => {
  const visible = () => page.evaluate(() => [...document.querySelectorAll('#variables tbody tr:not(.filtered)')]
    .map((row) => row.dataset.token));
  for (const [typed, expected] of [['pitch', '0x4E'], ['0x4a', '0x4A'], ['traffic', '0x41'], ['1/256 m/s', '0x41']]) {
    await page.fill('#filter', typed);
    const rows = await visible();
    assert.ok(rows.includes(expected) && rows.length < 10, `${typed}: ${rows}`);
  }
  await page.fill('#filter', '');
  // Every row has a name, or says why it has none.
  const names = await page.$$eval('#variables td.name', (cells) => cells.map((c) => c.textContent));
  assert.ok(names.every((n) => !n.startsWith('unnamed') || n.includes('not a scenario variable')), names.join(' | '));
  await setVariable(page, '0x4A', 100);
  const [set] = await waitForEvent(page, (e) => e.type === 'set' && e.token === '0x4A' && e.value === 100);
  const text = await page.locator('#timeline li').filter({ hasText: 'set fire_window (0x4A) = 100' }).count();
  assert.ok(text > 0, JSON.stringify(set));
});

test('keys: Space pauses and resumes, the arrow runs one cycle, R records, O overlays, / filters, ? lists them', async () => {
  const state = () => page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  await page.locator('body').click({ position: { x: 2, y: 2 } }).catch(() => {});
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.getElementById('pause').textContent === 'Resume');
  assert.equal((await state()).paused, true);
  const before = (await state()).cycle;
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((before) => window.panelStats.cycle === before + 1, before);
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.getElementById('pause').textContent === 'Pause');
  await page.keyboard.press('r');
  await page.waitForFunction(() => document.getElementById('record').textContent === 'Stop');
  await page.keyboard.press('r');
  await page.waitForFunction(() => document.getElementById('record').textContent === 'Record');
  await page.keyboard.press('o');
  assert.equal(await page.isChecked('#overlay'), true);
  assert.ok(await page.locator('#legend').isVisible(), 'the overlay has its legend');
  await page.keyboard.press('o');
  assert.ok(await page.locator('#legend').isHidden(), 'the legend goes with the overlay');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'filter');
  await page.keyboard.press('Escape');
  await page.keyboard.press('?');
  assert.match(await page.locator('#help').textContent(), /Space[\s\S]*pause/);
  await page.keyboard.press('Escape');
});

test('time travel: ← shows the panel and values as they were, → and Now return, acting in the past goes on from there', async () => {
  const pitch = () => page.locator('#variables tr[data-token="0x4E"] input.number').inputValue();
  // The page has drawn the cycle it was sent last (a tile that did not change is not sent again).
  const shown = async (cycle) => {
    await page.waitForFunction((cycle) => window.panelStats.shownCycle === cycle && window.panelStats.cycle === cycle, cycle);
    await page.evaluate(() => window.panelIdle());
  };
  // The keys go to the page, not to the field an edit left focused.
  const press = async (key) => {
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press(key);
  };
  await page.fill('#filter', '');
  await pause(page);
  try {
    // Powered, the sphere follows the pitch: unpowered, it drifts to a stop and then shows none.
    await setVariable(page, '0x87', 28);
    await setVariable(page, '0xAA', 28);
    await setVariable(page, '0x4E', 0);
    await singleCycle(page);
    const then = await page.evaluate(() => window.panelStats.cycle);
    const thenPicture = await panelPixels(page);
    await setVariable(page, '0x4E', 25);
    await singleCycle(page);
    await singleCycle(page);
    const latest = then + 2;
    const latestPicture = await panelPixels(page);
    assert.ok((await difference(thenPicture, latestPicture)).count > 500, 'the pitch moved the sphere');
    const edit = page.locator('#timeline li', { hasText: 'set sphere_pitch (0x4E) = 25' });
    assert.ok(await edit.isVisible());

    // Two cycles back: the picture, the values and the events of then.
    await press('ArrowLeft');
    await press('ArrowLeft');
    await shown(then);
    assert.equal((await difference(thenPicture, await panelPixels(page))).count, 0, 'the earlier picture');
    await page.waitForFunction(() => Number(document.querySelector('#variables tr[data-token="0x4E"] input.number').value) === 0);
    assert.ok(await page.locator('#travel').isVisible());
    assert.match(await page.locator('#travel').textContent(), new RegExp(`Showing cycle ${then} of ${latest}`));
    assert.ok(!(await edit.isVisible()), 'the later edit is hidden');
    // → replays the next cycle as it ran; Now goes to the latest.
    await press('ArrowRight');
    await shown(then + 1);
    assert.equal(await pitch(), '25');
    await page.click('#now');
    await shown(latest);
    assert.equal((await difference(latestPicture, await panelPixels(page))).count, 0, 'the latest picture');
    assert.ok(!(await page.locator('#travel').isVisible()));
    assert.ok(await edit.isVisible());

    // An edit in the past goes on from there: the later cycles and their events are dropped.
    await press('ArrowLeft');
    await press('ArrowLeft');
    await shown(then);
    await setVariable(page, '0x4E', -10);
    const [fork] = await waitForEvent(page, (e) => e.type === 'fork');
    assert.equal(fork.cycle, then);
    await page.locator('#travel').waitFor({ state: 'hidden' });
    assert.equal(await edit.count(), 0, 'the dropped edit is gone from the events');
    assert.ok(!(await page.evaluate(() => window.panelTimeline.some((e) => e.type === 'set' && e.value === 25))));
    await singleCycle(page);
    const forked = await difference(latestPicture, await panelPixels(page));
    assert.ok(forked.count > 500, 'the sphere shows the new pitch');
    await press('ArrowLeft');
    await shown(then);
    assert.equal((await difference(thenPicture, await panelPixels(page))).count, 0, 'the fork keeps what came before');
    // A recording started in the past starts from the panel shown: the edits made before it
    // are its warm-up; the -10, made in the cycle shown, had not acted yet and goes with the fork.
    await press('r');
    await page.waitForFunction((then) => window.panelTimeline.filter((e) => e.type === 'fork' && e.cycle === then).length === 1 &&
      document.getElementById('record').textContent === 'Stop', then);
    const recording = await page.evaluate(() => fetch('/api/recording').then((r) => r.json()));
    const carried = JSON.stringify([recording.warm_up, recording.steps]);
    assert.ok(carried.includes('"sphere_pitch":0') && !carried.includes('"sphere_pitch":-10') &&
      !carried.includes('"sphere_pitch":25'), carried);
    await press('r');
    await page.click('#discard-recording');
  } finally {
    await control(page, 'now');
    await control(page, 'resume');
  }
  // A view-only page may not travel.
  const display = await serve('--view-only');
  const refused = await request(display.port, { method: 'POST', path: '/api/control', body: '{"what":"back"}',
    headers: { Host: `127.0.0.1:${display.port}`, Origin: `http://127.0.0.1:${display.port}`, 'Content-Type': 'application/json' } });
  assert.equal(refused.status, 403);
  display.child.kill('SIGTERM');
});

test('the timeline goes to any cycle: a drag, an event, Home, End, PgUp; a held ← asks for one cycle at a time', async () => {
  const shown = (cycle) => page.waitForFunction((cycle) => window.panelStats.shownCycle === cycle && window.panelStats.cycle === cycle,
    cycle, { timeout: 10000 }).then(() => page.evaluate(() => window.panelIdle()));
  const travel = () => page.evaluate(() => ({ ...window.panelTravel.state }));
  const press = async (key) => {
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press(key);
  };
  const asked = [];
  const count = (request) => { if (request.url().endsWith('/api/control')) asked.push(JSON.parse(request.postData())); };
  page.on('request', count);
  await page.waitForFunction(() => window.panelTravel.state.now - window.panelTravel.state.first > 1100, null, { timeout: 60000 });
  await pause(page);
  try {
    const { first, now } = await travel();
    await shown(now);
    const nowPicture = await pictureDigest(page);
    // A jump of 1,000 cycles back, timed from the ask to the panel drawn.
    const started = Date.now();
    await page.evaluate((cycle) => window.panelTravel.goTo(cycle), now - 1000);
    await shown(now - 1000);
    const line = `a jump of 1,000 cycles back (of ${now - first}) showed the panel in ${Date.now() - started} ms ` +
      `at load ${(await fs.readFile('/proc/loadavg', 'utf8')).split(' ')[0]}`;
    console.log(line);
    await fs.appendFile(path.join(out, 'measured.txt'), line + '\n');
    // The page got only what differs from what it showed: its picture is the one a page
    // opened now gets whole.
    const fresh = await openPage(main.url);
    try {
      assert.equal(await pictureDigest(page), await pictureDigest(fresh), 'the jumped page shows what a new page shows');
    } finally {
      await fresh.close();
    }

    // A click on the timeline goes to the cycle under it: its middle is halfway.
    const strip = await page.locator('#strip').boundingBox();
    await page.mouse.click(strip.x + strip.width / 2, strip.y + strip.height / 2);
    const middle = Math.round((first + now) / 2);
    await page.waitForFunction((middle) => Math.abs(window.panelStats.shownCycle - middle) <= (window.panelTravel.state.now - window.panelTravel.state.first) / 100 + 1, middle);
    // A drag ends where it is let go.
    await page.mouse.move(strip.x + strip.width * 0.2, strip.y + 10);
    await page.mouse.down();
    await page.mouse.move(strip.x + strip.width * 0.5, strip.y + 10, { steps: 8 });
    await page.mouse.move(strip.x + strip.width - 1, strip.y + 10, { steps: 8 });
    await page.mouse.up();
    await shown(now);

    await press('Home');
    await shown(first);
    await press('PageDown');
    await shown(first + 100);
    await press('End');
    await shown(now);
    assert.equal(await pictureDigest(page), nowPicture, 'back at the latest cycle from the first, its picture');
    await press('PageUp');
    await shown(now - 100);

    // Thirty presses of ← as fast as a held key repeats: the page asks again only once the
    // server answered, for the cycle reached by then, and lands on the thirtieth.
    asked.length = 0;
    for (let i = 0; i < 30; i += 1) await page.keyboard.press('ArrowLeft', { delay: 0 });
    await shown(now - 130);
    assert.ok(asked.length < 30 && asked.at(-1).cycle === now - 130, JSON.stringify(asked));

    // A click on an event shows the panel just after its cycle.
    const clicked = await page.evaluate(({ first, now }) => {
      const item = [...document.querySelectorAll('#timeline li')].findLast((li) => Number(li.dataset.cycle) >= first &&
        Number(li.dataset.cycle) < now - 140);
      item?.click();
      return item ? Number(item.dataset.cycle) : null;
    }, { first, now });
    assert.ok(clicked !== null, 'an event to click');
    await shown(clicked + 1);
  } finally {
    page.off('request', count);
    await control(page, 'now');
    await control(page, 'resume');
  }
});

test('a mouse area says on hover what a click there does', async () => {
  const layout = await page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  const area = layout.areas.find((a) => a.gauge === 'powerlevers');
  const at = await screenPoint(page, area.x + 3, area.y + 3);
  await page.mouse.move(at.x, at.y);
  assert.match(await page.locator('#area-tip').textContent(), /powerlevers area \d: .*lever/);

  // The tip stays inside the panel near its right and bottom edges.
  const panel = await page.locator('#panel').boundingBox();
  for (const [x, y] of [[layout.width - 3, 40], [40, layout.height - 3], [layout.width - 3, layout.height - 3]]) {
    const over = layout.areas.find((a) => x >= a.x && y >= a.y && x < a.x + a.width && y < a.y + a.height);
    if (!over) continue;
    const point = await screenPoint(page, x, y);
    await page.mouse.move(point.x, point.y);
    const tip = await page.locator('#area-tip').boundingBox();
    assert.ok(tip.x >= panel.x - 1 && tip.y >= panel.y - 1 && tip.x + tip.width <= panel.x + panel.width + 1 &&
      tip.y + tip.height <= panel.y + panel.height + 1, `tip ${JSON.stringify(tip)} at (${x}, ${y}) in ${JSON.stringify(panel)}`);
  }

  // The thrust rating buttons say what they need and whether it holds; a click that does
  // nothing for want of it says why.
  const flex = layout.areas.find((a) => a.gauge === 'limitsel' && a.number === 2);
  const sharedRow = '#shared tr[data-name="LIMITSELMAP"]';
  const word = Number(await page.locator(`${sharedRow} td.value`).getAttribute('data-value'));
  await setField(page, sharedRow, '/api/shared', 0);
  try {
    await page.waitForFunction(() => document.querySelector('#shared td.value').dataset.value === '0');
    const point = await screenPoint(page, flex.x + flex.width / 2, flex.y + flex.height / 2);
    await page.mouse.move(point.x, point.y);
    assert.match(await page.locator('#area-tip .unmet').textContent(), /needs LIMITSELMAP = 1; it is 0/);
    await page.mouse.click(point.x, point.y);
    assert.match(await page.locator('#notice').textContent(), /limitsel area 2 did nothing: needs LIMITSELMAP = 1; it is 0/);
    await setField(page, sharedRow, '/api/shared', 1);
    await page.waitForFunction(() => document.querySelector('#shared td.value').dataset.value === '1');
    await page.mouse.move(point.x + 1, point.y);
    assert.equal(await page.locator('#area-tip .unmet').count(), 0);
    assert.match(await page.locator('#area-tip').textContent(), /LIMITSELMAP = 1: it is 1/);
  } finally {
    await setField(page, sharedRow, '/api/shared', word);
  }
});

test('a number that is no number is refused in place with the reason; the variable keeps its value', async () => {
  await page.fill('#filter', '');
  await setVariable(page, '0x4E', 7);
  await page.waitForFunction(() => document.querySelector('#variables tr[data-token="0x4E"] td.value').dataset.value === '7');
  const field = page.locator('#variables tr[data-token="0x4E"] input.number');
  const sent = [];
  const watch = (request) => { if (request.url().endsWith('/api/variable')) sent.push(request.postData()); };
  page.on('request', watch);
  try {
    for (const [typed, why] of [['', /empty/], ['1e400', /too large/]]) {
      await field.fill(typed);
      await field.press('Enter');
      assert.match(await page.locator('#variables tr[data-token="0x4E"] .refusal').textContent(), why, typed);
      assert.equal(await field.inputValue(), typed, 'kept as typed, to be corrected');
    }
    // Whole numbers only in the shared word.
    const shared = page.locator('#shared input.number');
    await shared.fill('1.5');
    await shared.press('Enter');
    assert.match(await page.locator('#shared .refusal').textContent(), /whole number/);
    await page.evaluate(() => document.activeElement.blur());
    await page.waitForTimeout(300);
    assert.deepEqual(sent, []);
  } finally {
    page.off('request', watch);
  }
  const values = await page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  assert.equal(values.variables.find((v) => v.token === '0x4E').value, 7);
  // Leaving the field gave it back the panel's value.
  assert.equal(await field.inputValue(), '7');
});

test('plots: a variable and an element value over the cycles, events on the same axis, values at a time, CSV', async () => {
  await page.fill('#filter', '');
  await page.check('#variables tr[data-token="0x4E"] input[data-plot]');
  await page.selectOption('#element-choice', 'element:adimain.attitude_sphere:1');
  await page.click('#plot-element');
  // Paused while hovering, so the plot's cycle axis holds still.
  await control(page, 'pause');
  let edit;
  try {
    for (const pitch of [5, 15]) {
      await setVariable(page, '0x4E', pitch);
      await singleCycle(page);
    }
    [edit] = await waitForEvent(page, (e) => e.type === 'set' && e.token === '0x4E' && e.value === 15);
    // Hovering the plot at the edit's cycle shows the values then and the edit.
    const box = await page.locator('#plot').boundingBox();
    const x = await page.evaluate((cycle) => window.panelPlot.screenX(cycle), edit.cycle);
    await page.mouse.move(x, box.y + 20);
    const readout = await page.locator('#plot-readout').textContent();
    assert.match(readout, /sphere_pitch \(0x4E\) = 15 deg\n/);
    assert.match(readout, /event: set sphere_pitch \(0x4E\) = 15 deg/);
  } finally {
    await control(page, 'resume');
  }
  const download = page.waitForEvent('download');
  await page.click('#plot-csv');
  const file = path.join(scratch, 'plot.csv');
  await (await download).saveAs(file);
  const rows = (await fs.readFile(file, 'utf8')).trim().split('\n');
  assert.equal(rows[0], 'cycle,"sphere_pitch (0x4E) [deg]","adimain.attitude_sphere channel 1"');
  const at = rows.find((row) => row.startsWith(`${edit.cycle},`));
  assert.ok(at && at.split(',')[1] === '15', `row of cycle ${edit.cycle}: ${at}`);
  // Every sample the page keeps, not only the cycles on screen.
  const [kept, span] = await page.evaluate(() => [window.panelPlot.samples.length, window.panelPlot.span]);
  assert.ok(rows.length - 1 > span && rows.length - 1 <= kept, `${rows.length - 1} rows of ${kept} samples kept`);
  await page.click('#plot-clear');
});

test('another device: only with the token; a foreign Origin changes nothing; view-only presses nothing', async () => {
  const shared = await serve('--listen', '127.0.0.2');
  assert.match(shared.url, /^http:\/\/127\.0\.0\.2:\d+\/\?token=[0-9a-f]{32}$/);
  const bare = `http://127.0.0.2:${shared.port}/`;
  const other = await browser.newPage();
  const refused = await other.goto(bare);
  assert.equal(refused.status(), 403);
  const state = () => other.evaluate(() => fetch('/api/panel').then((r) => r.status === 200 ? r.json() : r.status));
  assert.equal(await state(), 403, 'nothing is served without the token');
  const forged = await other.evaluate(() => fetch('/api/control', { method: 'POST', body: '{"what":"pause"}' }).then((r) => r.status));
  assert.equal(forged, 403);
  await other.goto(shared.url);
  await other.waitForFunction(() => window.panelStats?.frames > 0);
  assert.equal((await state()).paused, false, 'the refused request changed nothing');
  await other.keyboard.press(' ');
  await other.waitForFunction(() => document.getElementById('pause').textContent === 'Resume');
  // With the token's cookie but from another site's page.
  const cookies = (await browser.cookies(bare)).filter((c) => c.name.startsWith('panelbench_token_'));
  assert.equal(cookies.length, 1);
  const foreign = await request(shared.port, { address: '127.0.0.2', method: 'POST', path: '/api/control', body: '{"what":"resume"}',
    headers: { Host: `127.0.0.2:${shared.port}`, Origin: 'http://attacker.example', Cookie: `${cookies[0].name}=${cookies[0].value}` } });
  assert.equal(foreign.status, 403);
  assert.equal((await state()).paused, true);
  await other.close();

  const display = await serve('--listen', '127.0.0.2', '--view-only');
  const viewer = await browser.newPage();
  await viewer.goto(display.url);
  await viewer.waitForFunction(() => window.panelStats?.frames > 0);
  assert.ok(await viewer.locator('#view-only').isVisible());
  assert.ok(!(await viewer.locator('#pause').isVisible()), 'no controls');
  const pressed = await viewer.evaluate(() => fetch('/api/control', { method: 'POST', body: '{"what":"pause"}' }).then((r) => r.status));
  assert.equal(pressed, 403);
  await viewer.close();
});
