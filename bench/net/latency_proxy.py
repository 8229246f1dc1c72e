#!/usr/bin/env python3
"""A TCP proxy that makes loopback look like a long link.

Every accepted connection is forwarded to one upstream address with:
- one round trip for the connect: nothing the client sends is passed on
  before a round trip after the accept (the kernel finishes the client's
  connect at once on loopback);
- half a round trip each way for every chunk, order kept, chunks pipelined;
- a server-to-client congestion window that starts at 10 segments of 1460
  bytes and grows by every byte acknowledged, the ack coming back a round
  trip after the byte was sent (slow start, no loss, no upper bound).
While the window is full the proxy stops reading from upstream, so the
server feels the back pressure as it would over a real link.

With --rate-kbit, every connection's server-to-client bytes also pass one
shared bottleneck of that rate (the user's access link), in pieces of at
most 16 KB, with a queue of at most --queue-ms of sending time; while the
queue is full the proxy stops reading from upstream.

Appends one line per accepted connection to --log, so a driver can count
TCP connections.

Usage: latency_proxy.py --listen HOST:PORT --to HOST:PORT --rtt-ms N [--rate-kbit N]
       [--queue-ms N] [--log FILE]
"""
import argparse
import asyncio
import collections
import signal
import socket

SEGMENT = 1460
INITIAL_WINDOW = 10 * SEGMENT
READ_SIZE = 256 * 1024


class Bottleneck:
    """The shared slow link: when it is free again, its rate and queue."""

    PIECE = 16 * 1024

    def __init__(self, rate_kbit, queue_ms):
        self.bytes_per_second = rate_kbit * 1000 / 8
        self.queue = queue_ms / 1000
        self.free_at = 0.0

    async def send(self, loop, earliest, size):
        """Waits for room in the queue; the time the last bit leaves."""
        while self.free_at - loop.time() > self.queue:
            await asyncio.sleep(self.free_at - loop.time() - self.queue)
        start = max(earliest, self.free_at, loop.time())
        self.free_at = start + size / self.bytes_per_second
        return self.free_at


class Link:
    """The two directions of one proxied connection."""

    def __init__(self, rtt, ready, bottleneck=None):
        self.rtt = rtt
        self.bottleneck = bottleneck
        self.ready = ready  # the emulated connect has finished then
        self.loop = asyncio.get_running_loop()

    def departure(self):
        return max(self.loop.time(), self.ready)

    async def deliver(self, queue, writer):
        """Writes each queued chunk once it is due; None is the sender's EOF."""
        try:
            while True:
                due, data = await queue.get()
                wait = due - self.loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass

    async def client_to_server(self, reader, queue):
        """Requests are small: a one-way delay and no window."""
        try:
            while True:
                data = await reader.read(READ_SIZE)
                if not data:
                    break
                queue.put_nowait((self.departure() + self.rtt / 2, data))
        except (ConnectionError, OSError):
            pass
        queue.put_nowait((self.departure() + self.rtt / 2, None))

    async def server_to_client(self, reader, queue):
        """A one-way delay behind a slow-start congestion window."""
        window = INITIAL_WINDOW
        in_flight = 0
        acks = collections.deque()  # (time the ack arrives, bytes acknowledged)
        try:
            while True:
                data = await reader.read(READ_SIZE)
                if not data:
                    break
                view = memoryview(data)
                while view:
                    now = self.loop.time()
                    while acks and acks[0][0] <= now:
                        _, acked = acks.popleft()
                        in_flight -= acked
                        window += acked
                    room = window - in_flight
                    if room <= 0:
                        await asyncio.sleep(acks[0][0] - now)
                        continue
                    if self.bottleneck:
                        room = min(room, Bottleneck.PIECE)
                    part, view = view[:room], view[room:]
                    sent = self.departure()
                    if self.bottleneck:
                        sent = await self.bottleneck.send(self.loop, sent, len(part))
                    queue.put_nowait((sent + self.rtt / 2, bytes(part)))
                    acks.append((sent + self.rtt, len(part)))
                    in_flight += len(part)
        except (ConnectionError, OSError):
            pass
        queue.put_nowait((self.departure() + self.rtt / 2, None))


async def serve(client_reader, client_writer, upstream, rtt, log, bottleneck):
    loop = asyncio.get_running_loop()
    link = Link(rtt, loop.time() + rtt, bottleneck)
    if log:
        log.write("connection\n")
        log.flush()
    try:
        server_reader, server_writer = await asyncio.open_connection(*upstream)
    except OSError:
        client_writer.close()
        return
    for w in (client_writer, server_writer):
        w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    upward, downward = asyncio.Queue(), asyncio.Queue()
    tasks = [
        asyncio.create_task(link.client_to_server(client_reader, upward)),
        asyncio.create_task(link.deliver(upward, server_writer)),
        asyncio.create_task(link.server_to_client(server_reader, downward)),
        asyncio.create_task(link.deliver(downward, client_writer)),
    ]
    try:
        # Until both directions have delivered their EOF (or failed).
        await asyncio.wait([tasks[1], tasks[3]])
    except asyncio.CancelledError:
        pass  # the proxy is stopping
    finally:
        for t in tasks:
            t.cancel()
        for w in (client_writer, server_writer):
            w.close()


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=address, required=True)
    parser.add_argument("--to", type=address, required=True)
    parser.add_argument("--rtt-ms", type=float, required=True)
    parser.add_argument("--rate-kbit", type=float, default=0, help="shared downstream rate; 0: none")
    parser.add_argument("--queue-ms", type=float, default=100, help="the bottleneck's queue (default 100)")
    parser.add_argument("--log")
    args = parser.parse_args()
    bottleneck = Bottleneck(args.rate_kbit, args.queue_ms) if args.rate_kbit > 0 else None
    log = open(args.log, "a") if args.log else None
    rtt = args.rtt_ms / 1000

    server = await asyncio.start_server(
        lambda r, w: serve(r, w, args.to, rtt, log, bottleneck), *args.listen, backlog=128)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for s in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(s, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
