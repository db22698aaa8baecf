/*
 * Ports are held by keeping bound, listening Boost.Asio acceptors alive in Impl until the holder
 * is destroyed. findFreeRange tests each candidate range by holding it in a temporary holder,
 * which lets the ports go when it leaves scope at the end of each try.
 */
#include "support/PortHolder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <list>

namespace support
{

using boost::asio::ip::tcp;

struct PortHolder::Impl
{
    boost::asio::io_context context;
    // Members are destroyed in reverse order, so the acceptors close before the io_context they
    // use goes away.
    std::list<tcp::acceptor> acceptors;
};

PortHolder::PortHolder() : impl (std::make_unique<Impl>()) {}

PortHolder::~PortHolder() = default;

bool PortHolder::hold (int port)
{
    tcp::acceptor acceptor (impl->context);
    boost::system::error_code ec;
    const tcp::endpoint endpoint (boost::asio::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (port));

    acceptor.open (endpoint.protocol(), ec);
    // With reuse_address, a port whose old connections are in TIME_WAIT still counts as free; an
    // active listener still makes bind fail.
    if (! ec) acceptor.set_option (tcp::acceptor::reuse_address (true), ec);
    if (! ec) acceptor.bind (endpoint, ec);
    if (! ec) acceptor.listen (16, ec);

    if (ec)
        return false;

    impl->acceptors.push_back (std::move (acceptor));
    return true;
}

int PortHolder::findFreeRange (int count)
{
    // Ranges step by count from 47000: for count 4, first 47000–47003, then 47004–47007. Every
    // range ends below 60000, and 0 is returned when none is free.
    for (int base = 47000; base + count < 60000; base += count)
    {
        PortHolder probe;
        bool allFree = true;

        for (int port = base; port < base + count && allFree; ++port)
            allFree = probe.hold (port);

        if (allFree)
            return base;
    }

    return 0;
}

} // namespace support
