#pragma once

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

/** The places for scanner children that the host shares among all its scans: a scan thread
    holds a place for as long as its child lives, so no more children run at once than there
    are places, however many pages scan. The other scan threads wait their turn, first come,
    first served.

    Callable from any thread. The limit must outlive every place taken from it. */
class ScannerChildLimit
{
public:
    /** A place taken from the limit, given back when the place is destroyed (or emptied by a
        move). An empty place holds nothing. */
    class Place
    {
    public:
        Place() = default;
        ~Place();

        Place (Place&& other) noexcept;
        Place& operator= (Place&& other) noexcept;

        bool isHeld() const noexcept { return limit != nullptr; }

    private:
        friend class ScannerChildLimit;
        explicit Place (ScannerChildLimit& owner) noexcept : limit (&owner) {}
        void release() noexcept;

        ScannerChildLimit* limit = nullptr;
    };

    static constexpr int defaultPlaces = 4;

    explicit ScannerChildLimit (int numPlaces = defaultPlaces);

    /** Waits until a place is free and every earlier caller has been served, and takes it.
        Returns an empty place, at the latest about 50 ms after shouldStop turns true, when the
        caller gave up waiting. shouldStop is called on the calling thread. */
    Place take (const std::function<bool()>& shouldStop);

    /** How many places are held now. */
    int getPlacesInUse() const;

    /** How many callers wait for a place now. */
    int getNumWaiting() const;

    ScannerChildLimit (const ScannerChildLimit&) = delete;
    ScannerChildLimit& operator= (const ScannerChildLimit&) = delete;

private:
    void giveBack() noexcept;

    const int numPlaces;
    mutable std::mutex mutex;
    std::condition_variable condition;
    int placesInUse = 0;
    std::uint64_t nextTicket = 0;
    std::deque<std::uint64_t> queue;   // the tickets of the waiting callers, in arrival order
};
