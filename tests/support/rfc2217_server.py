#!/usr/bin/env python3
# An RFC 2217 server for the tests, built on pyserial's port manager (the
# python3-serial package): it puts a serial device (the emulator's
# pseudo-terminal) on a TCP port of 127.0.0.1, one client at a time.
#   rfc2217_server.py DEVICE PORT
import socket
import sys
import threading

import serial
import serial.rfc2217


class PtyDevice(serial.Serial):
    """A pseudo-terminal has no modem lines: they read as off, and setting
    them does nothing (the system refuses the calls)."""

    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass

    cts = property(lambda self: False)
    dsr = property(lambda self: False)
    ri = property(lambda self: False)
    cd = property(lambda self: False)


class Connection:
    """What the port manager writes through: the client's socket."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def copy_device_to_client(device, manager, connection, alive):
    while alive.is_set():
        try:
            data = device.read(device.in_waiting or 1)
            if data:
                connection.write(b"".join(manager.escape(data)))
        except (OSError, serial.SerialException):
            break


def serve(client, path):
    device = PtyDevice(path, timeout=0.05)
    alive = threading.Event()
    alive.set()
    reader = None
    try:
        connection = Connection(client)
        # It offers its options at once: a client that has gone already
        # (a readiness probe) ends the connection here.
        manager = serial.rfc2217.PortManager(device, connection)
        reader = threading.Thread(target=copy_device_to_client, args=(device, manager, connection, alive), daemon=True)
        reader.start()
        while True:
            data = client.recv(4096)
            if not data:
                break
            device.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    alive.clear()
    if reader:
        reader.join()
    device.close()
    client.close()


def main():
    path, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(client, path)


if __name__ == "__main__":
    main()
