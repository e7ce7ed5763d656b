// The web player's WebAssembly module (nuvrak.wasm: the C library, the
// embedded song and the song conversions) for the page and the worklet.
// The module has no JavaScript glue of its own: its few system imports are
// answered here.

const kFrameBytesS16 = 4;
const kFrameBytesFloat = 8;

export class NuvrakModule {
  // From the module's bytes: compiled and instantiated at once (the worklet,
  // which may not wait), or in the background (the page).
  static fromBytes(bytes) {
    const module = new NuvrakModule();
    module.start(new WebAssembly.Instance(new WebAssembly.Module(bytes), module.imports()));
    return module;
  }

  static async load(bytes) {
    const module = new NuvrakModule();
    const { instance } = await WebAssembly.instantiate(bytes, module.imports());
    module.start(instance);
    return module;
  }

  imports() {
    const words = (pointer, ...values) => {
      const view = new DataView(this.memory.buffer);
      values.forEach((value, i) => view.setUint32(pointer + 4 * i, value, true));
      return 0;
    };
    return {
      env: { emscripten_notify_memory_growth: () => {} },
      wasi_snapshot_preview1: {
        // No environment: getenv finds nothing.
        environ_sizes_get: (count, size) => words(count, 0) || words(size, 0),
        environ_get: () => 0,
        proc_exit: (code) => {
          throw new Error(`the synthesiser stopped with code ${code}`);
        },
      },
    };
  }

  start(instance) {
    this.exports = instance.exports;
    this.memory = this.exports.memory;
    this.exports._initialize();
  }

  bytes(pointer, length) {
    return new Uint8Array(this.memory.buffer, pointer, length);
  }

  text(pointer) {
    const bytes = new Uint8Array(this.memory.buffer, pointer);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
  }

  // Runs use(pointer) on a copy of `bytes` in the module's memory.
  withCopy(bytes, use) {
    const pointer = this.exports.malloc(Math.max(bytes.length, 1));
    this.bytes(pointer, bytes.length).set(bytes);
    try {
      return use(pointer);
    } finally {
      this.exports.free(pointer);
    }
  }

  statusMessage(status) {
    return this.text(this.exports.nuvrak_status_message(status));
  }

  embeddedImage() {
    return this.bytes(this.exports.web_embedded_image(), this.exports.web_embedded_size()).slice();
  }

  // A dropped file's bytes as a song image: { image, summary }; throws an
  // Error that says why when they are no song.
  convert(bytes) {
    const status = this.withCopy(bytes, (pointer) => this.exports.web_convert(pointer, bytes.length));
    const message = this.text(this.exports.web_message());
    if (status !== 0) throw new Error(message);
    return { image: this.bytes(this.exports.web_image(), this.exports.web_image_size()).slice(), summary: message };
  }

  // A synthesiser playing the song image; throws when it does not open.
  open(image) {
    const handleCell = this.exports.malloc(4);
    try {
      const status = this.withCopy(image, (pointer) => this.exports.nuvrak_open_image(pointer, image.length, handleCell));
      if (status !== 0) throw new Error(this.statusMessage(status));
      return new Synth(this, new DataView(this.memory.buffer).getUint32(handleCell, true));
    } finally {
      this.exports.free(handleCell);
    }
  }
}

// One instance of the library: its calls, and a sample buffer of its own.
export class Synth {
  constructor(module, handle) {
    this.module = module;
    this.exports = module.exports;
    this.handle = handle;
    this.capacity = 0;
    this.buffer = 0;
  }

  reserve(bytes) {
    if (bytes > this.capacity) {
      this.exports.free(this.buffer);
      this.buffer = this.exports.malloc(bytes);
      this.capacity = bytes;
    }
  }

  setSeed(seed) {
    this.exports.nuvrak_set_seed(this.handle, seed >>> 0);
  }

  // The next frames, interleaved: a view of the module's memory, valid until
  // the next call.
  renderFloat(frames) {
    this.reserve(frames * kFrameBytesFloat);
    this.exports.nuvrak_render_float(this.handle, this.buffer, frames);
    return new Float32Array(this.module.memory.buffer, this.buffer, 2 * frames);
  }

  // The next frames as 16-bit samples, interleaved, in an array of their own.
  renderS16(frames) {
    this.reserve(frames * kFrameBytesS16);
    this.exports.nuvrak_render_s16(this.handle, this.buffer, frames);
    return new Int16Array(this.module.memory.buffer, this.buffer, 2 * frames).slice();
  }

  sendMidi(bytes) {
    this.module.withCopy(bytes, (pointer) => this.exports.nuvrak_send_midi(this.handle, pointer, bytes.length));
  }

  voices() {
    return this.exports.nuvrak_voices(this.handle, 0);
  }

  seconds() {
    return Number(this.exports.nuvrak_position(this.handle)) / 44100;
  }

  ended() {
    return this.exports.nuvrak_song_ended(this.handle) !== 0;
  }

  close() {
    this.exports.nuvrak_close(this.handle);
    this.exports.free(this.buffer);
    this.handle = 0;
  }
}
