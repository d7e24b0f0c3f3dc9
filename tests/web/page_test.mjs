// The web page in a real browser: Debian's headless Chromium loads out/web from a server on
// 127.0.0.1 and checks the pictures against the native programs' headless runs, a key, the sound.
// Usage: node tests/web/page_test.mjs SITE_DIR NATIVE_BIN_DIR
import {execFileSync} from 'node:child_process';
import {createReadStream, existsSync, mkdtempSync, rmSync} from 'node:fs';
import {createServer} from 'node:http';
import {tmpdir} from 'node:os';
import {extname, join, normalize} from 'node:path';

import {Browser} from './cdp.mjs';
import {readPng} from './png.mjs';

const [site, nativeBin] = process.argv.slice(2);
const kRefreshHz = 25.175e6 / (800 * 449);
const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm'};

function serve(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': kTypes[extname(file)] || 'application/octet-stream'});
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const scratch = mkdtempSync(join(tmpdir(), 'vgafx-web-test-'));
function nativeRun(program, args) {
  const png = join(scratch, `${program}-${Date.now()}.png`);
  const started = process.hrtime.bigint();
  execFileSync(join(nativeBin, program), ['--headless', ...args, '--screenshot', png], {stdio: 'ignore'});
  const wallS = Number(process.hrtime.bigint() - started) / 1e9;
  return {picture: readPng(png), wallS};
}

function rgba(picture) {
  const data = new Uint8Array(picture.width * picture.height * 4);
  for (let i = 0; i < picture.width * picture.height; ++i) data.set(picture.rgb.subarray(3 * i, 3 * i + 3), 4 * i);
  return data;
}

function differingPixels(page, native) {
  if (page.width !== native.width || page.height !== native.height)
    return `size ${page.width}x${page.height} against ${native.width}x${native.height}`;
  let differing = 0;
  for (let i = 0; i < native.width * native.height; ++i)
    if (page.data[4 * i] !== native.rgb[3 * i] || page.data[4 * i + 1] !== native.rgb[3 * i + 1] ||
        page.data[4 * i + 2] !== native.rgb[3 * i + 2]) differing++;
  return differing;
}

const failures = [];
function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? `: ${detail}` : ''}`);
  if (!ok) failures.push(name);
}

async function runPage(browser, base, query, duringRun = async () => {}) {
  const page = await browser.newPage(`${base}/?${query}`);
  await page.waitFor('window.vgafxPage && vgafxPage.refreshesShown > 0', 30000);
  const started = Date.now();
  await duringRun(page);
  await page.waitFor('vgafxPage.ended', 120000);
  const wallS = (Date.now() - started) / 1000;
  return {page, wallS, frame: await page.evaluate('vgafxPage.frameRgba()')};
}

// The same URL options as the native command line; the page's picture at the end of the run is
// the native screenshot's, pixel for pixel.
async function samePicture(browser, base, program, options, nativeFiles = []) {
  const query = `program=${program}&` + Object.entries(options).map(([k, v]) => v === '' ? k : `${k}=${v}`).join('&');
  const args = [...nativeFiles, ...Object.entries(options).flatMap(([k, v]) => v === '' ? [`--${k}`] : [`--${k}`, v])];
  const {page, wallS, frame} = await runPage(browser, base, query);
  const native = nativeRun(program, args);
  const differing = differingPixels(frame, native.picture);
  check(`${query} shows the native picture`, differing === 0, `${differing} pixels differ`);
  check(`${query} logs no error`, page.consoleErrors.length === 0, page.consoleErrors.join('; '));
  return {wallS, nativeWallS: native.wallS};
}

async function main() {
  const server = await serve(site);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = Browser.launch();
  try {
    await samePicture(browser, base, 'gyrolux', {until: '3', seed: '1', keys: '2:Space'});
    await samePicture(browser, base, 'polarix', {keys: '0.5:d', until: '3', seed: '1'});

    // The line-in hears the machine's own sound by default, as natively; the text screen at the
    // end of fizzan3 is drawn with the same console font.
    await samePicture(browser, base, 'audiodrom', {headless: '', until: '6', seed: '1'});
    const silent = nativeRun('audiodrom', ['--until', '6', '--seed', '1', '--input', 'silence']).picture;
    const heard = nativeRun('audiodrom', ['--until', '6', '--seed', '1']).picture;
    check('what audiodrom hears shows in its picture', differingPixels({...heard, data: rgba(heard)}, silent) > 0);
    await samePicture(browser, base, 'fizzan3', {keys: '1:Esc', until: '3', seed: '1'});
    // radplay's own text screen of the built-in tune, its channels muted and unmuted by keys.
    await samePicture(browser, base, 'radplay', {headless: '', until: '4', keys: '1:3,2:Minus,3:Right'},
                      [join(nativeBin, 'melody.rad')]);

    // Bad URL values are refused as on the command line: an empty one is no flag and takes no
    // other option's text, and a long one is echoed as a short prefix.
    for (const [query, wanted] of [['program=gyrolux&until=&headless', '--until: the value is empty'],
                                   [`program=gyrolux&headless&until=${'9'.repeat(10000)}`, `got '${'9'.repeat(40)}...'`]]) {
      const page = await browser.newPage(`${base}/?${query}`);
      await page.waitFor('window.vgafxPage && vgafxPage.ended', 30000);
      const status = await page.evaluate('document.getElementById("status").textContent');
      const exitCode = await page.evaluate('vgafxPage.exitCode');
      check(`${query.slice(0, 40)} is refused in a short line`, exitCode === 2 && status.includes(wanted) && status.length < 300,
            `exit code ${exitCode}: ${status.slice(0, 300)}`);
    }

    // A key typed on the page: polarix draws pattern D, not the one it starts with. Natively a key
    // anywhere from 0.03 s to 3 s of virtual time shows the same picture at 8 s; the key is typed
    // after half a second of the page's frames.
    {
      const {page, frame} = await runPage(browser, base, 'program=polarix&until=8&seed=1', async (p) => {
        await p.waitFor('vgafxPage.refreshesShown >= 30', 10000);
        await p.pressKey('d', 'KeyD', 68);
      });
      const withKey = nativeRun('polarix', ['--until', '8', '--seed', '1', '--keys', '0.5:d']).picture;
      const without = nativeRun('polarix', ['--until', '8', '--seed', '1']).picture;
      check('a key on the page reaches polarix', differingPixels(frame, withKey) === 0 && differingPixels(frame, without) > 0,
            `${differingPixels(frame, withKey)} pixels differ from pattern D, ${differingPixels(frame, without)} from the first pattern`);
      check('polarix with a key logs no error', page.consoleErrors.length === 0, page.consoleErrors.join('; '));
    }

    // The programs with sound: it starts on the first click, and samples of the bus reach WebAudio.
    for (const query of ['program=audiodrom&until=20&seed=1', 'program=radplay&until=20']) {
      const program = new URLSearchParams(query).get('program');
      const page = await browser.newPage(`${base}/?${query}`);
      await page.waitFor('window.vgafxPage && vgafxPage.refreshesShown > 0', 30000);
      const hintBefore = await page.evaluate('!document.getElementById("sound-hint").hidden');
      await page.click(100, 100);
      await page.waitFor('vgafxPage.sound.peak > 0.001', 20000).catch(() => {});
      const sound = await page.evaluate('vgafxPage.sound.played > 0 && ({posted: vgafxPage.sound.posted, played: vgafxPage.sound.played, peak: vgafxPage.sound.peak, hint: !document.getElementById("sound-hint").hidden})');
      check(`${program} shows the sound hint until the first click`, hintBefore && sound && !sound.hint);
      check(`${program} plays the bus after the first click`, sound && sound.posted > 0 && sound.played > 0 && sound.peak > 0.001,
            JSON.stringify(sound));
      check(`${program} logs no error`, page.consoleErrors.length === 0, page.consoleErrors.join('; '));
    }

    // audiodrom's line-in from the microphone or a sound file chosen on the page: started without
    // one (silence), its picture at the end shows what it heard.
    {
      const silent = nativeRun('audiodrom', ['--until', '5', '--seed', '1', '--input', 'silence']).picture;
      const wav = join(scratch, 'tune.wav');
      execFileSync(join(nativeBin, 'radplay'), [join(nativeBin, 'melody.rad'), '--headless', '--until', '6', '--wav', wav], {stdio: 'ignore'});
      const choices = {
        'the microphone': (p) => p.evaluate('document.getElementById("line-in-mic").click()'),
        'a sound file': (p) => p.chooseFile('#line-in-file', wav),
      };
      for (const [source, choose] of Object.entries(choices)) {
        const {page, frame} = await runPage(browser, base, 'program=audiodrom&until=5&seed=1&input=silence', async (p) => {
          await p.click(100, 100);  // the sound, which the line-in's sources go through
          await choose(p);
          await p.waitFor('document.getElementById("status").textContent.startsWith("Line-in:")', 5000);
        });
        check(`audiodrom hears ${source} on the page`, differingPixels(frame, silent) > 1000, `${differingPixels(frame, silent)} pixels differ from a run that hears nothing`);
        check(`audiodrom with ${source} logs no error`, page.consoleErrors.length === 0, page.consoleErrors.join('; '));
      }
    }

    // Alt+Enter toggles fullscreen, as in the window.
    {
      const page = await browser.newPage(`${base}/?program=gyrolux&seed=1`);
      await page.waitFor('window.vgafxPage && vgafxPage.refreshesShown > 0', 30000);
      const fullscreen = () => page.evaluate('document.fullscreenElement ? document.fullscreenElement.id : null');
      await page.pressKey('Enter', 'Enter', 13, 1);
      await page.waitFor('document.fullscreenElement', 3000).catch(() => {});
      const on = await fullscreen();
      await page.pressKey('Enter', 'Enter', 13, 1);
      await page.waitFor('!document.fullscreenElement', 3000).catch(() => {});
      const off = await fullscreen();
      check('Alt+Enter toggles fullscreen', on === 'stage' && off === null, `${on}, then ${off}`);
    }

    // Virtual time keeps to the page's frames; a page hidden behind another tab pauses the
    // machine, and shown again it goes on from there without a burst.
    {
      const page = await browser.newPage(`${base}/?program=gyrolux&seed=1`);
      await page.waitFor('window.vgafxPage && vgafxPage.refreshesShown > 0', 30000);
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const sample = async () => ({wall: Date.now() / 1000, virtual: await page.evaluate('vgafxPage.virtualSeconds')});
      await sleep(1000);
      const before = await sample();
      const {targetId} = await browser.send('Target.createTarget', {url: 'about:blank', newWindow: false});
      await sleep(2000);
      const hidden = await page.evaluate('document.visibilityState');
      await browser.send('Target.closeTarget', {targetId});
      await sleep(300);
      const resumed = await sample();
      await sleep(1500);
      const after = await sample();
      const paused = resumed.virtual - before.virtual;
      const rate = (after.virtual - resumed.virtual) / (after.wall - resumed.wall);
      check('a hidden page pauses the machine and resumes without a burst',
            hidden === 'hidden' && paused < 0.6 && rate > 0.8 && rate < 1.2,
            `${hidden}: ${paused.toFixed(2)} s of virtual time over ${(resumed.wall - before.wall).toFixed(2)} s hidden and shown again, then ${rate.toFixed(2)} virtual seconds a second`);
    }

    // Speed: virtual refreshes a second of wall time, the page headless against the native run.
    for (const program of ['gyrolux', 'polarix']) {
      const until = 30;
      const {wallS, nativeWallS} = await samePicture(browser, base, program, {headless: '', until: String(until), seed: '1'});
      console.log(`     ${program}: page ${(until * kRefreshHz / wallS).toFixed(0)} refreshes/s, native ${(until * kRefreshHz / nativeWallS).toFixed(0)} refreshes/s`);
    }
  } finally {
    await browser.close();
    server.close();
    rmSync(scratch, {recursive: true, force: true});
  }
  if (failures.length) {
    console.log(`${failures.length} failed`);
    process.exit(1);
  }
  console.log('all passed');
}

await main();
