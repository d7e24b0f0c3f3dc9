// A headless Chromium driven through its DevTools protocol on a pipe: no download, no port. Its
// pages offer the same inputs and checks as the Firefox client (bidi.mjs).
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {waitFor} from './wait_for.mjs';

// The DOM's key names as the protocol wants them too: the key's code and its Windows key code.
const kKeys = {'Enter': ['Enter', 13], 'Escape': ['Escape', 27], ' ': ['Space', 32], 'Backspace': ['Backspace', 8],
               'ArrowLeft': ['ArrowLeft', 37], 'ArrowRight': ['ArrowRight', 39]};
function keyCodes(key) {
  if (kKeys[key]) return kKeys[key];
  const upper = key.toUpperCase();
  return [/[0-9]/.test(key) ? `Digit${key}` : `Key${upper}`, upper.charCodeAt(0)];
}
const kPhoneUserAgent = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Mobile Safari/537.36';

export class Browser {
  // A phone's browser when `phone` is set: each page with touch, a mobile viewport and user agent.
  static async launch({phone = false, executable = '/usr/bin/chromium'} = {}) {
    const profile = mkdtempSync(join(tmpdir(), 'vgafx-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync',
                  `--user-data-dir=${profile}`, '--remote-debugging-pipe', '--autoplay-policy=user-gesture-required',
                  // A microphone that beeps, granted without asking.
                  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    // Headless, it plays into a sound output of its own; the sound server is Firefox's.
    const env = {...process.env};
    delete env.PULSE_SERVER;
    const child = spawn(executable, args, {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], env});
    const browser = new Browser(child, profile);
    browser.phone = phone;
    return browser;
  }

  constructor(child, profile) {
    this.name = 'chromium';
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.stderr = '';
    child.stderr.on('data', (d) => { this.stderr += d; });
    let buffered = '';
    child.stdio[4].on('data', (data) => {
      buffered += data;
      let end;
      while ((end = buffered.indexOf('\0')) >= 0) {
        this.receive(JSON.parse(buffered.slice(0, end)));
        buffered = buffered.slice(end + 1);
      }
    });
  }

  receive(message) {
    if (message.id && this.pending.has(message.id)) {
      const {resolve, reject, method} = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.error) reject(new Error(`${method}: ${message.error.message}`));
      else resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    this.child.stdio[3].write(JSON.stringify({id, method, params, sessionId}) + '\0');
    return new Promise((resolve, reject) => this.pending.set(id, {resolve, reject, method}));
  }

  // A new tab on `url`; `viewport` {width, height, scale} as a phone's screen.
  async newPage(url, {viewport} = {}) {
    const {targetId} = await this.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await this.send('Target.attachToTarget', {targetId, flatten: true});
    const page = new Page(this, sessionId, targetId);
    await page.send('Runtime.enable');
    await page.send('Page.enable');
    if (this.phone) {
      await page.send('Emulation.setTouchEmulationEnabled', {enabled: true, maxTouchPoints: 5});
      await page.send('Emulation.setUserAgentOverride', {userAgent: kPhoneUserAgent});
    }
    if (viewport) await page.setViewport(viewport);
    await page.send('Page.navigate', {url});
    return page;
  }

  async close() {
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    await this.send('Browser.close').catch(() => this.child.kill());
    await exited;
    // Its helper processes may still be finishing their files.
    rmSync(this.profile, {recursive: true, force: true, maxRetries: 10, retryDelay: 100});
  }
}

export class Page {
  constructor(browser, sessionId, targetId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.targetId = targetId;
    this.consoleErrors = [];
    browser.listeners.push((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error')
        this.consoleErrors.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
      if (m.method === 'Runtime.exceptionThrown')
        this.consoleErrors.push(m.params.exceptionDetails.exception?.description ?? m.params.exceptionDetails.text);
    });
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  async evaluate(expression) {
    const {result, exceptionDetails} = await this.send('Runtime.evaluate', {expression, awaitPromise: true, returnByValue: true});
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  waitFor(expression, timeoutMs) {
    return waitFor((e) => this.evaluate(e), expression, timeoutMs);
  }

  async chooseFile(selector, path) {
    const {root} = await this.send('DOM.getDocument');
    const {nodeId} = await this.send('DOM.querySelector', {nodeId: root.nodeId, selector});
    await this.send('DOM.setFileInputFiles', {nodeId, files: [path]});
  }

  setViewport({width, height, scale = 1}) {
    return this.send('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor: scale, mobile: this.browser.phone});
  }

  reload() { return this.send('Page.reload'); }

  close() { return this.browser.send('Target.closeTarget', {targetId: this.targetId}); }

  async click(x, y) {
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', {type, x, y, button: 'left', clickCount: 1});
  }

  async tap(x, y) {
    await this.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x, y}]});
    await this.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  }

  // A finger on (x, y) until `released()` resolves.
  async touchHold(x, y, released) {
    await this.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x, y}]});
    await released();
    await this.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  }

  // A key by its DOM name ('d', 'Enter', ' '), with Alt or Ctrl held.
  async pressKey(key, {alt = false, ctrl = false} = {}) {
    const [code, keyCode] = keyCodes(key);
    const modifiers = (alt ? 1 : 0) | (ctrl ? 2 : 0);
    const text = modifiers ? undefined : key.length === 1 ? key : key === 'Enter' ? '\r' : undefined;
    const event = {key, code, windowsVirtualKeyCode: keyCode, modifiers};
    await this.send('Input.dispatchKeyEvent', {type: text ? 'keyDown' : 'rawKeyDown', text, ...event});
    await this.send('Input.dispatchKeyEvent', {type: 'keyUp', ...event});
  }

  // Another tab in front of this one, until the returned function closes it.
  async hideBehindAnotherTab() {
    const {targetId} = await this.browser.send('Target.createTarget', {url: 'about:blank', newWindow: false});
    return () => this.browser.send('Target.closeTarget', {targetId});
  }

  // What keeps the page from being installed as an app; none when it can be.
  async installabilityErrors() {
    const {installabilityErrors} = await this.send('Page.getInstallabilityErrors');
    return installabilityErrors.map((e) => e.errorId);
  }
}
