#pragma once

#include <cstddef>

namespace bench
{

/** Round-trip times of one client over loopback. */
struct RoundTripStats
{
    double roundTripsPerSecond = 0;
    double p50Microseconds = 0;
    double p99Microseconds = 0;
};

/** Binary frames of frameBytes echoed by a server of the net/ layer on its own loop thread,
    one client (Beast, synchronous) on 127.0.0.1, one frame in flight: the transport cost that
    the worker's block round trip adds its processing to. Runs a warm-up first.
*/
RoundTripStats measureWebSocketEcho (std::size_t frameBytes, int roundTrips);

/** The same bytes echoed over a plain TCP socket: what loopback itself costs. */
RoundTripStats measureTcpEcho (std::size_t frameBytes, int roundTrips);

} // namespace bench
