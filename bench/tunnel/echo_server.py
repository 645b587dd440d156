"""An echo destination for benchmarks. Usage: echo_server.py ADDRESS PORT (a loopback address)"""
import asyncio
import sys


async def echo(reader, writer):
    while data := await reader.read(65536):
        writer.write(data)
        await writer.drain()
    writer.close()


async def main():
    server = await asyncio.start_server(echo, sys.argv[1], int(sys.argv[2]), backlog=2048)
    await server.serve_forever()


asyncio.run(main())
