// The audio thread of the web player: one synthesiser rendering the loaded
// song, 128 frames per call, while playing; silence otherwise. It reports
// the position, the peak levels since its last report and the voices in use
// about 20 times a second.
import { NuvrakModule } from './nuvrak_module.js';

const kReportFrames = 2048;

class NuvrakProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.module = NuvrakModule.fromBytes(options.processorOptions.wasm);
    this.synth = null;
    this.song = 0;  // the page's number of the song loaded
    this.playing = false;
    this.peaks = [0, 0];
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    try {
      if (message.type === 'load') {
        if (this.synth) this.synth.close();
        this.synth = this.module.open(message.image);
        this.song = message.song;
        this.playing = false;
      } else if (message.type === 'play' && this.synth) {
        this.synth.setSeed(message.seed);
        this.playing = true;
      } else if (message.type === 'stop') {
        this.playing = false;
      } else if (message.type === 'midi' && this.synth) {
        this.synth.sendMidi(message.bytes);
      }
    } catch (error) {
      this.port.postMessage({ type: 'error', message: String(error.message || error) });
    }
    this.report();
  }

  report() {
    this.port.postMessage({
      type: 'status',
      song: this.song,
      playing: this.playing,
      seconds: this.synth ? this.synth.seconds() : 0,
      peaks: this.peaks,
      voices: this.synth ? this.synth.voices() : 0,
      ended: this.synth ? this.synth.ended() : false,
    });
    this.peaks = [0, 0];
    this.sinceReport = 0;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (!this.playing || !this.synth) {
      left.fill(0);
      if (right) right.fill(0);
    } else {
      const frames = this.synth.renderFloat(left.length);
      for (let i = 0; i < left.length; ++i) {
        const l = frames[2 * i];
        const r = frames[2 * i + 1];
        left[i] = l;
        if (right) right[i] = r;
        this.peaks[0] = Math.max(this.peaks[0], Math.abs(l));
        this.peaks[1] = Math.max(this.peaks[1], Math.abs(r));
      }
      this.sinceReport += left.length;
      if (this.sinceReport >= kReportFrames) this.report();
    }
    return true;
  }
}

registerProcessor('nuvrak-player', NuvrakProcessor);
