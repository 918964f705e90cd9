#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/: real request and
reply frames of the memory transfer, built from the frame format."""
import os
import sys

STX, ETX, ENQ, ACK, NAK, FS = b"\x02", b"\x03", b"\x05", b"\x06", b"\x15", b"\x1c"


def bcc(body):
    x = 0
    for c in body:
        x ^= c
    return b"%02X" % x


def request(ident, code, params, password=b"KVTA"):
    body = password + bytes([ident]) + b"%02X" % code + b"".join(p + FS for p in params) + ETX
    return STX + body + bcc(body)


def reply(ident, code, err, fields, lower=False):
    body = bytes([ident]) + b"%02X" % code + b"%02X" % err + b"".join(f + FS for f in fields) + ETX
    check = bcc(body)
    return STX + body + (check.lower() if lower else check)


def hexdata(n, seed):
    return "".join("%02X" % ((seed * 37 + i * 11) & 0xFF) for i in range(n)).encode()


REQUESTS = [
    request(0x20, 0x02, [b"2"]),
    request(0x21, 0x91, [b"3", b"61440", b"64"]),
    request(0x22, 0x91, [b"2", b"32704", b"64"]),
    request(0x23, 0x97, [b"2", b"61440", b"64", hexdata(64, 1)]),
    request(0x24, 0x97, [b"2", b"0", b"4", b"DEADBEEF"]),
    request(0x25, 0x06, [b"1"]),
    request(0x26, 0x06, [b"3"]),
    request(0x70, 0x9C, []),
    request(0x27, 0x91, [b"3", b"61440", b"64"], password=b"XXXX"),
]

REPLIES = [
    reply(0x20, 0x02, 0, [b"2", b"599"]),
    reply(0x21, 0x91, 0, [hexdata(64, 2)]),
    reply(0x22, 0x91, 0, [hexdata(64, 3).lower()], lower=True),
    reply(0x23, 0x97, 0, []),
    reply(0x24, 0x97, 1, []),
    reply(0x25, 0x06, 0, [b"1", b"77"]),
    reply(0x26, 0x06, 0, [b"3", "Реквизит 1008 не задан".encode("cp1251")]),
    reply(0x27, 0x91, 3, []),
    ACK,
]


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def escape(data):
    # 0xFF is the silence marker in the reception target's input.
    return data.replace(b"\xff", b"\xff\xff")


SILENCE = b"\xff\x00"

if __name__ == "__main__":
    ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    for i, r in enumerate(REPLIES):
        write("analyze_command", "reply%d" % i, r)
    noise = b"\x00\x11\x13\x7f\xffZz\x80"
    for i, r in enumerate(REPLIES):
        # Paths: GetBytes loop, SendCommandPrim, SendCommand.
        write("answer_reception", "plain%d" % i, bytes([0, 0]) + escape(r))
        write("answer_reception", "prim%d" % i, bytes([1, 0]) + escape(r))
        write("answer_reception", "cmd%d" % i, bytes([2, 0]) + escape(r))
    a, b = REPLIES[1], REPLIES[3]
    write("answer_reception", "silence_then_reply", bytes([1, 0]) + SILENCE + escape(a))
    write("answer_reception", "noise_then_reply", bytes([1, 0]) + escape(noise + a))
    write("answer_reception", "enq_then_reply", bytes([1, 0]) + ENQ + SILENCE + escape(a))
    write("answer_reception", "ack_busy", bytes([1, 0]) + ACK + SILENCE + escape(a))
    write("answer_reception", "split", bytes([1, 0]) + escape(a[:30]) + SILENCE + escape(a[30:]))
    foreign = reply(0x1F, 0x91, 0, [hexdata(64, 9)])
    write("answer_reception", "foreign_id", bytes([1, 0]) + escape(foreign + a))
    write("answer_reception", "stale_enq", bytes([8 | 1, 0]) + b"zz" + ENQ + b"\xfe\xfe" + escape(a))
    write("answer_reception", "code1_ext", bytes([2, 0]) + escape(REPLIES[4] + REPLIES[5]))
    write("answer_reception", "read_error", bytes([1, 20]) + escape(a))
    write("answer_reception", "wait_ack", bytes([4, 0]) + ACK + escape(b))
    # Floods (0xFF 0x01 byte k: 2^k bytes): a frame that never ends, NUL, ENQ.
    write("answer_reception", "endless_frame", bytes([1, 0]) + STX + b"\xff\x01a\x14")
    write("answer_reception", "nul_flood", bytes([0, 0]) + b"\xff\x01\x00\x12")
    write("answer_reception", "enq_flood", bytes([1, 0]) + b"\xff\x01\x05\x14")
    # A server's Telnet bytes (mode, cut seed, wire): an opening answered,
    # COM-PORT answers, data with a doubled IAC and CR NUL, a long
    # subnegotiation, a command cut short.
    IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
    opening = bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 44, IAC, WILL, 1])
    comport = bytes([IAC, SB, 44, 101, 0, 1, 194, 0, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE,
                     IAC, SB, 44, 105, 1, IAC, SE, IAC, SB, 44, 107, 0x33, IAC, SE])
    write("telnet_decoder", "opening", bytes([1, 7]) + opening + comport)
    write("telnet_decoder", "data", bytes([3, 3]) + REPLIES[1] + bytes([IAC, IAC, 13, 0, 13, 10]))
    write("telnet_decoder", "not_binary", bytes([0, 9]) + b"ab\r\x00cd\r\nef" + bytes([IAC, DONT, 0, IAC, WONT, 0]))
    write("telnet_decoder", "long_sub", bytes([1, 1]) + bytes([IAC, SB, 44, 1]) + b"x" * 200 + bytes([IAC, SE]) + b"ok")
    write("telnet_decoder", "cut_short", bytes([1, 5]) + bytes([IAC, SB, 44, 101, 0, IAC, DO, 44, IAC, 241, IAC]))
    for i, r in enumerate(REQUESTS):
        write("emulator_request", "req%d" % i, bytes([0, 0, 0xFF]) + r)
        write("emulator_request", "req%d_faults_tcp" % i, bytes([2 | 4, i, 7]) + r + ENQ + r)
    write("emulator_request", "all_in_pieces", bytes([1 | 2, 5, 3]) + b"".join(REQUESTS) + ENQ + NAK)
    write("emulator_request", "abandoned_frame", bytes([0, 0, 1]) + REQUESTS[1][:10] + REQUESTS[2])
    params = ["3", "61440", "64", hexdata(64, 4).decode(), "Реквизит", "\u00a6\u00a4\u00a7\u00ac"]
    for i, p in enumerate(params):
        write("ascii_to_command", "param%d" % i, b"\x00" + p.encode())
        write("ascii_to_command", "param%d_866" % i, b"\x01" + p.encode())
    write("ascii_to_command", "nul_inside", b"\x01abc\x00\xa6def")
    args = [
        ["/dev/ttyS0", "9600", "R", "nvr.bin", "fram.bin"],
        ["COM1", "115200", "w", " nvr.bin ", "fram.bin"],
        ["tcp://127.0.0.1:5000", "$2580", "R", "n", "f"],
        ["udp://127.0.0.1:5000", "19200", "W", "n", "f"],
        ["COM2", "4800", "R", "n", "f"],
        ["COM2", "9600", "X", "n", "f"],
        ["COM3", "57600", "v", "n", "f"],
    ]
    for i, a in enumerate(args):
        write("arguments", "cmdline%d" % i, b"\x00" + b"\x00".join(x.encode() for x in a))
    settings = [
        "ReadTimeout = 100\nAnswerTimeout = 15\nChunkAttempts = 10\nVerify = yes\nLog = no\nPassword = KVTA\n",
        "[memxfr]\r\n; comment\r\nreadtimeout=0x64\r\n",
        "Password = ПАРЛ\n",
        "ChunkAttempts = -1\n",
        "not a setting\n",
    ]
    for i, s in enumerate(settings):
        write("arguments", "settings%d" % i, b"\x01" + s.encode())
    # The settings file: byte 0 is the size of the pieces it is fed in.
    settings_files = {
        "example": b"\x10[memxfr]\nPassword = KVTA        ; the device's password\nReadTimeout = 500\n"
                   b"AnswerTimeout = 15\nChunkAttempts = 10\nVerify = no\nLog = no\nLogFile = \n"
                   b"LineCheck = auto\nDigest = yes\nReconnectTimeout = 5\n",
        "bom_crlf": b"\x03\xef\xbb\xbf[memxfr]\r\nPassword = \"A ;1\"\r\nVerify = yes\r\n",
        "cr_only": b"\x07[memxfr]\rReadTimeout = 250\rLineCheck = always\r",
        "errors": b"\x00pasword = KVTA\nreadtimeout = 0\nLog = no\nLOG = yes\nPassword = \"AB\njust words\n",
        "long_line": b"\xff; " + b"a" * 4200 + b"\nVerify = 1\n",
    }
    for name, text in settings_files.items():
        write("settings_file", name, text)
    # The digest file and the record of a commit: byte 0 says which.
    a = "40045b0a049b49bb315c45aed5cba8ee7455ff496bd21fc2b1e5a59d9b57a063"
    b = "a0a8c3607250a20dec5c43b7518f8e6a3b7d8b15dd0381de803032761e8e7c91"
    digest_files = {
        "digest": "\x00%s  n.bin\n%s  f.bin\n" % (a, b),
        "digest_windows": "\x00%s *sub/n.bin\r\n%s  f.bin\r\n" % (a.upper(), b),
        "digest_escaped": "\x00\\%s  n\\\\1\\n.bin\n%s  f.bin\n" % (a, b),
        "digest_one_line": "\x00%s  n.bin\n" % a,
        "record": "\x01%s  ../n.bin\n%s  f.bin\ncommit earlier=NF- digest=write\n" % (a, b),
        "record_no_digest": "\x01%s  n.bin\n%s  f.bin\ncommit earlier=--D digest=remove\n" % (a, b),
        "record_kept": "\x01%s  n.bin\n%s  f.bin\ncommit earlier=NF- digest=write\nkept %s %s -\n" % (a, b, b, a),
    }
    for name, text in digest_files.items():
        write("digest_file", name, text.encode())
