#include "scanning/ScannerChildLimit.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace
{
// How soon a caller that gives up waiting notices it.
constexpr auto stopCheckInterval = std::chrono::milliseconds (50);
} // namespace

ScannerChildLimit::Place::~Place()
{
    release();
}

ScannerChildLimit::Place::Place (Place&& other) noexcept
    : limit (std::exchange (other.limit, nullptr))
{
}

ScannerChildLimit::Place& ScannerChildLimit::Place::operator= (Place&& other) noexcept
{
    if (this != &other)
    {
        release();
        limit = std::exchange (other.limit, nullptr);
    }

    return *this;
}

void ScannerChildLimit::Place::release() noexcept
{
    if (auto* owner = std::exchange (limit, nullptr))
        owner->giveBack();
}

ScannerChildLimit::ScannerChildLimit (int numPlacesToUse)
    : numPlaces (std::max (1, numPlacesToUse))
{
}

ScannerChildLimit::Place ScannerChildLimit::take (const std::function<bool()>& shouldStop)
{
    std::unique_lock lock (mutex);
    const auto ticket = nextTicket++;
    queue.push_back (ticket);

    const auto isMyTurn = [&] { return queue.front() == ticket && placesInUse < numPlaces; };

    while (! isMyTurn())
    {
        // Asked without the lock, so that the callable may take locks of its own.
        lock.unlock();
        const auto stop = shouldStop();
        lock.lock();

        if (stop)
        {
            queue.erase (std::find (queue.begin(), queue.end(), ticket));

            // The caller behind may now be first in line while a place is free.
            condition.notify_all();
            return {};
        }

        condition.wait_for (lock, stopCheckInterval, isMyTurn);
    }

    queue.pop_front();
    ++placesInUse;

    // The next in line may take a place that is still free.
    condition.notify_all();
    return Place (*this);
}

int ScannerChildLimit::getPlacesInUse() const
{
    const std::lock_guard lock (mutex);
    return placesInUse;
}

int ScannerChildLimit::getNumWaiting() const
{
    const std::lock_guard lock (mutex);
    return (int) queue.size();
}

void ScannerChildLimit::giveBack() noexcept
{
    {
        const std::lock_guard lock (mutex);
        --placesInUse;
    }

    condition.notify_all();
}
