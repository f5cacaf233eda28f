#!/usr/bin/python3
"""A loopback TCP relay in front of the development service, so that an end-to-end test can close
the service's address and open it again without the service losing its accounts.

  e2e_relay.py TARGET_PORT PORT_FILE [PORT]

Listens on 127.0.0.1:PORT (a free port when none is given, written to PORT_FILE once listening) and
passes every connection through to 127.0.0.1:TARGET_PORT until it is ended by SIGTERM; ending it
drops the connections it carries.
"""
import asyncio
import signal
import sys


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def main(target, port_file, port):
    async def relay(client_reader, client_writer):
        try:
            service_reader, service_writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", target), 10)
        except (OSError, asyncio.TimeoutError):
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, service_writer), pipe(service_reader, client_writer))

    # A port just closed by an earlier relay is taken again at once.
    server = await asyncio.start_server(relay, "127.0.0.1", port, reuse_address=True)
    with open(port_file, "w") as f:
        f.write(f"{server.sockets[0].getsockname()[1]}\n")
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        sys.exit(2)
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 0))
