// Renders the web player's embedded song with its WebAssembly module under
// node, as the page's renderSamples does, to raw 16-bit interleaved PCM on
// standard output, and reports on standard error how long the render took.
//
//   node render_node.mjs BUILD_WEB_DIR SEED SECONDS > out.raw
import { readFileSync, writeSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

const [folder, seed, seconds] = process.argv.slice(2);
const { NuvrakModule } = await import(`${folder}/nuvrak_module.js`);
const module = await NuvrakModule.load(readFileSync(`${folder}/nuvrak.wasm`));
const synth = module.open(module.embeddedImage());
synth.setSeed(Number(seed));
const frames = Math.round(Number(seconds) * 44100);
const started = performance.now();
const chunks = [];
for (let done = 0; done < frames; done += 4096) chunks.push(synth.renderS16(Math.min(4096, frames - done)));
const elapsed = performance.now() - started;
synth.close();
for (const chunk of chunks) writeSync(1, new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength));
process.stderr.write(`node: ${seconds} s of the song in ${elapsed.toFixed(0)} ms\n`);
