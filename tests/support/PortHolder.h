#pragma once

#include <memory>

namespace support
{

/** Keeps TCP ports of 127.0.0.1 busy with listening sockets, as another program would, for
    as long as it lives.
*/
class PortHolder
{
public:
    PortHolder();
    ~PortHolder();

    PortHolder (const PortHolder&) = delete;
    PortHolder& operator= (const PortHolder&) = delete;

    /** Listens on the port; false when it is taken already. */
    bool hold (int port);

    /** The first of count consecutive ports that are all free right now (0 when none is
        found); they are not held.
    */
    static int findFreeRange (int count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace support
