// Round trips of binary frames over the WebSocket server layer against the same bytes over a
// plain TCP socket, measured in one run: the WebSocket layer's cost on top of loopback, and the
// baseline the worker's block benchmark compares its round trips with.

#include "EchoRoundTrip.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main (int argc, char** argv)
{
    const int roundTrips = argc > 1 ? std::atoi (argv[1]) : 20000;

    std::printf ("%-22s %10s %14s %10s %10s\n", "echo", "frame", "round trips/s", "p50 us", "p99 us");

    for (const std::size_t frameBytes : { std::size_t (1024), std::size_t (8192) })
    {
        const auto tcp = bench::measureTcpEcho (frameBytes, roundTrips);
        const auto webSocket = bench::measureWebSocketEcho (frameBytes, roundTrips);

        std::printf ("%-22s %10zu %14.0f %10.1f %10.1f\n", "plain TCP (baseline)", frameBytes, tcp.roundTripsPerSecond, tcp.p50Microseconds, tcp.p99Microseconds);
        std::printf ("%-22s %10zu %14.0f %10.1f %10.1f\n", "WebSocket over net/", frameBytes, webSocket.roundTripsPerSecond, webSocket.p50Microseconds, webSocket.p99Microseconds);
        std::printf ("%-22s %10zu %14.2f %10.2f %10.2f\n", "ratio WebSocket/TCP", frameBytes,
                     webSocket.roundTripsPerSecond / tcp.roundTripsPerSecond,
                     webSocket.p50Microseconds / tcp.p50Microseconds,
                     webSocket.p99Microseconds / tcp.p99Microseconds);
    }

    return 0;
}
