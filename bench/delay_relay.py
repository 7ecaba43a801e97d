#!/usr/bin/python3
"""A TCP relay that stands for distance: each connection is made to the upstream DELAY_MS
after it was accepted, and every piece of bytes reaches the other side DELAY_MS after it
arrived, in both directions and in order (a round trip costs twice DELAY_MS, as over a link
with that one-way delay). Half-closes pass through, delayed the same.

  delay_relay.py LISTEN_PORT UPSTREAM_PORT DELAY_MS
"""

import asyncio
import sys


async def pipe(reader, writer, delay):
    queue = asyncio.Queue()

    async def deliver():
        loop = asyncio.get_running_loop()
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    task = asyncio.create_task(deliver())
    loop = asyncio.get_running_loop()
    try:
        while data := await reader.read(65536):
            queue.put_nowait((loop.time() + delay, data))
    except ConnectionError:
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await task
    except ConnectionError:
        pass


async def relay(upstream, delay, client_reader, client_writer):
    await asyncio.sleep(delay)
    try:
        up_reader, up_writer = await asyncio.open_connection('127.0.0.1', upstream)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, up_writer, delay), pipe(up_reader, client_writer, delay))
    for w in (up_writer, client_writer):
        w.close()


async def main():
    listen, upstream, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000
    server = await asyncio.start_server(lambda r, w: relay(upstream, delay, r, w), '127.0.0.1', listen,
                                        backlog=511)
    async with server:
        await server.serve_forever()


if __name__ == '__main__':
    asyncio.run(main())
