// The web player's page: loads the module, plays the embedded song or a
// dropped one through the worklet (web/worklet.js), and shows the time and
// the levels. For tests it exposes renderSamples(seed, frames), the loaded
// song's first frames as 16-bit interleaved samples, rendered apart from
// what plays, and nuvrakStatus, what the page shows.
import { NuvrakModule } from './nuvrak_module.js';

const kSampleRate = 44100;
const kPlaySeed = 1;
const element = (id) => document.getElementById(id);

const status = {
  ready: false,
  song: 'The embedded song',
  playing: false,
  seconds: 0,
  peaks: [0, 0],
  voices: 0,
  ended: false,
  error: '',
  loads: 0,
  sent: 0,   // songs sent to the worklet, counted
  heard: 0,  // which of them its last report is about
};
window.nuvrakStatus = status;

let module = null;
let wasmBytes = null;
let image = null;
let context = null;
let node = null;

function show(text) {
  element('status').textContent = text;
}

// What went wrong, kept in view while the status line changes.
function complain(text) {
  status.error = text;
  element('message').textContent = text;
}

function showTime(seconds) {
  const minutes = Math.floor(seconds / 60);
  element('time').textContent = `${minutes}:${(seconds - 60 * minutes).toFixed(1).padStart(4, '0')}`;
}

// A level from 0 to 1 on a scale of 60 dB.
function showLevel(bar, peak) {
  const decibels = 20 * Math.log10(Math.max(peak, 1e-6));
  element(bar).style.width = `${Math.max(0, Math.min(1, 1 + decibels / 60)) * 100}%`;
}

function receive(message) {
  if (message.type === 'error') {
    complain(`Cannot play: ${message.message}`);
    return;
  }
  Object.assign(status, { heard: message.song, playing: message.playing, seconds: message.seconds,
                          peaks: message.peaks, voices: message.voices, ended: message.ended });
  showTime(message.seconds);
  showLevel('levelLeft', message.peaks[0]);
  showLevel('levelRight', message.peaks[1]);
  if (message.playing) show(`Playing, ${message.voices} voices${message.ended ? ', song ended' : ''}`);
}

// The audio context and the worklet, made on the first play (browsers let a
// page start sound only from a user's action).
async function audio() {
  if (!context) {
    context = new AudioContext({ sampleRate: kSampleRate });
    await context.audioWorklet.addModule('worklet.js');
    node = new AudioWorkletNode(context, 'nuvrak-player', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: { wasm: wasmBytes },
    });
    node.port.onmessage = (event) => receive(event.data);
    node.connect(context.destination);
  }
  // Without a user's action (a drop before any click) the browser may hold
  // the sound back until Play is pressed.
  context.resume().catch(() => {});
  if (context.state !== 'running') show('Press Play to hear it');
  return node;
}

async function play() {
  const player = await audio();
  status.sent += 1;
  player.port.postMessage({ type: 'load', image, song: status.sent });
  player.port.postMessage({ type: 'play', seed: kPlaySeed });
  status.playing = true;
  element('stop').disabled = false;
}

function stop() {
  if (node) node.port.postMessage({ type: 'stop' });
  status.playing = false;
  show('Stopped');
}

// A dropped file: converted, tried, and played from its start.
async function takeFile(file) {
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const converted = module.convert(bytes);
    module.open(converted.image).close();
    image = converted.image;
    status.song = file.name;
    status.loads += 1;
    complain('');
    element('song').textContent = file.name;
    await play();
    if (converted.summary) console.info(converted.summary);
  } catch (error) {
    complain(`${file.name}: ${error.message || error}`);
  }
}

window.renderSamples = (seed, frames) => {
  const synth = module.open(image);
  try {
    synth.setSeed(seed);
    return synth.renderS16(frames);
  } finally {
    synth.close();
  }
};

async function start() {
  wasmBytes = await (await fetch('nuvrak.wasm')).arrayBuffer();
  module = await NuvrakModule.load(wasmBytes);
  image = module.embeddedImage();
  const drop = element('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('dragging');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('dragging'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) takeFile(file);
  });
  element('play').addEventListener('click', () => play().catch((error) => complain(String(error))));
  element('stop').addEventListener('click', stop);
  element('play').disabled = false;
  status.ready = true;
  show('Ready');
}

window.nuvrakReady = start().catch((error) => {
  complain(`Cannot start: ${error.message || error}`);
  throw error;
});
