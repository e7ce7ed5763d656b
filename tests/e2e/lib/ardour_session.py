"""Helpers for driving Ardour 7 headless sessions with the plugin.

  ardour_session.py add-midi SESSION_DIR NAME FILE.mid END_SECONDS
      puts FILE.mid on the first MIDI playlist at 0 and sets the session range
      0..END (importing a MIDI file is a GUI action in Ardour 7).
  ardour_session.py put-bank SESSION_DIR NAME FORMAT BANK.song
      replaces the bank in the plugin's saved state (LV2: the state file's
      bank string; VST3: the bank in the processor's chunk, its parameter
      values dropped so that the bank's own values count).
  ardour_session.py state-file SESSION_DIR NAME FORMAT
      prints the file that holds the plugin's state.
  ardour_session.py get-bank SESSION_DIR NAME FORMAT
      prints the bank of the plugin's latest saved state.
  ardour_session.py compare OUT.wav REFERENCE.wav RATE NOTE_SECONDS
      checks an export against render's output of the same song at 44100 Hz:
      sound, pitch, onset, and at 44100 Hz the samples themselves.
"""
import base64
import glob
import os
import re
import shutil
import struct
import sys
from array import array

# One beat of Ardour's musical time, in its ticks.
ARDOUR_TICKS_PER_BEAT = 1920
# Ardour's audio time unit: superclock ticks per second.
SUPERCLOCK_RATE = 282240000


def midi_length_ticks(data):
    """The last event's time in the MIDI file's ticks."""
    i = 14
    longest = 0
    while i + 8 <= len(data):
        size = struct.unpack('>I', data[i + 4:i + 8])[0]
        j = i + 8
        end = j + size
        t = 0
        status = 0

        def number():
            nonlocal j
            v = 0
            while True:
                b = data[j]
                j += 1
                v = (v << 7) | (b & 0x7F)
                if b < 0x80:
                    return v
        while j < end:
            t += number()
            first = data[j]
            if first == 0xFF:
                j += 2
                skip = number()
                j += skip
            elif first in (0xF0, 0xF7):
                j += 1
                skip = number()
                j += skip
            else:
                if first & 0x80:
                    status = first
                    j += 1
                j += 1 if (status & 0xF0) in (0xC0, 0xD0) else 2
        longest = max(longest, t)
        i = end
    return longest


def session_file(d, name):
    return os.path.join(d, name + '.ardour')


def add_midi(d, name, mid, end):
    folder = os.path.join(d, 'interchange', name, 'midifiles')
    os.makedirs(folder, exist_ok=True)
    base = os.path.basename(mid)
    shutil.copy(mid, os.path.join(folder, base))
    data = open(mid, 'rb').read()
    ppq = struct.unpack('>H', data[12:14])[0]
    ticks = round(midi_length_ticks(data) / ppq * ARDOUR_TICKS_PER_BEAT) + ARDOUR_TICKS_PER_BEAT
    path = session_file(d, name)
    s = open(path).read()
    source = (f'<Source name="{base}" take-id="" type="midi" flags="" id="900001" natural-position="b0" '
              f'origin=""/>')
    s = s.replace('<Sources/>', f'<Sources>{source}</Sources>', 1)
    region = (f'<Region name="{base[:-4]}" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" '
              f'whole-file="0" import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" '
              f'hidden="0" position-locked="0" valid-transients="0" start="b0" length="b{ticks}@b0" '
              f'sync-position="b0" ancestral-start="b0" ancestral-length="b0@b0" stretch="1" shift="1" '
              f'layering-index="0" tags="" contents="0" id="900002" type="midi" first-edit="nothing" '
              f'source-0="900001" master-source-0="900001" channels="1"/>')
    s, n = re.subn(r'(<Playlist [^>]*type="midi"[^>]*?)/>', lambda m: m.group(1) + '>' + region + '</Playlist>',
                   s, count=1)
    if n != 1:
        sys.exit('no empty MIDI playlist in ' + path)
    location = (f'<Locations><Location id="900003" name="session" start="a0" end="a{round(end * SUPERCLOCK_RATE)}" '
                f'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>')
    s = s.replace('<Locations/>', location, 1)
    open(path, 'w').write(s)


def lv2_state_file(d):
    states = sorted(glob.glob(os.path.join(d, 'plugins', '*', 'state*', 'state.ttl')),
                    key=lambda p: int(re.search(r'state(\d+)/state\.ttl$', p).group(1)))
    if not states:
        sys.exit('no LV2 state in ' + d)
    return states[-1]


def state_file(d, name, fmt):
    return lv2_state_file(d) if fmt == 'LV2' else session_file(d, name)


def turtle_string(text):
    return '"""' + text.replace('\\', '\\\\').replace('"', '\\"') + '"""'


def untangle_turtle(literal):
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t'}.get(m.group(1), m.group(1)), literal)


LV2_BANK = re.compile(r'(<urn:distrho:bank>\s+)"""((?:[^"\\]|\\.|"(?!""))*)"""', re.S)
VST3_CHUNK = re.compile(r'(<Processor [^>]*type="vst3".*?<chunk>)([^<]*)(</chunk>)', re.S)


def vst3_component(chunk):
    """The component's data inside the saved preset: (data, class id)."""
    offset = struct.unpack('<q', chunk[40:48])[0]
    count = struct.unpack('<i', chunk[offset + 4:offset + 8])[0]
    for i in range(count):
        entry = chunk[offset + 8 + 20 * i:offset + 28 + 20 * i]
        if entry[:4] == b'Comp':
            start, size = struct.unpack('<qq', entry[4:])
            return chunk[start:start + size], chunk[8:40]
    sys.exit('no component data in the VST3 chunk')


def vst3_chunk(component, class_id):
    header = b'VST3' + struct.pack('<i', 1) + class_id
    listing = b'List' + struct.pack('<i', 1) + b'Comp' + struct.pack('<qq', 48, len(component))
    return header + struct.pack('<q', 48 + len(component)) + component + listing


def put_bank(d, name, fmt, bank):
    if fmt == 'LV2':
        path = lv2_state_file(d)
        s = open(path).read()
        s, n = LV2_BANK.subn(lambda m: m.group(1) + turtle_string(bank), s, count=1)
    else:
        path = session_file(d, name)
        s = open(path).read()

        def replace(m):
            component, class_id = vst3_component(base64.b64decode(m.group(2)))
            fields = component.split(b'\0')
            at = fields.index(b'bank')
            fields[at + 1] = bank.encode()
            if b'__dpf_parameters_begin__' in fields:
                first = fields.index(b'__dpf_parameters_begin__')
                fields[first:fields.index(b'__dpf_parameters_end__') + 1] = []
            chunk = vst3_chunk(b'\0'.join(fields), class_id)
            return m.group(1) + base64.b64encode(chunk).decode() + m.group(3)
        s, n = VST3_CHUNK.subn(replace, s, count=1)
        # The host's own copies of the parameter values would overwrite the
        # bank's patch 0 at the next opening.
        s = re.sub(r'(<vst3 [^>]*>)\s*(<Port id="\d+" value="[^"]*"/>\s*)+', r'\1', s, count=1)
    if n != 1:
        sys.exit('no bank in the plugin state of ' + path)
    open(path, 'w').write(s)


def get_bank(d, name, fmt):
    if fmt == 'LV2':
        m = LV2_BANK.search(open(lv2_state_file(d)).read())
        return untangle_turtle(m.group(2)) if m else ''
    m = VST3_CHUNK.search(open(session_file(d, name)).read())
    if not m:
        return ''
    fields = vst3_component(base64.b64decode(m.group(2)))[0].split(b'\0')
    return fields[fields.index(b'bank') + 1].decode() if b'bank' in fields else ''


def read_wav(path):
    """Interleaved float frames and channel count of a float or 16-bit WAVE."""
    data = open(path, 'rb').read()
    i = 12
    channels, bits, samples = 2, 32, None
    while i + 8 <= len(data):
        kind, size = data[i:i + 4], struct.unpack('<I', data[i + 4:i + 8])[0]
        body = data[i + 8:i + 8 + size]
        if kind == b'fmt ':
            channels, bits = struct.unpack('<H', body[2:4])[0], struct.unpack('<H', body[14:16])[0]
        elif kind == b'data':
            samples = array('f' if bits == 32 else 'h')
            samples.frombytes(body[:len(body) - len(body) % samples.itemsize])
            if bits != 32:
                samples = array('f', (v / 32768.0 for v in samples))
        i += 8 + size + (size & 1)
    if samples is None:
        sys.exit('no samples in ' + path)
    return samples, channels


def left(samples, channels):
    return samples[0::channels]


def onset(x):
    for i, v in enumerate(x):
        if abs(v) > 1e-3:
            return i
    return len(x)


def frequency(x, start, length, rate):
    crossings = [i for i in range(start + 1, min(start + length, len(x))) if x[i - 1] < 0.0 <= x[i]]
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def compare(out_path, reference_path, rate, note_seconds):
    out = left(*read_wav(out_path))
    reference = left(*read_wav(reference_path))
    failures = []
    peak = max(abs(v) for v in out)
    reference_peak = max(abs(v) for v in reference)
    start, reference_start = onset(out), onset(reference)
    # The onset in seconds, against render's; Ardour compensates the
    # plugin's reported latency, so what is left is the resampler's rounding.
    late_ms = (start / rate - reference_start / 44100.0) * 1000.0
    steady = int(rate * (note_seconds + 0.2))
    pitch = frequency(out, steady, int(rate * 0.5), rate)
    reference_pitch = frequency(reference, int(44100 * (note_seconds + 0.2)), 22050, 44100)
    report = (f'peak {peak:.3f} (render {reference_peak:.3f}), onset {start} frames ({late_ms:+.2f} ms against '
              f'render), pitch {pitch:.2f} Hz (render {reference_pitch:.2f} Hz)')
    if abs(peak - reference_peak) > 0.05 * reference_peak or peak < 0.05:
        failures.append('level')
    if abs(pitch - reference_pitch) > 0.2:
        failures.append('pitch')
    if abs(late_ms) > 1.0:
        failures.append('onset')
    if rate == 44100:
        # The same floats as render's, from the onset on: Ardour may start
        # an export a few frames apart, which the onset check bounds.
        shift = start - reference_start
        frames = min(len(out) - max(shift, 0), len(reference) - max(-shift, 0))
        differences = sum(1 for i in range(max(-shift, 0), frames) if out[i + shift] != reference[i])
        report += f', {differences} samples differ from render'
        if differences:
            failures.append('samples')
    print(report)
    if failures:
        sys.exit('differs from render in: ' + ', '.join(failures))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == 'add-midi':
        add_midi(args[0], args[1], args[2], float(args[3]))
    elif command == 'put-bank':
        put_bank(args[0], args[1], args[2], open(args[3]).read())
    elif command == 'state-file':
        print(state_file(*args))
    elif command == 'get-bank':
        sys.stdout.write(get_bank(*args))
    elif command == 'compare':
        compare(args[0], args[1], int(args[2]), float(args[3]))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
