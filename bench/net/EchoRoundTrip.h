#pragma once

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace bench
{

/** Round-trip times of one client over loopback. */
struct RoundTripStats
{
    double roundTripsPerSecond = 0;
    double p50Microseconds = 0;
    double p99Microseconds = 0;
};

/** Rate, median and 99th percentile of round-trip times in microseconds taken over a total time. */
RoundTripStats summarise (std::vector<double> microseconds, std::chrono::steady_clock::duration total);

/** Runs roundTrip a fixed number of times to warm up, then times roundTrips of them one by one. */
template <typename RoundTrip>
RoundTripStats timeRoundTrips (int roundTrips, RoundTrip&& roundTrip)
{
    using Clock = std::chrono::steady_clock;
    constexpr int warmUpRoundTrips = 2000;

    for (int i = 0; i < warmUpRoundTrips; ++i)
        roundTrip();

    std::vector<double> microseconds;
    microseconds.reserve (static_cast<std::size_t> (roundTrips));
    const auto start = Clock::now();

    for (int i = 0; i < roundTrips; ++i)
    {
        const auto before = Clock::now();
        roundTrip();
        microseconds.push_back (std::chrono::duration<double, std::micro> (Clock::now() - before).count());
    }

    return summarise (std::move (microseconds), Clock::now() - start);
}

/** Binary frames of frameBytes echoed by a server of the net/ layer on its own loop thread,
    one client (Beast, synchronous) on 127.0.0.1, one frame in flight: the transport cost that
    the worker's block round trip adds its processing to. Runs a warm-up first.
*/
RoundTripStats measureWebSocketEcho (std::size_t frameBytes, int roundTrips);

/** The same bytes echoed over a plain TCP socket: what loopback itself costs. */
RoundTripStats measureTcpEcho (std::size_t frameBytes, int roundTrips);

} // namespace bench
