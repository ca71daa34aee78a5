#!/usr/bin/env python3
"""Sends OSC 1.0 datagrams to 127.0.0.1:<port>, one per item of a JSON list:

  ["/address", ["f", 1.5], ["i", 3], ["s", "text"], ["b", "00ff"], ["r", 287454020]]
                                        a message (float32, int32, string, blob, RGBA colour)
  {"bundle": [item, ...]}               a bundle of messages and bundles
  {"nest": depth, "inner": item}        item wrapped in depth bundles
  {"raw": "2f79..."}                    bytes as given

Usage: osc_send.py PORT JSON
"""
import json
import socket
import struct
import sys


def osc_string(text):
    data = text.encode()
    return data + b"\0" * (4 - len(data) % 4)


def argument(tag, value):
    if tag == "f":
        return struct.pack(">f", float(value))
    if tag == "i":
        return struct.pack(">i", value)
    if tag == "s":
        return osc_string(value)
    if tag == "b":
        data = bytes.fromhex(value)
        return struct.pack(">i", len(data)) + data + b"\0" * (-len(data) % 4)
    if tag == "r":
        return struct.pack(">I", value)
    raise ValueError(tag)


def bundle(elements):
    body = b"".join(struct.pack(">i", len(e)) + e for e in elements)
    return osc_string("#bundle") + struct.pack(">Q", 1) + body


def encode(item):
    if isinstance(item, dict):
        if "raw" in item:
            return bytes.fromhex(item["raw"])
        if "bundle" in item:
            return bundle([encode(e) for e in item["bundle"]])
        data = encode(item["inner"])
        for _ in range(item["nest"]):
            data = bundle([data])
        return data
    address, *arguments = item
    tags = "," + "".join(tag for tag, _ in arguments)
    return osc_string(address) + osc_string(tags) + b"".join(argument(t, v) for t, v in arguments)


def main():
    port = int(sys.argv[1])
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for item in json.loads(sys.argv[2]):
            s.sendto(encode(item), ("127.0.0.1", port))


if __name__ == "__main__":
    main()
