#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/NAME beside each
target): a few small valid inputs each. Run from anywhere; it needs cjpeg
(libjpeg-turbo-progs), ffmpeg with libx264 and the zstd program for the
picture seeds.

    python3 scripts/fuzz-seeds.py
"""
import json
import os
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

MSG_FRAME, MSG_INPUT, MSG_INFO, MSG_RECT, MSG_CLIP, MSG_FILE, MSG_VIDEO, MSG_RELAY = 1, 2, 4, 5, 6, 7, 8, 10
MSG_LOSSLESS = 11
RAW, PALETTE, JPEG, ZSTD = 0, 1, 2, 0x80


def frame(msg_type, payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return bytes([msg_type]) + struct.pack(">I", len(payload)) + payload


def js(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode()


def event(**fields):
    return frame(MSG_INPUT, js(fields))


def file_msg(letter, body):
    return frame(MSG_FILE, letter.encode() + (js(body) if isinstance(body, dict) else body))


def file_data(transfer_id, data):
    return frame(MSG_FILE, b"D" + struct.pack(">I", transfer_id) + data)


def ws_text(text):
    # A relay's frame: FIN, text, unmasked, short length.
    data = text.encode()
    return bytes([0x81, len(data)]) + data


def write(folder, name, data):
    path = os.path.join(ROOT, folder, "corpus", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def jpeg(width, height, sample, tmp):
    ppm = os.path.join(tmp, "in.ppm")
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes([x * 255 // width, y * 255 // height, (x ^ y) & 0xFF])
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + pixels)
    return subprocess.run(["cjpeg", "-quality", "75", "-sample", sample, ppm], check=True, capture_output=True).stdout


def h264_pictures(pix_fmt, tmp):
    """Three pictures of a 64x48 test card, one Annex B packet each."""
    out = os.path.join(tmp, "out.h264")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                    "-frames:v", "3", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                    "-pix_fmt", pix_fmt, "-x264-params", "aud=1", "-f", "h264", out], check=True)
    with open(out, "rb") as f:
        stream = f.read()
    aud = b"\x00\x00\x00\x01\x09"  # each picture starts with an access unit delimiter
    starts = [i for i in range(len(stream)) if stream.startswith(aud, i)]
    return [stream[a:b] for a, b in zip(starts, starts[1:] + [len(stream)])]


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE, check=True).stdout


def palette(colours, w, h, index):
    """A palette body: the colours, then rows of packed indices."""
    bits = 0 if len(colours) == 1 else 1 if len(colours) == 2 else 2 if len(colours) <= 4 else 4
    body = bytes([len(colours)]) + b"".join(bytes(c) for c in colours)
    for y in range(h):
        row = bytearray((w * bits + 7) // 8)
        for x in range(w):
            if bits:
                row[x * bits // 8] |= index(x, y) << (8 - bits - x * bits % 8)
        body += bytes(row)
    return body


def lossless(w, h, moves, rects):
    """A lossless update: moves (six numbers each), then (x, y, w, h, form, body) rectangles."""
    out = struct.pack(">HHHH", w, h, len(moves), len(rects))
    out += b"".join(struct.pack(">6H", *m) for m in moves)
    out += b"".join(struct.pack(">HHHHBI", x, y, rw, rh, form, len(body)) + body for x, y, rw, rh, form, body in rects)
    return frame(MSG_LOSSLESS, out)


def main():
    # The agent's session dispatch: what a viewer sends.
    write("agent/fuzz", "session/input", b"".join([
        event(t="move", x=0.5, y=0.25), event(t="down", x=0.5, y=0.25, b=1), event(t="up", x=0.5, y=0.25, b=1),
        event(t="down", x=1, y=0, b=3), event(t="wheel", d=-120), event(t="kdown", vk=0x11),
        event(t="kdown", vk=0x26), event(t="kup", vk=0x26), event(t="release_all")]))
    write("agent/fuzz", "session/settings", b"".join([
        event(t="settings", quality=90, scale=0.5, fps=20, sharp=True, codec="h264"), event(t="ack"),
        event(t="ack"), event(t="key"), event(t="settings", quality=40, scale=1, fps=12, sharp=False, codec="jpeg")]))
    write("agent/fuzz", "session/files", b"".join([
        event(t="ls", path=""), event(t="ls", path="/"), event(t="get", paths=["/nonexistent/a.txt"]),
        file_msg("B", {"id": 1, "name": "notes.txt", "size": 5}), file_data(1, b"hello"), file_msg("E", {"id": 1}),
        file_msg("B", {"id": 2, "name": "..\\evil/notes.txt", "size": 2}), file_data(2, b"hi"),
        file_msg("E", {"id": 2})]))
    write("agent/fuzz", "session/clipboard", frame(MSG_CLIP, "copied text") + frame(MSG_CLIP, b"broken \xff"))

    # The framing alone.
    write("shared/fuzz", "framing/messages",
          frame(MSG_INPUT, js({"t": "ack"})) + frame(MSG_FRAME, b"\xff\xd8\xff") + frame(MSG_CLIP, b""))
    write("shared/fuzz", "framing/cut", frame(MSG_FILE, b"D\x00\x00\x00\x01abc") + b"\x07\x00\x00\x00\x0aabc")

    # Relay replies: TCP relay, WebSocket relay, lookup answer.
    write("shared/fuzz", "relay_reply/tcp", b"".join([
        frame(MSG_RELAY, js({"ok": True})), frame(MSG_RELAY, js({"cmd": "ping"})),
        frame(MSG_RELAY, js({"cmd": "connect", "token": "9f2c"}))]))
    write("shared/fuzz", "relay_reply/tcp_refused", frame(MSG_RELAY, js({"ok": False, "error": "unknown device"})))
    write("shared/fuzz", "relay_reply/websocket", b"".join([
        ws_text('{"ok":true}'), bytes([0x89, 0x00]), ws_text("pong"),
        ws_text('{"cmd":"connect","token":"9f2c"}'), bytes([0x88, 0x02, 0x03, 0xE8])]))
    write("shared/fuzz", "relay_reply/lookup", js({"online": True, "lan": ["192.168.1.20:5905", "10.0.0.7:5905"]}))

    # The session info or a rejection.
    write("shared/fuzz", "session_info/admitted", js({
        "ok": True, "w": 1920, "h": 1080, "name": "desk", "ticket": "ab" * 24, "features": ["clip", "files", "h264"]}))
    write("shared/fuzz", "session_info/rejected", js({"ok": False, "error": "wrong password"}))
    write("shared/fuzz", "session_info/locked_out", js({"ok": False, "error": "locked out, retry in 30s"}))

    # File and clipboard messages as a viewer receives them.
    write("shared/fuzz", "xfer/download", b"".join([
        file_msg("B", {"id": 7, "name": "report.pdf", "size": 11}), file_data(7, b"hello "), file_data(7, b"world"),
        file_msg("E", {"id": 7})]))
    write("shared/fuzz", "xfer/two_at_once", b"".join([
        file_msg("B", {"id": 1, "name": "a.txt", "size": 3}), file_msg("B", {"id": 2, "name": "a.txt", "size": 1}),
        file_data(2, b"x"), file_data(1, b"abc"), file_msg("E", {"id": 2}), file_msg("E", {"id": 1}),
        file_msg("B", {"id": 3, "name": "cut.bin", "size": 100}), file_data(3, b"partial")]))
    write("shared/fuzz", "xfer/listing_notice_clip", b"".join([
        file_msg("L", {"path": "/home", "items": [{"n": "ann", "d": True, "p": "/home/ann", "s": 0, "m": 1}]}),
        file_msg("N", {"msg": "Saved on remote desktop: a.txt"}), frame(MSG_CLIP, "h\u00e9llo \U0001F600"),
        frame(MSG_CLIP, b"cut \xe2\x82")]))

    # A listing as the file browser reads it.
    write("viewer/fuzz", "listing/root", js({"path": "", "items": [
        {"n": "Desktop", "d": True, "p": "/home/ann/Desktop"}, {"n": "/", "d": True, "p": "/"}]}))
    write("viewer/fuzz", "listing/folder", js({"path": "/home/ann", "items": [
        {"n": "a.txt", "d": False, "p": "/home/ann/a.txt", "s": 1536, "m": 1700000000},
        {"n": "docs", "d": True, "p": "/home/ann/docs", "s": 0, "m": 1700000000}]}))
    write("viewer/fuzz", "listing/drive", js({"path": "C:\\Users\\Public", "items": [
        {"n": "x.bin", "d": False, "p": "C:\\Users\\Public\\x.bin", "s": 3, "m": 0},
        {"n": "Music", "d": True, "p": "C:\\Users\\Public\\Music", "s": 0, "m": 0}]}))
    write("viewer/fuzz", "listing/error", js({"path": "/root", "items": [], "error": "Permission denied"}))

    with tempfile.TemporaryDirectory() as tmp:
        # Pictures: a whole picture, then a rectangle pasted into it.
        rect = struct.pack(">HHHH", 8, 8, 64, 48) + jpeg(16, 16, "2x2", tmp)
        write("shared/fuzz", "picture/frame_and_rect",
              frame(MSG_FRAME, jpeg(64, 48, "1x1", tmp)) + frame(MSG_RECT, rect))
        write("shared/fuzz", "picture/frame_420", frame(MSG_FRAME, jpeg(40, 24, "2x2", tmp)))

        # Lossless updates: every rectangle form, then moves over what they made.
        checker = palette([(255, 255, 255), (0, 0, 0)], 16, 8, lambda x, y: (x + y) % 2)
        raw = bytes(range(8 * 4 * 3))
        write("shared/fuzz", "lossless/forms", lossless(64, 48, [], [
            (0, 0, 64, 48, PALETTE, palette([(16, 32, 48)], 64, 48, lambda x, y: 0)),
            (4, 4, 16, 8, PALETTE, checker),
            (30, 2, 5, 3, PALETTE | ZSTD, zstd(palette([(1, 2, 3), (4, 5, 6), (7, 8, 9)], 5, 3, lambda x, y: x % 3))),
            (40, 40, 8, 4, RAW, raw), (50, 30, 8, 4, RAW | ZSTD, zstd(raw))]))
        write("shared/fuzz", "lossless/moves",
              lossless(64, 48, [], [(0, 0, 64, 48, RAW | ZSTD, zstd(bytes(range(256)) * 36))]) +
              lossless(64, 48, [(0, 13, 64, 35, 0, 0), (10, 0, 20, 20, 12, 1)], [(0, 35, 16, 8, PALETTE, checker)]))
        # What a hostile agent sends, one seed each, since a refused update
        # ends the reading: updates whose rectangles grow the decoder's
        # slots one by one, each ending in a whole flat picture; a body that
        # inflates past its rectangle; moves that copy the picture three
        # times over.
        flat = palette([(9, 9, 9)], 64, 48, lambda x, y: 0)
        write("shared/fuzz", "lossless/slot_growth", b"".join(
            lossless(64, 48, [], [(k, 0, 1, 1, RAW, bytes(3)) for k in range(count)] + [(0, 0, 64, 48, PALETTE, flat)])
            for count in range(1, 5)))
        write("shared/fuzz", "lossless/zstd_bomb", lossless(64, 48, [], [(0, 0, 8, 8, RAW | ZSTD, zstd(bytes(64 * 48 * 3)))]))
        write("shared/fuzz", "lossless/move_bomb", lossless(64, 48, [(0, 0, 64, 48, 0, 0)] * 3, []))
        write("shared/fuzz", "lossless/jpeg", lossless(64, 48, [], [(8, 8, 16, 16, JPEG, jpeg(16, 16, "1x1", tmp))]))

        # H.264: one packet per picture behind the 4-byte size header.
        for name, pix_fmt in (("yuv420", "yuv420p"), ("yuv444", "yuv444p")):
            packets = h264_pictures(pix_fmt, tmp)
            write("shared/fuzz", "video/" + name,
                  b"".join(frame(MSG_VIDEO, struct.pack(">HH", 64, 48) + p) for p in packets))


if __name__ == "__main__":
    main()
