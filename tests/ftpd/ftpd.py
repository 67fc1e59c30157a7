"""Scripted FTP server for the tests.

Usage: /usr/bin/python3 ftpd.py CONFIG.json [PORT]

CONFIG.json is a list of accounts:
  {"user", "password", "home" (absolute, created if missing),
   "quota" (bytes under home, or null),
   "quota_mode" ("keep": keep what fits, then 552; "delete": remove the
                 upload that goes over, then 552; "none": no limit),
   "quota_reply" (the reply instead of 552 when an upload goes over the quota,
                  as a file system that is full makes vsftpd answer 451),
   "stor_reply" (every STOR gets this reply at once, before any data, or ""),
   "stor_reply_count" (how many STORs get stor_reply, or null for all),
   "refuse_size" (every SIZE answers 550),
   "drop_count" (how many transfers drop_after_bytes cuts, or null for all),
   "drop_after_bytes" (a RETR/STOR data connection is cut after that many
                       bytes, or null),
   "dos_listing" (LIST in DOS style),
   "reply_delay" (seconds slept before every reply after login),
   "login_failure_reply" (optional text of the 530 for a wrong password),
   "refuse_cwd" (folder names: a CWD whose target has one of them as its last
                 component answers 550; the folders stay listed),
   "login_folder" (folder relative to home, created at start, that is the
                   working folder after login; "/" stays the home),
   "list_dots" (LIST starts with "." and ".." entries),
   "hide_dots" (a LIST without "-a" leaves out names that begin with ".", as
                vsftpd and pure-ftpd do),
   "idle_timeout" (seconds without a command after which the server sends
                   421 and closes the session, or 0 for pyftpdlib's 300),
   "refuse_passive" (PASV and EPSV answer 502),
   "rate_limit" (bytes per second each data connection moves at most, each
                 way, or null),
   "command_log" (a file that gets every command sent after log-in, its
                  verb a line),
   "refuse_store" (name beginnings: a STOR of a name that begins with one of
                   them answers 553),
   "mlsd" (FEAT offers MLST and MLSD answers, as pyftpdlib does; false: both
           unknown, as on vsftpd; default true),
   "max_logins" (sessions logged in at once; one more log-in answers "530 Too
                 many connections", as a hosting server does; null: no limit)}

Binds 127.0.0.1 on PORT or a free port, prints the port on stdout once listening and
serves until killed or until stdin closes, so a crashed test never leaves it
running.
"""

import json
import logging
import os
import posixpath
import socket
import sys
import threading
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import (BufferedIteratorProducer, FTPHandler,
                                ThrottledDTPHandler)
from pyftpdlib.ioloop import AsyncChat, RetryError
from pyftpdlib.servers import ThreadedFTPServer

PERMISSIONS = "elradfmwMT"
DROP_LOCK = threading.Lock()
QUOTA_REPLY = "552 Quota exceeded."
DROP_REPLY = "426 Connection closed; transfer aborted."


def bytes_under(folder):
    total = 0
    for root, _dirs, files in os.walk(folder):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass  # removed while we walked
    return total


class Authorizer(DummyAuthorizer):
    def __init__(self, accounts):
        super().__init__()
        self.accounts = accounts
        for account in accounts.values():
            self.add_user(account["user"], account["password"],
                          account["home"], perm=PERMISSIONS)
        self.logins = {}  # sessions logged in, by user
        self.logins_lock = threading.Lock()

    def validate_authentication(self, username, password, handler):
        account = self.accounts.get(username)
        if account is None or account["password"] != password:
            raise AuthenticationFailed(
                (account or {}).get("login_failure_reply") or "")
        with self.logins_lock:
            most = account["max_logins"]
            if most is not None and self.logins.get(username, 0) >= most:
                raise AuthenticationFailed("Too many connections for this user.")
            self.logins[username] = self.logins.get(username, 0) + 1
        handler.counted_login = username

    def logged_out(self, username):
        with self.logins_lock:
            self.logins[username] -= 1


class DosFS(AbstractedFS):
    """LIST lines as IIS writes them."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p",
                                  time.localtime(st.st_mtime))
            if os.path.isdir(os.path.join(basedir, name)):
                middle = "       <DIR>          "
            else:
                middle = " %20d " % st.st_size
            line = stamp + middle + name + "\r\n"
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


class ScriptedDTP(ThrottledDTPHandler):
    """Data channel that enforces the account's quota and rate, and cuts transfers."""

    def __init__(self, sock, cmd_channel):
        # Read by the base class's constructor, which sizes its buffers to them.
        rate = cmd_channel.account["rate_limit"] if cmd_channel.account else None
        self.read_limit = self.write_limit = rate or 0
        if rate:
            # A slow server is slow on its link: what the client sends waits on the client's
            # side, not in a receive buffer grown by reads of a second's worth at a time.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        super().__init__(sock, cmd_channel)

    def _account(self):
        return self.cmd_channel.account

    def _throttle_bandwidth(self, len_chunk, max_speed):
        # Evenly: each chunk waits until the bytes so far fit the rate since the transfer's
        # start. The base class lets a second's worth through at once and then sleeps, so
        # every new connection would begin with a free burst, as no slow link does.
        now = time.monotonic()
        if not hasattr(self, "_rate_start"):
            self._rate_start = now
        self._datacount += len_chunk
        wait = self._rate_start + self._datacount / max_speed - now
        if wait <= 0:
            return

        def unsleep():
            self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

        self.del_channel()
        self._cancel_throttler()
        self._throttler = self.ioloop.call_later(wait, unsleep, _errback=self.handle_error)

    def _drop_limit(self):
        # Only file transfers carry a file object; listings are never cut. Whether this
        # transfer is cut is decided once, as drop_count counts transfers.
        if self.file_obj is None:
            return None
        if not hasattr(self, "_drop_decided"):
            account = self._account()
            left = account["drop_count"]
            self._drop_decided = None if left is not None and left <= 0 \
                else account["drop_after_bytes"]
        return self._drop_decided

    def _drop(self):
        account = self._account()
        with DROP_LOCK:
            if account["drop_count"] is not None:
                account["drop_count"] -= 1
        self._stop(DROP_REPLY)

    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        account = self._account()
        self.quota_room = None
        if account["quota_mode"] != "none" and account["quota"] is not None:
            self.quota_room = account["quota"] - bytes_under(account["home"])
        self.drop_room = self._drop_limit()

    def handle_read(self):
        if self.quota_room is None and self.drop_room is None:
            return super().handle_read()
        try:
            chunk = self.recv(self.ac_in_buffer_size)
        except RetryError:
            return
        except OSError:
            return self.handle_error()
        if not chunk:
            self.transfer_finished = True
            return
        self.tot_bytes_received += len(chunk)
        if self._data_wrapper is not None:
            chunk = self._data_wrapper(chunk)
        rooms = [r for r in (self.quota_room, self.drop_room) if r is not None]
        kept = chunk[:max(0, min(rooms))]
        self.file_obj.write(kept)
        if self.quota_room is not None:
            self.quota_room -= len(kept)
        if self.drop_room is not None:
            self.drop_room -= len(kept)
        if len(kept) == len(chunk):
            return
        if self.quota_room is not None and self.quota_room <= 0:
            self._over_quota()
        else:
            self._drop()

    handle_read_event = handle_read  # the base class aliases its own

    def _over_quota(self):
        if self._account()["quota_mode"] == "delete":
            self.file_obj.close()
            os.remove(self.file_obj.name)
        self._stop(self._account()["quota_reply"] or QUOTA_REPLY)

    def _stop(self, reply):
        self._resp = (reply, logging.warning)
        self.close()

    def send(self, data):
        limit = self._drop_limit()
        if limit is None:
            return super().send(data)
        room = limit - self.tot_bytes_sent
        if room <= 0:
            # Closing here keeps asynchat's send queue untouched.
            self._drop()
            return 0
        return super().send(data[:room])


class IdleTimer:
    """The control connection's idle timer, as FTPHandler uses it.

    pyftpdlib's own reset() re-queues the call at its old deadline; the
    session thread's loop then polls with a time-out of 0, which Epoll.poll
    turns into -1 (wait for ever), so a timer reset by any command never
    fired. reset() here schedules a new call instead.
    """

    def __init__(self, handler):
        self._handler = handler
        self._call = None
        self.reset()

    @property
    def cancelled(self):
        return self._call.cancelled

    def reset(self):
        if self._call is not None:
            self._call.cancel()
        handler = self._handler
        self._call = handler.ioloop.call_later(
            handler.timeout, handler.handle_timeout,
            _errback=handler.handle_error)

    def cancel(self):
        self._call.cancel()


class ScriptedHandler(FTPHandler):
    dtp_handler = ScriptedDTP
    auth_failed_timeout = 0
    use_sendfile = False  # send() must see every byte to cut a RETR
    unicode_errors = "surrogateescape"  # raw non-UTF-8 names round-trip
    account = None
    list_all = False
    counted_login = None  # the user whose log-ins this session counts in

    def close(self):
        # At once, not when the loop comes round: a client's next log-in may follow.
        if self.counted_login is not None:
            self.authorizer.logged_out(self.counted_login)
            self.counted_login = None
        super().close()

    def push(self, s):
        # The base class encodes replies strictly, which breaks raw names.
        AsyncChat.push(self, s.encode("utf8", self.unicode_errors))

    def on_login(self, username):
        self.account = self.authorizer.accounts[username]
        if self.account["dos_listing"]:
            self.fs = DosFS(self.fs.root, self)
        if self.account["login_folder"]:
            self.fs.cwd = "/" + self.account["login_folder"]
        if self.account["idle_timeout"]:
            self.timeout = self.account["idle_timeout"]
            self._start_idle_timer()

    def _start_idle_timer(self):
        if self._idler is not None and not self._idler.cancelled:
            self._idler.cancel()
        self._idler = IdleTimer(self)

    def _on_dtp_close(self):
        super()._on_dtp_close()
        # The base class restarts the timer as a plain call (see IdleTimer).
        if self.account and self.account["idle_timeout"] and \
                not self._quit_pending:
            self._start_idle_timer()

    def pre_process_command(self, line, cmd, arg):
        if self.account is not None:
            if self.account["command_log"]:
                # A tab and "+" when the next command came in the same read: the
                # client sent both without waiting for this one's reply.
                together = "\t+" if self.ac_in_buffer else ""
                with open(self.account["command_log"], "a") as log:
                    log.write(cmd + together + "\n")
            if cmd == "LIST":
                # pyftpdlib drops "-a" before ftp_LIST sees it.
                self.list_all = arg.startswith("-") and "a" in arg
            # Each session has its own thread, so sleeping stalls only this one.
            if self.account["reply_delay"]:
                time.sleep(self.account["reply_delay"])
        super().pre_process_command(line, cmd, arg)

    def ftp_PASV(self, line):
        if self.account["refuse_passive"]:
            return self.respond("502 Passive mode not allowed.")
        return super().ftp_PASV(line)

    def ftp_EPSV(self, line):
        if self.account["refuse_passive"]:
            return self.respond("502 Passive mode not allowed.")
        return super().ftp_EPSV(line)

    def ftp_CWD(self, path):
        # CDUP comes here too. The home itself has no name to refuse.
        name = posixpath.basename(self.fs.fs2ftp(path))
        if name in self.account["refuse_cwd"]:
            return self.respond("550 Failed to change directory.")
        return super().ftp_CWD(path)

    def ftp_LIST(self, path):
        hide = self.account["hide_dots"] and not self.list_all
        if not ((self.account["list_dots"] or hide) and self.fs.isdir(path)):
            return super().ftp_LIST(path)
        try:
            names = sorted(self.run_as_current_user(self.fs.listdir, path))
        except OSError as err:
            return self.respond("550 %s." % err.strerror)
        if hide:
            names = [name for name in names if not name.startswith(".")]
        # Put first explicitly: names such as "-x" sort before ".".
        dots = [".", ".."] if self.account["list_dots"] else []
        lines = self.fs.format_list(path, dots + names)
        self.push_dtp_data(BufferedIteratorProducer(lines), isproducer=True,
                           cmd="LIST")
        return path

    def ftp_FEAT(self, line):
        if self.account is None or self.account["mlsd"]:
            return super().ftp_FEAT(line)
        offered = self.proto_cmds
        self.proto_cmds = {verb: info for verb, info in offered.items()
                           if verb not in ("MLST", "MLSD")}
        try:
            return super().ftp_FEAT(line)
        finally:
            self.proto_cmds = offered

    def ftp_MLSD(self, path):
        if not self.account["mlsd"]:
            return self.respond('500 Command "MLSD" not understood.')
        return super().ftp_MLSD(path)

    def ftp_STOR(self, file, mode="w"):
        if self.account["stor_reply"]:
            with DROP_LOCK:
                left = self.account["stor_reply_count"]
                if left is not None:
                    self.account["stor_reply_count"] = left - 1
            if left is None or left > 0:
                return self.respond(self.account["stor_reply"])
        name = os.path.basename(file)
        if any(name.startswith(start) for start in self.account["refuse_store"]):
            return self.respond("553 Could not create file.")
        return super().ftp_STOR(file, mode)

    def ftp_SIZE(self, path):
        if self.account["refuse_size"]:
            return self.respond("550 SIZE not allowed.")
        return super().ftp_SIZE(path)


DEFAULTS = {"quota": None, "quota_mode": "none", "refuse_size": False,
            "drop_after_bytes": None, "dos_listing": False, "reply_delay": 0,
            "refuse_cwd": [], "login_folder": "", "list_dots": False,
            "hide_dots": False,
            "idle_timeout": 0, "refuse_passive": False, "command_log": "",
            "drop_count": None, "rate_limit": None, "mlsd": True,
            "refuse_store": [], "quota_reply": "", "stor_reply": "",
            "stor_reply_count": None, "max_logins": None}


def load_accounts(path):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    accounts = {}
    for entry in entries:
        account = dict(DEFAULTS, **entry)
        if account["quota_mode"] not in ("keep", "delete", "none"):
            raise ValueError("bad quota_mode %r" % account["quota_mode"])
        os.makedirs(account["home"], exist_ok=True)
        if account["login_folder"]:
            folder = posixpath.normpath(account["login_folder"])
            if folder.startswith("/") or folder in (".", "..") or \
                    folder.startswith("../"):
                raise ValueError("bad login_folder %r" % account["login_folder"])
            account["login_folder"] = folder
            os.makedirs(os.path.join(account["home"], folder), exist_ok=True)
        accounts[account["user"]] = account
    return accounts


def exit_when_stdin_closes():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: ftpd.py CONFIG.json [PORT]")
    port = int(sys.argv[2]) if len(sys.argv) == 3 else 0
    logging.basicConfig(level=logging.ERROR)
    handler = type("Handler", (ScriptedHandler,),
                   {"authorizer": Authorizer(load_accounts(sys.argv[1]))})
    server = ThreadedFTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
