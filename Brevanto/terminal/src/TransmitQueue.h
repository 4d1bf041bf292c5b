// The telegrams a terminal sends from the GUI (typed keys), in order, on a sending thread of
// their own: the port's transmit pauses before each telegram, and the GUI must not wait for it.
#pragma once

#include <Vantrel/CTelegram.h>

#include <Platform/Thread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class CTransmitQueue
{
public:
    // Sends one telegram (on the sending thread).
    using Sender = std::function<void(CTelegram&)>;

    // Starts the sending thread.
    explicit CTransmitQueue(Sender send);
    // Stops and joins the thread after the telegram in hand; what is still queued is not sent.
    ~CTransmitQueue();
    CTransmitQueue(const CTransmitQueue&) = delete;
    CTransmitQueue& operator=(const CTransmitQueue&) = delete;

    // Queues a telegram and returns at once.
    void Push(CTelegram telegram);

private:
    void Body();

    Sender m_send;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CTelegram> m_queue;
    bool m_bStop = false;
    Platform::CThread m_thread;
};
