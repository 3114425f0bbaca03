#!/usr/bin/env python3
"""Makes the program's two sounds as MP3 files (needs lame).

downloadok.mp3: a soft two-note chime for a finished download.
alarm.mp3: a short run of beeps, played in a loop when the connection drops.

Usage: scripts/make-sounds.py [output folder]   (default src/resources/MP3)
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100


def chime_note(freq, seconds, volume):
    # A bell-like tone: the fundamental with two quiet partials, a quick
    # attack and an exponential fade.
    count = int(RATE * seconds)
    attack = int(RATE * 0.008)
    out = []
    for i in range(count):
        t = i / RATE
        env = math.exp(-4.0 * t / seconds) * min(1.0, i / attack)
        s = (math.sin(2 * math.pi * freq * t)
             + 0.35 * math.sin(2 * math.pi * 2 * freq * t)
             + 0.12 * math.sin(2 * math.pi * 3 * freq * t)) / 1.47
        out.append(volume * env * s)
    return out


def mix_at(buffer, samples, start):
    end = start + len(samples)
    if len(buffer) < end:
        buffer.extend([0.0] * (end - len(buffer)))
    for i, s in enumerate(samples):
        buffer[start + i] += s


def download_ok():
    out = []
    mix_at(out, chime_note(659.25, 0.9, 0.55), 0)                 # E5
    mix_at(out, chime_note(987.77, 1.1, 0.5), int(RATE * 0.18))   # B5, a fifth above
    return out


def alarm():
    out = []
    beep = int(RATE * 0.14)
    gap = int(RATE * 0.09)
    ramp = int(RATE * 0.005)
    for _ in range(4):
        for i in range(beep):
            t = i / RATE
            # Short ramps at both ends keep the beeps free of clicks.
            env = min(1.0, i / ramp, (beep - i) / ramp)
            s = math.sin(2 * math.pi * 1000 * t) + 0.3 * math.sin(2 * math.pi * 3000 * t)
            out.append(0.5 * env * s / 1.3)
        out.extend([0.0] * gap)
    out.extend([0.0] * int(RATE * 0.35))
    return out


def write_wav(path, samples):
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b''.join(struct.pack('<h', int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'src', 'resources', 'MP3')
    lame = shutil.which('lame')
    if not lame:
        sys.exit('lame is needed to encode the sounds')
    os.makedirs(target, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, samples in (('downloadok', download_ok()), ('alarm', alarm())):
            wav = os.path.join(tmp, name + '.wav')
            write_wav(wav, samples)
            subprocess.run([lame, '--quiet', '--noreplaygain', '-m', 'm', '-b', '96', wav,
                            os.path.join(target, name + '.mp3')], check=True)
    print('sounds written to', target)


if __name__ == '__main__':
    main()
