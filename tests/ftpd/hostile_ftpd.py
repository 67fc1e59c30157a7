"""A hostile FTP server for the tests: a small raw-socket server that misbehaves as told.

Usage: /usr/bin/python3 hostile_ftpd.py --log FILE [OPTIONS]

Any user and password log in. "/" holds the files uploaded to it (kept in memory); every
folder may be entered. Without options the server behaves. Options pick the misbehaviour;
VERB is a command's verb in capitals, or GREETING for the reply to the connection:
  --pasv-to ADDR     EPSV is refused; PASV names ADDR with the data port, and a listener on
                     ADDR at that port logs "TRAP" for every connection it gets
  --trickle VERB:S   the reply to VERB goes on without end, one line every S seconds
  --flood VERB       the reply to VERB goes on without end, as fast as it can
  --silent VERB      VERB is never answered; the connection stays open
  --cut VERB         the reply to VERB stops after the first line of a multi-line reply
  --endless-list     LIST data never ends
  --nested           every folder lists one folder, "d", below it
  --size-claim N     SIZE answers N whatever the file holds
  --bad-names        the listing of "/" also holds names no client may use
  --huge-sizes       the listing of "/" also holds files of 2^63-1 bytes
  --reply VERB:TEXT  VERB is answered with TEXT (a reply line, its code first); repeatable
  --tls CERT:KEY     AUTH TLS puts the control connection under TLS with that certificate and
                     key (PEM files), and PROT P the data connections; the misbehaviour of
                     the verbs after it then comes under TLS

Binds 127.0.0.1 on a free port, prints the port on stdout once listening, logs every command
received (its verb and argument) and every trapped connection to FILE, a line each, and
exits when stdin closes.
"""

import argparse
import os
import socket
import ssl
import sys
import threading
import time

LOG_LOCK = threading.Lock()
INT64_MAX = 2**63 - 1
BAD_NAMES = ["", ".", "..", "a/b", "a\\b", "nul\0name", "cr\rname", "lf\nname", "x" * 256]


def file_line(name, size, folder=False):
    kind = "d" if folder else "-"
    return ("%srw-r--r--   1 owner    group %12d Jan 01 00:00 " % (kind, size)).encode() + name


class Session:
    def __init__(self, options, control, files):
        self.options = options
        self.control = control
        self.files = files
        self.cwd = "/"
        self.data_listener = None
        self.protect = False

    def log(self, text):
        with LOG_LOCK, open(self.options.log, "ab") as log:
            log.write(text + b"\n")

    def send(self, text):
        self.control.sendall(text.encode("latin-1") + b"\r\n")

    def misbehave(self, verb):
        """Misbehaves as told for this verb; True when the reply is taken care of."""
        options = self.options
        if verb == options.silent:
            return self.stay_silent()
        if verb == options.cut:
            self.send("211-First line of a reply that is never finished")
            return self.stay_silent()
        if options.trickle and verb == options.trickle[0]:
            self.send("220-Here comes a long story")
            while True:
                time.sleep(options.trickle[1])
                self.send("220-and then")
        if verb == options.flood:
            line = ("220-" + "x" * 1000 + "\r\n").encode() * 64
            while True:
                self.control.sendall(line)
        return False

    def stay_silent(self):
        while self.control.recv(4096):
            pass
        return True

    def serve(self):
        if self.misbehave("GREETING"):
            return
        self.send("220 Hostile server ready")
        buffer = b""
        while True:
            chunk = self.control.recv(4096)
            if not chunk:
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                line = line.rstrip(b"\r").decode("latin-1")
                verb, _, arg = line.partition(" ")
                verb = verb.upper()
                self.log((verb + " " + arg).strip().encode("latin-1"))
                if self.misbehave(verb):
                    return
                if self.answer(verb, arg) is False:
                    return
                if verb == "AUTH" and self.options.tls:
                    self.control = self.options.tls.wrap_socket(self.control, server_side=True)
                    buffer = b""  # what came in the clear is not taken for commands
                    break

    def answer(self, verb, arg):
        if verb in self.options.reply:
            return self.send(self.options.reply[verb])
        simple = {"USER": "331 Password please", "PASS": "230 Logged in",
                  "TYPE": "200 Type set", "SYST": "215 UNIX Type: L8", "NOOP": "200 NOOP ok",
                  "MKD": "257 Created", "RMD": "250 Removed", "PORT": "200 PORT ok",
                  "PBSZ": "200 PBSZ=0"}
        if verb in simple:
            return self.send(simple[verb])
        handler = getattr(self, "ftp_" + verb, None)
        if handler is None:
            return self.send("502 Not implemented")
        return handler(arg)

    def ftp_AUTH(self, _arg):
        if not self.options.tls:
            return self.send("502 No TLS here")
        self.send("234 Go ahead")

    def ftp_PROT(self, arg):
        self.protect = arg == "P"
        self.send("200 PROT " + arg)

    def ftp_QUIT(self, _arg):
        self.send("221 Bye")
        return False

    def ftp_PWD(self, _arg):
        self.send('257 "%s" is the current folder' % self.cwd)

    def ftp_CWD(self, arg):
        self.cwd = arg if arg.startswith("/") else self.cwd.rstrip("/") + "/" + arg
        self.send("250 Folder changed")

    def ftp_CDUP(self, _arg):
        self.cwd = self.cwd.rsplit("/", 1)[0] or "/"
        self.send("250 Folder changed")

    def open_listener(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.data_listener = listener
        return listener.getsockname()[1]

    def ftp_EPSV(self, _arg):
        if self.options.pasv_to:
            return self.send("502 EPSV not here")
        self.send("229 Entering Extended Passive Mode (|||%d|)" % self.open_listener())

    def ftp_PASV(self, _arg):
        address = self.options.pasv_to or "127.0.0.1"
        while True:
            port = self.open_listener()
            if address == "127.0.0.1":
                break
            try:
                trap = socket.socket()
                trap.bind((address, port))
                trap.listen(4)
                threading.Thread(target=self.trap, args=(trap,), daemon=True).start()
                break
            except OSError:
                trap.close()
                self.data_listener.close()
        self.send("227 Entering Passive Mode (%s,%d,%d)" %
                  (address.replace(".", ","), port // 256, port % 256))

    def trap(self, trap):
        while True:
            connection, peer = trap.accept()
            self.log(b"TRAP %s" % peer[0].encode())
            threading.Thread(target=self.drain, args=(connection,), daemon=True).start()

    @staticmethod
    def drain(connection):
        with connection:
            while connection.recv(65536):
                pass

    def data_connection(self):
        if self.data_listener is None:
            self.send("425 Use PASV first")
            return None
        self.data_listener.settimeout(10)
        connection, _peer = self.data_listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data_listener.close()
        self.data_listener = None
        self.send("150 Opening data connection")
        if self.protect:
            connection = self.options.tls.wrap_socket(connection, server_side=True)
        return connection

    @staticmethod
    def close_data(connection):
        """Ends the data with a TLS close_notify where there is TLS, as a TLS client expects."""
        if isinstance(connection, ssl.SSLSocket):
            connection.unwrap()

    def listing(self):
        if self.options.nested:
            return [file_line(b"d", 4096, folder=True)]
        lines = [file_line(name.encode("latin-1"), len(data)) for name, data in
                 sorted(self.files.items())] if self.cwd == "/" else []
        if self.cwd == "/" and self.options.bad_names:
            lines += [file_line(name.encode("latin-1"), 5) for name in BAD_NAMES]
        if self.cwd == "/" and self.options.huge_sizes:
            lines += [file_line(b"huge%d" % i, INT64_MAX) for i in range(3)]
        return lines

    def ftp_LIST(self, _arg):
        connection = self.data_connection()
        if connection is None:
            return
        with connection:
            try:
                if self.options.endless_list:
                    block = b"".join(file_line(b"f%08d" % i, 1) + b"\r\n" for i in range(1000))
                    while True:
                        connection.sendall(block)
                for line in self.listing():
                    connection.sendall(line + b"\r\n")
                self.close_data(connection)
            except OSError:
                return self.send("426 Listing cut")
        self.send("226 Listing sent")

    def ftp_STOR(self, arg):
        connection = self.data_connection()
        if connection is None:
            return
        data = b""
        with connection:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                data += chunk
        self.files[arg] = data
        self.send("226 Stored")

    def ftp_RETR(self, arg):
        if arg not in self.files:
            return self.send("550 No such file")
        connection = self.data_connection()
        if connection is None:
            return
        with connection:
            connection.sendall(self.files[arg])
            self.close_data(connection)
        self.send("226 Sent")

    def ftp_SIZE(self, arg):
        if self.options.size_claim is not None:
            return self.send("213 %d" % self.options.size_claim)
        if arg not in self.files:
            return self.send("550 No such file")
        self.send("213 %d" % len(self.files[arg]))

    def ftp_DELE(self, arg):
        if self.files.pop(arg, None) is None:
            return self.send("550 No such file")
        self.send("250 Deleted")


def serve(options, control, files):
    control.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with control:
        try:
            Session(options, control, files).serve()
        except OSError:
            pass  # the client went away


def trickle(text):
    verb, _, seconds = text.partition(":")
    return verb, float(seconds)


class ReplyAction(argparse.Action):
    def __call__(self, parser, namespace, value, option_string=None):
        verb, _, text = value.partition(":")
        namespace.reply[verb] = text


def tls_context(text):
    certificate, _, key = text.partition(":")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--pasv-to")
    parser.add_argument("--trickle", type=trickle)
    parser.add_argument("--flood")
    parser.add_argument("--silent")
    parser.add_argument("--cut")
    parser.add_argument("--endless-list", action="store_true")
    parser.add_argument("--nested", action="store_true")
    parser.add_argument("--size-claim", type=int)
    parser.add_argument("--bad-names", action="store_true")
    parser.add_argument("--huge-sizes", action="store_true")
    parser.add_argument("--reply", action=ReplyAction, default={})
    parser.add_argument("--tls", type=tls_context)
    options = parser.parse_args()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    files = {}
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)),
                     daemon=True).start()
    print(listener.getsockname()[1], flush=True)
    while True:
        control, _peer = listener.accept()
        threading.Thread(target=serve, args=(options, control, files),
                         daemon=True).start()


if __name__ == "__main__":
    main()
