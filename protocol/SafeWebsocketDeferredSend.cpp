#include "protocol/SafeWebsocketDeferredSend.h"

#include <chrono>
#include <mutex>
#include <string>

ConnectionSendState::ConnectionSendState (net::Connection& connection)
    : socket (&connection),
      loop (&connection.getLoop()),
      loopThread (std::this_thread::get_id())
{
}

void ConnectionSendState::send (std::string_view message, net::OpCode opCode)
{
    if (std::this_thread::get_id() == loopThread)
    {
        sendOnLoop (message, opCode);
        return;
    }

    auto task = opCode == net::OpCode::text ? makeSendTask<net::OpCode::text> (message) : makeSendTask<net::OpCode::binary> (message);

    // The loop's thread needs the exclusive lock to close the connection, and it is the only
    // consumer of its queue. So a full queue is never waited on under the lock: try once,
    // release the lock, and try again, until the task is taken or the connection closed.
    for (;;)
    {
        {
            const std::shared_lock lock { mutex };

            if (loop == nullptr)
                return;

            if (loop->tryDefer (std::move (task)))
                return;
        }

        std::this_thread::sleep_for (std::chrono::microseconds (50));
    }
}

template <net::OpCode opCode>
net::EventLoop::Task ConnectionSendState::makeSendTask (std::string_view message)
{
    // The opcode is part of the task's type, so that the copy and the reference alone fill the
    // task and it needs no heap of its own.
    return [copy = std::string (message), self = shared_from_this()]
    {
        static_cast<ConnectionSendState&> (*self).sendOnLoop (copy, opCode);
    };
}

void ConnectionSendState::sendOnLoop (std::string_view message, net::OpCode opCode)
{
    // Only the loop's thread writes socket, so it reads it without the lock.
    if (socket != nullptr)
        socket->send (message, opCode);
}

void ConnectionSendState::detach()
{
    const std::unique_lock lock { mutex };
    socket = nullptr;
    loop = nullptr;
}
