#!/usr/bin/python3
"""Passes TCP connections from the containers' network to the SMTP test
server, which listens on 127.0.0.1 only.

    smtp_relay.py --listen ADDRESS --port P --target T [--delay SECONDS]

Each connection accepted on ADDRESS:P is joined to 127.0.0.1:T after DELAY
seconds, so that every mail takes at least that long: the mails of a new
event are then still queued when the server is told to stop. Prints "ready"
once it listens; ends on SIGTERM or SIGINT.
"""

import argparse
import asyncio
import signal


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except OSError:
        pass
    finally:
        writer.close()


async def main(args):
    async def handle(client_reader, client_writer):
        await asyncio.sleep(args.delay)
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", args.target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, writer), pipe(reader, client_writer))

    server = await asyncio.start_server(handle, args.listen, args.port)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print("ready", flush=True)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--delay", type=float, default=0.0)
    asyncio.run(main(parser.parse_args()))
