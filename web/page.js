// The page around one program: the chooser, the URL's options as the program's command line, the
// picture on the canvas, the keys, the sound. The program itself is <program>.js, built by
// tools/build-web.sh from the same code as the native programs.
'use strict';

const kPrograms = [
  ['audiodrom', 'pictures of the sound on the line-in, to a tune on the FM chip'],
  ['polarix', 'patterns on polar coordinates; 0-9 and A-Z choose one'],
  ['fizzan3', 'seventeen sparks over a fire; Plus and Minus, Space'],
  ['gyrolux', 'three coordinate systems turning over a colour wheel'],
  ['radplay', 'the built-in tune on the FM chip'],
];
// What the command line of each program gets besides the URL's options.
const kFixedArguments = {radplay: ['/data/melody.rad']};
const kWithSound = new Set(['audiodrom', 'radplay']);
// Options that name files or devices of a computer; a page has neither.
const kRefused = new Set(['screenshot', 'wav', 'opl-log', 'vgm', 'render', 'render-format', 'record', 'record-size', 'record-fps',
                          'audio-device', 'mic-device', 'list-devices', 'data-dir', 'scale', 'help', 'version']);

const canvas = document.getElementById('screen');
const statusLine = document.getElementById('status');
const soundHint = document.getElementById('sound-hint');

const vgafxPage = {
  program: null,
  ended: false,
  exitCode: null,
  refreshesShown: 0,
  virtualSeconds: 0,  // of the picture shown
  sound: {context: null, node: null, posted: 0, played: 0, peak: 0},
  source: document.createElement('canvas'),  // the display at its own size
  scaled: document.createElement('canvas'),  // whole multiples of it

  showPicture(rgb, width, height, virtualSeconds) {
    this.virtualSeconds = virtualSeconds;
    const source = this.source;
    if (source.width !== width || source.height !== height) {
      source.width = width;
      source.height = height;
      this.image = new ImageData(width, height);
    }
    const rgba = this.image.data;
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
      rgba[j] = rgb[i];
      rgba[j + 1] = rgb[i + 1];
      rgba[j + 2] = rgb[i + 2];
      rgba[j + 3] = 255;
    }
    source.getContext('2d').putImageData(this.image, 0, 0);
    this.refreshesShown++;
    this.draw();
  },

  // As the window does: a whole-number enlargement at least as large as the shown area, without
  // smoothing, then smoothed down to the largest 4:3 area, so that only the edges between pixels
  // are blended.
  draw() {
    const source = this.source;
    if (!source.width) return;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    let shownWidth = width, shownHeight = Math.floor(width * 3 / 4);
    if (shownHeight > height) {
      shownHeight = height;
      shownWidth = Math.floor(height * 4 / 3);
    }
    const scaled = this.scaled;
    const scaledWidth = source.width * Math.max(1, Math.ceil(shownWidth / source.width));
    const scaledHeight = source.height * Math.max(1, Math.ceil(shownHeight / source.height));
    if (scaled.width !== scaledWidth || scaled.height !== scaledHeight) {
      scaled.width = scaledWidth;
      scaled.height = scaledHeight;
    }
    const scaledContext = scaled.getContext('2d');
    scaledContext.imageSmoothingEnabled = false;
    scaledContext.drawImage(source, 0, 0, scaledWidth, scaledHeight);
    const context = canvas.getContext('2d');
    context.fillStyle = '#000';
    context.fillRect(0, 0, width, height);
    context.imageSmoothingEnabled = true;
    context.drawImage(scaled, Math.floor((width - shownWidth) / 2), Math.floor((height - shownHeight) / 2),
                      shownWidth, shownHeight);
  },

  // The 320x200 (or 640x400) picture as RGBA bytes, for whoever checks the page.
  frameRgba() {
    const {width, height} = this.source;
    return {width, height, data: Array.from(this.source.getContext('2d').getImageData(0, 0, width, height).data)};
  },

  playSound(samples, rateHz) {
    const node = this.sound.node;
    if (!node) return;
    const block = new Float32Array(samples.length);
    for (let i = 0; i < samples.length; ++i) block[i] = samples[i] / 32768;
    node.port.postMessage({samples: block, rateHz}, [block.buffer]);
    this.sound.posted += samples.length;
  },

  runEnded(exitCode) {
    this.ended = true;
    this.exitCode = exitCode;
    if (!statusLine.classList.contains('error'))
      statusLine.textContent = `${this.program} ended (exit code ${exitCode})`;
  },
};
window.vgafxPage = vgafxPage;

function showChooser(current) {
  const nav = document.getElementById('chooser');
  for (const [name, description] of kPrograms) {
    const link = document.createElement('a');
    link.href = `?program=${name}`;
    link.textContent = name;
    link.title = description;
    if (name === current) link.setAttribute('aria-current', 'page');
    nav.append(link);
  }
}

// How much of a bad value a message echoes, as on the command line.
const kEchoedChars = 40;
function shortened(text) {
  return text.length > kEchoedChars ? `${text.slice(0, kEchoedChars)}...` : text;
}

// "?program=polarix&keys=0.5:d&until=5" -> ["--keys=0.5:d", "--until=5"]. A name alone is a flag
// ("&headless"); a name with "=" keeps its value even when empty ("until="), so that the program
// refuses it as the command line does, and never takes the next option for its value.
function commandLine(search) {
  const args = [];
  for (const part of search.replace(/^\?/, '').split('&')) {
    if (part === '') continue;
    const equals = part.indexOf('=');
    const decode = (text) => decodeURIComponent(text.replace(/\+/g, ' '));
    const name = decode(equals < 0 ? part : part.slice(0, equals));
    if (name === 'program') continue;
    if (kRefused.has(name)) throw new Error(`the page has no use for '${shortened(name)}': it names a file or a device`);
    args.push(equals < 0 ? `--${name}` : `--${name}=${decode(part.slice(equals + 1))}`);
  }
  return args;
}

function showError(text) {
  statusLine.classList.add('error');
  statusLine.textContent = statusLine.textContent ? `${statusLine.textContent}\n${text}` : text;
}

async function startSound() {
  const sound = vgafxPage.sound;
  if (sound.context) return;
  sound.context = new AudioContext();
  await sound.context.audioWorklet.addModule('sound_worklet.js');
  sound.node = new AudioWorkletNode(sound.context, 'line-out-player', {outputChannelCount: [2]});
  sound.node.port.onmessage = (e) => {
    sound.played = e.data.played;
    sound.peak = e.data.peak;
  };
  sound.node.connect(sound.context.destination);
  await sound.context.resume();
  soundHint.hidden = true;
}

// Copies samples into the program's memory for `take(pointer, count)`.
function handOver(samples, take) {
  const pointer = Module._malloc(samples.length * 4);
  Module.HEAPF32.set(samples, pointer >> 2);
  take(pointer, samples.length);
  Module._free(pointer);
}

async function useMicrophone() {
  await startSound();
  const context = vgafxPage.sound.context;
  const stream = await navigator.mediaDevices.getUserMedia({audio: true});
  const capture = new AudioWorkletNode(context, 'line-in-capture');
  capture.port.onmessage = (e) =>
    handOver(e.data, (pointer, count) => Module._web_line_in_microphone(pointer, count, context.sampleRate));
  context.createMediaStreamSource(stream).connect(capture);
  statusLine.textContent = 'Line-in: the microphone';
}

// A sound file on the line-in, heard on the speakers too, as the native --input with a file.
async function useSoundFile(file) {
  await startSound();
  const context = vgafxPage.sound.context;
  const sound = await context.decodeAudioData(await file.arrayBuffer());
  const mono = new Float32Array(sound.length);
  for (let c = 0; c < sound.numberOfChannels; ++c) {
    const channel = sound.getChannelData(c);
    for (let i = 0; i < mono.length; ++i) mono[i] += channel[i] / sound.numberOfChannels;
  }
  handOver(mono, (pointer, count) => Module._web_line_in_clip(pointer, count, sound.sampleRate));
  const player = context.createBufferSource();
  player.buffer = sound;
  player.connect(context.destination);
  player.start();
  statusLine.textContent = `Line-in: ${file.name}`;
}

function offerLineIn(params) {
  const report = (e) => showError(`line-in: ${e.message}`);
  document.getElementById('line-in').hidden = false;
  document.getElementById('line-in-mic').onclick = () => useMicrophone().catch(report);
  document.getElementById('line-in-file').onchange = (e) => {
    if (e.target.files[0]) useSoundFile(e.target.files[0]).catch(report);
  };
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    if (e.dataTransfer.files[0]) useSoundFile(e.dataTransfer.files[0]).catch(report);
  });
  if (params.get('input') === 'mic')
    window.addEventListener('pointerdown', () => useMicrophone().catch(report), {once: true});
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.getElementById('stage').requestFullscreen();
}

// Keys go to the program through the same key table as the window's; the page keeps those the
// programs have no use for.
let keyName = 0;
function onKey(e) {
  if (e.key === 'Enter' && e.altKey) {
    toggleFullscreen();
    e.preventDefault();
    return;
  }
  if (!Module._web_press_key) return;
  if (!keyName) keyName = Module._malloc(64);
  Module.stringToUTF8(e.key, keyName, 64);
  const taken = Module._web_press_key(keyName, e.ctrlKey, e.altKey, e.metaKey);
  if (taken === 1) e.preventDefault();
}

function start() {
  const params = new URLSearchParams(location.search);
  const program = params.get('program');
  showChooser(program);
  document.getElementById('fullscreen').onclick = toggleFullscreen;
  if (!program) {
    statusLine.textContent = 'Choose a program.';
    return;
  }
  if (!kPrograms.some(([name]) => name === program)) {
    showError(`There is no program '${shortened(program)}'.`);
    return;
  }
  vgafxPage.program = program;
  document.title = `${program} - vgafx`;
  let args;
  try {
    args = commandLine(location.search);
  } catch (e) {
    showError(e.message);
    return;
  }
  if (kWithSound.has(program)) {
    soundHint.hidden = false;
    for (const type of ['pointerdown', 'keydown'])
      window.addEventListener(type, () => startSound().catch((e) => showError(`sound: ${e.message}`)), {once: true});
  }
  if (program === 'audiodrom') offerLineIn(params);
  window.addEventListener('keydown', onKey);
  window.addEventListener('resize', () => vgafxPage.draw());
  window.Module = {
    arguments: [...(kFixedArguments[program] || []), ...args],
    print: (text) => console.log(text),
    printErr: (text) => {
      console.error(text);
      showError(text);
    },
  };
  const script = document.createElement('script');
  script.src = `${program}.js`;
  script.onerror = () => showError(`${program}.js could not be loaded`);
  document.body.append(script);
  canvas.focus();
}

start();
