#!/usr/bin/env python3
"""Sets the default General MIDI bank's levels against the reference renderer.

Writes, in tools/midi/default_bank.cpp, each family's and drum group's trim
line (`mod cc7 -N channel.gain` to cut, `mod velocity +N env1.gain` to add),
each program's gain within its family (kProgramGain) and each drum key's
velocity scale within its group (kDrumKeys), so that a phrase plays OFFSET dB
above the reference renderer (fluidsynth with FluidR3_GM):

 1. with every trim, gain and scale neutral, it renders a phrase of each
    program (quarter notes at 120 per minute, volume 100, velocity 100:
    c4 e4 g4 c5 g3 c4, the basses two octaves lower) and each drum key (four
    hits) through the reference and, for each family and key, through the
    bank (songc and render of the build), and measures their integrated
    loudness (ffmpeg's ebur128);
 2. a family's patch is set to its loudest program (at most +6 dB, what the
    patches' velocity stages hold), each program below it by the
    difference; a drum group's patch to its reference key (kick 36, snare
    38, hat 42, tom 45, cymbal 49), each key by its velocity (the amplitude
    going with the square of the velocity);
 3. with --corpus DIR it then renders every channel of the MIDI files in
    DIR alone both ways (scripts/gm_balance.sh), takes for each program that
    a channel plays alone the mean of its channels' loudness against the
    reference's, and sets the tables again with each program's phrase
    corrected by that residual (at most 6 dB either way): the phrase is one
    register and one note length, the files' parts are many.

Usage: gm_tune.py [--build DIR] [--offset DB] [--corpus DIR] [--jobs N]
Needs: fluidsynth, fluid-soundfont-gm, ffmpeg; python3; the build's songc,
render and midisolo. Takes some minutes; not part of the tests (the test
command's tests/e2e/gm_balance.sh checks the result).
"""
import argparse
import concurrent.futures
import math
import os
import re
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BANK = os.path.join(ROOT, 'tools', 'midi', 'default_bank.cpp')
SOUNDFONT = '/usr/share/sounds/sf2/FluidR3_GM.sf2'
GROUP_REFERENCE = {'kick': 36, 'snare': 38, 'hat': 42, 'tom': 45, 'cymbal': 49}
GROUP_PATCH = {'kick': 16, 'snare': 17, 'hat': 18, 'tom': 19, 'cymbal': 20}
DRUM_CHANNEL = 9
MOST_BOOST = 6.0      # dB a family's patch may be raised
MOST_CORRECTION = 6.0  # dB a program's phrase may be corrected by the corpus


def quantity(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


def phrase_file(path, channel, program, keys):
    """Four rounds of quarter notes (96 ticks a quarter) after a program and volume 100."""
    data = quantity(0) + bytes([0xC0 | channel, program]) + quantity(0) + bytes([0xB0 | channel, 7, 100])
    for _ in range(4):
        for key in keys:
            data += quantity(0) + bytes([0x90 | channel, key, 100])
            data += quantity(90) + bytes([0x80 | channel, key, 0]) + quantity(6) + bytes([0xB0 | channel, 1, 0])
    data += quantity(0) + b'\xff\x2f\x00'
    with open(path, 'wb') as out:
        out.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 96) + b'MTrk' + struct.pack('>I', len(data)) + data)


def loudness(wav):
    text = subprocess.run(['ffmpeg', '-hide_banner', '-nostats', '-i', wav, '-af', 'ebur128', '-f', 'null', '-'],
                          capture_output=True, text=True).stderr
    summary = text[text.index('Integrated loudness:'):]
    return float(re.search(r'I:\s+(-?[\d.]+)', summary).group(1))


def measure(build, channel, program, keys, ours=True, reference=True):
    """(reference LUFS, our LUFS) of a phrase."""
    with tempfile.TemporaryDirectory(prefix='gm_tune.') as work:
        mid = os.path.join(work, 'phrase.mid')
        phrase_file(mid, channel, program, keys)
        ref = our = None
        if reference:
            subprocess.run(['fluidsynth', '-ni', '-q', '-F', os.path.join(work, 'ref.wav'), '-r', '44100',
                            SOUNDFONT, mid], capture_output=True, check=True)
            ref = loudness(os.path.join(work, 'ref.wav'))
        if ours:
            subprocess.run([os.path.join(build, 'tools', 'songc'), mid, os.path.join(work, 'o.bin')],
                           capture_output=True, check=True)
            subprocess.run([os.path.join(build, 'tools', 'render'), '--song', os.path.join(work, 'o.bin'),
                            os.path.join(work, 'o.wav')], capture_output=True, check=True)
            our = loudness(os.path.join(work, 'o.wav'))
        return ref, our


def program_keys(program):
    return [36, 40, 43, 48, 31, 36] if program // 8 == 4 else [60, 64, 67, 72, 55, 60]


def neutral(source):
    """The bank without trims, with unit gains and scales."""
    source = re.sub(r'(  mod cc5 \+63 pan\n)(  mod (cc7 -\d+ channel\.gain|velocity \+\d+ env1\.gain)\n)+',
                    r'\1', source)
    source = re.sub(r'\{(kick|snare|hat|tom|cymbal), (\d+), \d+\}', r'{\1, \2, 128}', source)
    return write_gains(source, [1024] * 128)


def write_gains(source, gains):
    start = source.index('constexpr uint16_t kProgramGain[128] = {')
    end = source.index('};', start)
    lines = ['    ' + ', '.join('%4d' % g for g in gains[f * 8:f * 8 + 8]) + ',  // %d..%d' % (f * 8, f * 8 + 7)
             for f in range(16)]
    return source[:start] + 'constexpr uint16_t kProgramGain[128] = {\n' + '\n'.join(lines) + '\n' + source[end:]


def build_tools(build):
    subprocess.run(['ninja', '-C', build, 'songc', 'render', 'midisolo'], check=True, capture_output=True)


def starter_velocity_amount(sound):
    with open(os.path.join(ROOT, 'sounds', sound + '.song')) as f:
        return int(re.search(r'mod velocity \+(\d+) env1\.gain', f.read()).group(1))


def tune(build, offset, jobs, correction):
    with open(BANK) as f:
        source = neutral(f.read())
    with open(BANK, 'w') as f:
        f.write(source)
    build_tools(build)
    groups = re.findall(r'\{(kick|snare|hat|tom|cymbal), (\d+), 128\}', source)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        reference = dict(zip(range(128), pool.map(
            lambda p: measure(build, 0, p, program_keys(p), ours=False)[0], range(128))))
        family = dict(zip(range(16), pool.map(
            lambda f: measure(build, 0, f * 8, program_keys(f * 8), reference=False)[1], range(16))))
        drums = dict(zip(range(27, 88), pool.map(lambda k: measure(build, DRUM_CHANNEL, 0, [k] * 4), range(27, 88))))
    wanted = {p: reference[p] + offset + correction.get(p, 0.0) for p in range(128)}
    trims = {}
    gains = []
    for f in range(16):
        trims[f] = min(max(wanted[p] for p in range(f * 8, f * 8 + 8)) - family[f], MOST_BOOST)
    for p in range(128):
        db = wanted[p] - (family[p // 8] + trims[p // 8])
        gains.append(round(1024 * 10 ** (max(-30.0, min(0.0, db)) / 20)))
    need = {k: drums[k][0] + offset - drums[k][1] for k in drums}
    for group, key in GROUP_REFERENCE.items():
        trims[GROUP_PATCH[group]] = need[key]
    scales = iter(round(128 * 10 ** (max(-24.0, min(6.0, need[27 + i] - need[GROUP_REFERENCE[g]])) / 40))
                  for i, (g, _) in enumerate(groups))

    def trim(match):
        number, block = int(match.group(1)), match.group(0)
        db = trims.get(number, 0.0)
        if db < -0.3:
            line = '  mod cc7 -%d channel.gain\n' % round(63 * (1 - 10 ** (db / 20)))
        elif db > 0.3:
            amount = starter_velocity_amount(match.group(2))
            line = '  mod velocity +%d env1.gain\n' % round(amount * (10 ** (db / 20) - 1))
        else:
            return block
        return block.replace('  mod cc5 +63 pan\n', '  mod cc5 +63 pan\n' + line)

    source = re.sub(r'patch (\d+) \w+ from (\w+)\n(?:  .*\n)*?end\n', trim, source)
    source = re.sub(r'\{(kick|snare|hat|tom|cymbal), (\d+), 128\}',
                    lambda m: '{%s, %s, %d}' % (m.group(1), m.group(2), next(scales)), source)
    source = write_gains(source, gains)
    with open(BANK, 'w') as f:
        f.write(source)
    build_tools(build)
    for number in sorted(trims):
        print('patch %2d: %+5.1f dB' % (number, trims[number]))


def programs_alone(path):
    """{MIDI channel (1..16): program} for the channels with notes that change to one program only."""
    with open(path, 'rb') as f:
        data = f.read()
    programs, notes = {}, set()
    at = 14
    while at + 8 <= len(data):
        tag, length = data[at:at + 4], struct.unpack('>I', data[at + 4:at + 8])[0]
        at, end = at + 8, at + 8 + length
        if tag != b'MTrk':
            at = end
            continue
        status = 0
        while at < end:
            while data[at] & 0x80:
                at += 1
            at += 1
            byte = data[at]
            if byte in (0xFF, 0xF0, 0xF7):
                # A meta event (its type after 0xFF) or SysEx: a length, then as many bytes.
                at += 2 if byte == 0xFF else 1
                size = 0
                while True:
                    size = (size << 7) | (data[at] & 0x7F)
                    at += 1
                    if data[at - 1] < 0x80:
                        break
                at += size
                continue
            if byte & 0x80:
                status = byte
                at += 1
            count = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            first, second = data[at], data[at + 1] if count == 2 else 0
            at += count
            channel = (status & 15) + 1
            if status & 0xF0 == 0xC0:
                programs.setdefault(channel, set()).add(first)
            if status & 0xF0 == 0x90 and second > 0:
                notes.add(channel)
        at = end
    alone = {}
    for channel in notes:
        chosen = programs.get(channel, {0})
        if len(chosen) == 1 and channel != DRUM_CHANNEL + 1:
            alone[channel] = next(iter(chosen))
    return alone


def corpus_correction(build, corpus, offset, jobs):
    files = sorted(os.path.join(corpus, name) for name in os.listdir(corpus) if name.endswith('.mid'))
    text = subprocess.run(['bash', os.path.join(ROOT, 'scripts', 'gm_balance.sh'), '--build', build,
                           '--jobs', str(jobs)] + files, capture_output=True, text=True, check=True).stdout
    residuals = {}
    alone = {os.path.basename(f): programs_alone(f) for f in files}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 5 or fields[1] in ('ch', 'all') or fields[4] == 'skip':
            continue
        program = alone.get(fields[0], {}).get(int(fields[1]))
        if program is not None:
            residuals.setdefault(program, []).append(float(fields[3]) - float(fields[2]) - offset)
    return {p: max(-MOST_CORRECTION, min(MOST_CORRECTION, -sum(r) / len(r))) for p, r in residuals.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--offset', type=float, default=3.0,
                        help='dB the bank plays above the reference (default 3)')
    parser.add_argument('--corpus', help='a folder of MIDI files to correct the programs by')
    parser.add_argument('--jobs', type=int, default=6)
    args = parser.parse_args()
    tune(args.build, args.offset, args.jobs, {})
    if args.corpus:
        tune(args.build, args.offset, args.jobs, corpus_correction(args.build, args.corpus, args.offset, args.jobs))


if __name__ == '__main__':
    main()
