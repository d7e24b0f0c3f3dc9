// A headless Firefox driven over WebDriver BiDi, its built-in WebSocket protocol: the same pages,
// inputs and checks as the Chromium client (cdp.mjs) offers.
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {waitFor} from './wait_for.mjs';

// Debian's node-ws, found through NODE_PATH as CommonJS modules are.
const WebSocket = createRequire(import.meta.url)('ws');

// WebDriver's codes of the keys that type no character.
const kKeyCodes = {Enter: '\uE007', Escape: '\uE00C', Backspace: '\uE003', Alt: '\uE00A', Control: '\uE009',
                   ArrowLeft: '\uE012', ArrowRight: '\uE014'};
// A phone: fingers, no mouse, and its browser's name.
const kPhonePrefs = {
  'dom.w3c_touch_events.enabled': 1,
  'ui.primaryPointerCapabilities': 1,  // coarse, without hover
  'ui.allPointerCapabilities': 1,
  'general.useragent.override': 'Mozilla/5.0 (Android 14; Mobile; rv:128.0) Gecko/128.0 Firefox/128.0',
};

export class Browser {
  // A phone's browser when `phone` is set: touch and coarse pointer media, a mobile user agent.
  static async launch({phone = false, executable = '/usr/bin/firefox-esr'} = {}) {
    const profile = mkdtempSync(join(tmpdir(), 'vgafx-firefox-'));
    const prefs = {
      // A microphone that beeps, granted without asking.
      'media.navigator.streams.fake': true,
      'media.navigator.permission.disabled': true,
      'full-screen-api.allow-trusted-requests-only': false,
      ...(phone ? kPhonePrefs : {}),
    };
    writeFileSync(join(profile, 'user.js'),
                  Object.entries(prefs).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(''));
    const child = spawn(executable, ['--headless', '--no-remote', '--profile', profile, '--remote-debugging-port', '0'],
                        {stdio: ['ignore', 'ignore', 'pipe']});
    const url = await new Promise((resolve, reject) => {
      let stderr = '';
      child.stderr.on('data', (d) => {
        stderr += d;
        const found = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(stderr);
        if (found) resolve(found[1]);
      });
      child.once('exit', (code) => reject(new Error(`firefox ended (${code}) before it listened: ${stderr}`)));
    });
    const socket = new WebSocket(`${url}/session`);
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    });
    const browser = new Browser(child, profile, socket);
    await browser.send('session.new', {capabilities: {}});
    await browser.send('session.subscribe', {events: ['log.entryAdded']});
    return browser;
  }

  constructor(child, profile, socket) {
    this.name = 'firefox';
    this.child = child;
    this.profile = profile;
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    socket.on('message', (data) => this.receive(JSON.parse(data)));
  }

  receive(message) {
    if (message.id && this.pending.has(message.id)) {
      const {resolve, reject, method} = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.type === 'error') reject(new Error(`${method}: ${message.error}: ${message.message}`));
      else resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params = {}) {
    const id = this.nextId++;
    this.socket.send(JSON.stringify({id, method, params}));
    return new Promise((resolve, reject) => this.pending.set(id, {resolve, reject, method}));
  }

  // A new tab on `url`; `viewport` {width, height, scale} as a phone's screen.
  async newPage(url, {viewport} = {}) {
    const {context} = await this.send('browsingContext.create', {type: 'tab'});
    const page = new Page(this, context);
    if (viewport) await page.setViewport(viewport);
    await this.send('browsingContext.navigate', {context, url, wait: 'complete'});
    return page;
  }

  async close() {
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    await this.send('browser.close').catch(() => this.child.kill());
    this.socket.close();
    await exited;
    rmSync(this.profile, {recursive: true, force: true, maxRetries: 10, retryDelay: 100});
  }
}

export class Page {
  constructor(browser, context) {
    this.browser = browser;
    this.context = context;
    this.consoleErrors = [];
    browser.listeners.push((m) => {
      if (m.method === 'log.entryAdded' && m.params.source?.context === context && m.params.level === 'error')
        this.consoleErrors.push(m.params.text);
    });
  }

  async evaluate(expression) {
    // The value comes back as JSON text, which keeps large arrays cheap.
    const result = await this.browser.send('script.evaluate', {
      expression: `(async () => JSON.stringify(await (${expression})))()`,
      target: {context: this.context}, awaitPromise: true, userActivation: false});
    if (result.type === 'exception') throw new Error(`${expression}: ${result.exceptionDetails.text}`);
    return result.result.type === 'string' ? JSON.parse(result.result.value) : undefined;
  }

  waitFor(expression, timeoutMs) {
    return waitFor((e) => this.evaluate(e), expression, timeoutMs);
  }

  setViewport({width, height, scale = 1}) {
    return this.browser.send('browsingContext.setViewport', {context: this.context, viewport: {width, height}, devicePixelRatio: scale});
  }

  reload() {
    return this.browser.send('browsingContext.reload', {context: this.context, wait: 'complete'});
  }

  close() {
    return this.browser.send('browsingContext.close', {context: this.context});
  }

  async chooseFile(selector, path) {
    const {result} = await this.browser.send('script.evaluate', {
      expression: `document.querySelector(${JSON.stringify(selector)})`, target: {context: this.context}, awaitPromise: false});
    await this.browser.send('input.setFiles', {context: this.context, element: {sharedId: result.sharedId}, files: [path]});
  }

  pointer(pointerType, actions) {
    return this.browser.send('input.performActions', {context: this.context, actions: [
      {type: 'pointer', id: pointerType, parameters: {pointerType}, actions}]});
  }

  click(x, y) {
    return this.pointer('mouse', [{type: 'pointerMove', x: Math.round(x), y: Math.round(y)},
                                  {type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0}]);
  }

  tap(x, y) {
    return this.pointer('touch', [{type: 'pointerMove', x: Math.round(x), y: Math.round(y)},
                                  {type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0}]);
  }

  // A finger on (x, y) until `released()` resolves.
  async touchHold(x, y, released) {
    await this.pointer('touch', [{type: 'pointerMove', x: Math.round(x), y: Math.round(y)}, {type: 'pointerDown', button: 0}]);
    await released();
    await this.pointer('touch', [{type: 'pointerUp', button: 0}]);
  }

  // A key by its DOM name ('d', 'Enter', ' '), with Alt or Ctrl held.
  pressKey(key, {alt = false, ctrl = false} = {}) {
    const value = kKeyCodes[key] ?? key;
    const held = [...(alt ? [kKeyCodes.Alt] : []), ...(ctrl ? [kKeyCodes.Control] : [])];
    const actions = [...held.map((v) => ({type: 'keyDown', value: v})), {type: 'keyDown', value}, {type: 'keyUp', value},
                     ...held.reverse().map((v) => ({type: 'keyUp', value: v}))];
    return this.browser.send('input.performActions', {context: this.context, actions: [{type: 'key', id: 'keyboard', actions}]});
  }

  // Another tab in front of this one, until the returned function closes it.
  async hideBehindAnotherTab() {
    const {context} = await this.browser.send('browsingContext.create', {type: 'tab'});
    await this.browser.send('browsingContext.activate', {context});
    return async () => {
      await this.browser.send('browsingContext.close', {context});
      await this.browser.send('browsingContext.activate', {context: this.context});
    };
  }
}
