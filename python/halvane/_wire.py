"""The packets python -m halvane sync sends: OSC 1.0 bundles and WLED audio sync (version 2).

Each is written field by field into bytes, in the byte order its receivers read.
"""

import math
import struct

# An OSC time tag of 1: "immediately".
OSC_IMMEDIATELY = 1

WLED_HEADER = b"00002\0"
WLED_PACKET_SIZE = 44
WLED_CHANNELS = 16


def _osc_string(text):
    """An OSC string: ASCII, at least one NUL, padded with NULs to a multiple of four bytes."""
    data = text.encode("ascii") + b"\0"
    return data + b"\0" * (-len(data) % 4)


def osc_message(address, *arguments):
    """One OSC message; each argument is a float (type f) or an int (type i), big-endian."""
    tags, payload = ",", []
    for argument in arguments:
        if isinstance(argument, int) and not isinstance(argument, bool):
            tags += "i"
            payload.append(struct.pack(">i", argument))
        else:
            tags += "f"
            payload.append(struct.pack(">f", float(argument)))
    return _osc_string(address) + _osc_string(tags) + b"".join(payload)


def osc_bundle(messages, time_tag=OSC_IMMEDIATELY):
    """An OSC bundle of encoded messages, each preceded by its size."""
    parts = [_osc_string("#bundle"), struct.pack(">Q", time_tag)]
    for message in messages:
        parts.append(struct.pack(">i", len(message)))
        parts.append(message)
    return b"".join(parts)


def byte_of(value):
    """A 0..255 field from a value on that scale; NaN counts as 0."""
    if not value > 0:
        return 0
    return min(255, int(value + 0.5))


def _float(value):
    return float(value) if math.isfinite(value) else 0.0


def wled_packet(sample_raw, sample_smooth, peak, counter, channels, magnitude, major_peak):
    """A WLED audio sync packet, version 2: 44 bytes, little-endian, in the firmware's field order.

    sample_raw, sample_smooth: the volume, 0 to 255; peak: whether a beat began since the
    last packet; counter: the packet's number (kept to 0..255); channels: sixteen values
    on the 0..255 scale; magnitude: the loudest channel's value on that scale;
    major_peak: the frequency of the loudest band in Hz.
    """
    if len(channels) != WLED_CHANNELS:
        raise ValueError(f"a WLED packet carries {WLED_CHANNELS} channels, not {len(channels)}")
    packet = b"".join([
        struct.pack("<6s", WLED_HEADER),                 # char header[6]
        struct.pack("<2x"),                              # reserved
        struct.pack("<f", _float(sample_raw)),           # float sampleRaw
        struct.pack("<f", _float(sample_smooth)),        # float sampleSmth
        struct.pack("<B", 1 if peak else 0),             # uint8_t samplePeak
        struct.pack("<B", counter % 256),                # uint8_t frameCounter
        struct.pack("<16B", *map(byte_of, channels)),      # uint8_t fftResult[16]
        struct.pack("<H", 0),                            # uint16_t reserved
        struct.pack("<f", _float(magnitude)),            # float FFT_Magnitude
        struct.pack("<f", _float(major_peak)),           # float FFT_MajorPeak
    ])
    assert len(packet) == WLED_PACKET_SIZE
    return packet
