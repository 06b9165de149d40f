#!/usr/bin/python3
"""vorlex-bench-nds: NDS1 clients streaming live data while raw frames are written.

Generates a channel configuration, starts vorlex with raw frames and the NDS1
server, then the front-end simulator, and once the first frame is written
starts --clients NDS1 clients, each streaming --per-client channels (0: every
channel) and reading as fast as it can. Reports, for the clients' stretch:
  * bytes/s and data blocks per client (lowest, mean, highest), and clients
    that lost their stream;
  * vorlex's CPU time (user + system, in cores) and peak resident memory;
  * whether the raw frames kept up (as vorlex-bench-ingest judges it); a
    vorlex that stops on its own stops the simulator and is reported as not
    keeping up, with its exit status and first error line.

examples: vorlex-bench-nds --channels 20000 --clients 1 --per-client 0
          vorlex-bench-nds --channels 20000 --clients 50 --per-client 20

Runs the executables next to it (build/bin) and shares the ingest benchmark's
helpers (vorlex-bench-ingest beside it).
"""
import argparse
import importlib.machinery
import importlib.util
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

BIN_DIR = os.path.dirname(os.path.realpath(sys.argv[0]))


def load_ingest_helpers():
    path = os.path.join(BIN_DIR, "vorlex-bench-ingest")
    loader = importlib.machinery.SourceFileLoader("vorlex_bench_ingest", path)
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


ingest = load_ingest_helpers()


def read_exact(sock, count, view):
    got = 0
    while got < count:
        n = sock.recv_into(view[got:count])
        if n == 0:
            raise ConnectionError("closed by the server")
        got += n


class Client(threading.Thread):
    """Streams its channels until stopped; counts data blocks and their bytes."""

    def __init__(self, port, names):
        super().__init__(daemon=True)
        self.port, self.names = port, names
        self.blocks = self.bytes = 0
        self.first = self.last = None
        self.error = None
        self.stop = False

    def run(self):
        try:
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
            request = "start net-writer {%s};\n" % " ".join('"%s"' % n for n in self.names)
            sock.sendall(request.encode())
            buffer = bytearray(64 << 20)
            view = memoryview(buffer)
            read_exact(sock, 16, view)
            if bytes(buffer[:4]) != b"0000":
                raise RuntimeError("request refused with %r" % bytes(buffer[:4]))
            while not self.stop:
                read_exact(sock, 20, view)
                length, seconds = struct.unpack(">II", buffer[:8])
                if length - 16 > len(buffer):
                    buffer = bytearray(length)
                    view = memoryview(buffer)
                read_exact(sock, length - 16, view)
                if seconds == 0xFFFFFFFF:
                    continue
                now = time.monotonic()
                if self.first is None:
                    self.first = now
                else:
                    self.blocks += 1
                    self.bytes += length + 4
                self.last = now
            sock.close()
        except Exception as e:  # reported, not raised: the benchmark goes on
            if not self.stop:
                self.error = str(e)


def channel_names(master):
    """The channels of the configuration the master file lists."""
    names = []
    with open(master) as master_file:
        for ini in master_file.read().splitlines():
            if ini.strip() and not ini.lstrip().startswith("#"):
                names += re.findall(r"^\[(.+)\]$", open(ini.strip()).read(), re.M)
    return [n for n in names if n != "default"]


def start_clients(port, names, count, per_client):
    """Starts `count` clients, each streaming `per_client` of the names (0: all), different ones in turn."""
    clients = []
    for i in range(count):
        chosen = names if per_client == 0 else \
            [names[(i * per_client + k) % len(names)] for k in range(per_client)]
        clients.append(Client(port, chosen))
    for client in clients:
        client.start()
    return clients


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--channels", type=int, default=20000, help="channels over all DCUs (20000)")
    parser.add_argument("--dcus", type=int, default=16, help="front ends (16)")
    parser.add_argument("--rates", default="16,64,256,2048", help="sample rates dealt out in turn (16,64,256,2048)")
    parser.add_argument("--types", default="Int16,Int32,Float32,Float64",
                        help="sample types dealt out in turn (Int16,Int32,Float32,Float64)")
    parser.add_argument("--clients", type=int, default=1, help="NDS1 clients (1)")
    parser.add_argument("--per-client", type=int, default=0,
                        help="channels each client streams, 0 for all (0); clients take different channels")
    parser.add_argument("--writers", type=int, default=2, help="raw frame writers (2)")
    parser.add_argument("--period", type=int, default=4, help="raw frame length in seconds (4)")
    parser.add_argument("--seconds", type=int, default=40, help="GPS seconds the simulator writes (40)")
    parser.add_argument("--work-dir", help="scratch directory (default: a new one under /tmp)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()

    vorlex, fe_sim = os.path.join(BIN_DIR, "vorlex"), os.path.join(BIN_DIR, "vorlex-fe-sim")
    rates = [int(r) for r in args.rates.split(",")]
    types = args.types.split(",")
    work = args.work_dir or tempfile.mkdtemp(prefix="vorlex-bench-nds-")
    frames_dir = os.path.join(work, "frames")
    os.makedirs(frames_dir, exist_ok=True)
    buffer = "vorlex_bench_nds_%d" % os.getpid()
    children, clients = [], []
    try:
        master = subprocess.run(
            [fe_sim, "generate", "--dir", os.path.join(work, "config"), "--dcus", str(args.dcus),
             "--channels", str(args.channels), "--rates", args.rates, "--types", args.types],
            check=True, capture_output=True, text=True).stdout.strip()
        per_second = ingest.sample_bytes_per_second(args.channels, args.dcus, rates, types)
        size_mb = max(64, per_second * 5 // 4 // (1 << 20) + 32)
        start = (int(time.time()) - 315964782) // args.period * args.period

        vorlex_log = open(os.path.join(work, "vorlex.log"), "w")
        daemon = subprocess.Popen(
            [vorlex, "--ruk", "--raw-frames", "--period", str(args.period), "--raw-writers", str(args.writers),
             "--frame-dir", frames_dir, "--nds", "--nds-port", "0",
             "--source", "mbuf://%s?size_mb=%d;file://%s" % (buffer, size_mb, master)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        children.append(daemon)
        watcher = ingest.LineWatcher(daemon.stdout, vorlex_log)
        sim_log = open(os.path.join(work, "fe-sim.log"), "w")
        sim = subprocess.Popen(
            [fe_sim, "run", "--master", master, "--buffer", buffer, "--size-mb", str(size_mb),
             "--start-gps", str(start), "--seconds", str(args.seconds), "--rate", "1"],
            stdout=sim_log, stderr=subprocess.STDOUT)
        children.append(sim)
        sim_started = time.monotonic()

        deadline = time.monotonic() + 60
        while not watcher.matching(re.compile(r"^wrote frame: ")) and time.monotonic() < deadline \
                and not ingest.has_ended(daemon):
            time.sleep(0.1)
        listening = watcher.matching(re.compile(r"^NDS1 Listening on 0\.0\.0\.0:(\d+)"))
        # A vorlex that has ended is reported below, like any other run.
        ended = ingest.has_ended(daemon)
        if not listening and not ended:
            print("vorlex did not start its NDS1 server")
            return 1
        if not ended:
            port = int(listening[0][1].rsplit(":", 1)[1])
            clients = start_clients(port, channel_names(master), args.clients, args.per_client)
        stopped_early = ingest.wait_for_simulator(sim, daemon)
        for client in clients:
            client.stop = True
        ingest.stop_daemon(daemon)
        status, usage = ingest.wait_rusage(daemon, 600)
        run_seconds = time.monotonic() - sim_started
        watcher.thread.join(5)

        written = watcher.matching(re.compile(r"^wrote frame: "))
        missing = watcher.matching(re.compile(r"is missing \d+ of its"))
        lagged = watcher.matching(re.compile(r"channel lagged|no write progress"))
        consecutive, order = ingest.frame_order(written, args.period)
        rates_seen = [c.bytes / (c.last - c.first) for c in clients if c.first and c.last and c.last > c.first]
        blocks = [c.blocks for c in clients]
        failed = [c for c in clients if c.error]
        cpu = usage.ru_utime + usage.ru_stime

        print("configuration:   %d channels on %d DCUs, rates %s, types %s: %.1f MB/s of samples"
              % (args.channels, args.dcus, args.rates, args.types, per_second / 1e6))
        if clients:
            print("clients:         %d, each streaming %s channels" % (args.clients, args.per_client or "all"))
        else:
            print("clients:         none started: vorlex ended before they could")
        if rates_seen:
            print("bytes/s each:    lowest %.2f MB/s, mean %.2f MB/s, highest %.2f MB/s"
                  % (min(rates_seen) / 1e6, sum(rates_seen) / len(rates_seen) / 1e6, max(rates_seen) / 1e6))
        if clients:
            print("data blocks:     lowest %d, highest %d per client; %d clients lost their stream%s"
                  % (min(blocks), max(blocks), len(failed), (" (%s)" % failed[0].error) if failed else ""))
        print("server lines:    %d lag or stalled-write lines" % len(lagged))
        print("vorlex CPU:      %.1f s user + %.1f s system = %.2f cores over its %.1f s run"
              % (usage.ru_utime, usage.ru_stime, cpu / run_seconds, run_seconds))
        print("vorlex memory:   %.0f MB peak resident" % (usage.ru_maxrss / 1024))
        if stopped_early:
            print("simulator:       stopped when vorlex ended, after %d of its %d s of data"
                  % (ingest.simulator_seconds_written(sim_log.name), args.seconds))
        kept_up = not stopped_early and consecutive and not missing and status == 0
        print("raw frames:      %d written%s, %d with missing seconds; kept up: %s (exit status %d)"
              % (len(written), order, len(missing), "yes" if kept_up else "NO", status))
        error = ingest.first_error(watcher)
        if error:
            print("first error:     %s" % error)
        return 0 if kept_up and not failed else 1
    finally:
        ingest.clean_up(children, buffer, work, args.keep)


if __name__ == "__main__":
    sys.exit(main())
