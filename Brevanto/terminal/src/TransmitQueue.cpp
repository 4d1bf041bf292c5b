/*
 * Passes telegrams pushed from any thread to one sending thread, which calls the sender for each
 * in push order. Push appends under the mutex and wakes the thread. The thread sleeps until a
 * telegram or the stop flag is there, takes the front and sends it outside the lock, so Push never
 * waits for a send.
 */
#include "TransmitQueue.h"

#include <Platform/Trace.h>

CTransmitQueue::CTransmitQueue(Sender send) : m_send(std::move(send))
{
    if (!m_thread.Start("BrevantoTransmit", [this] { Body(); }))
        Platform::OutputDebugString("CTransmitQueue: the sending thread did not start\n");
}

CTransmitQueue::~CTransmitQueue()
{
    {
        std::lock_guard lock(m_lock);
        m_bStop = true;
    }
    m_changed.notify_all();
    if (m_thread.IsStarted())
        m_thread.Join(Platform::INFINITE_WAIT);
}

void CTransmitQueue::Push(CTelegram telegram)
{
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(telegram));
    }
    m_changed.notify_one();
}

void CTransmitQueue::Body()
{
    for (;;)
    {
        CTelegram next;
        {
            std::unique_lock lock(m_lock);
            // Woken by a telegram or by the stop.
            m_changed.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
            // The stop is tested before the queue, so telegrams still queued when the destructor
            // sets it are dropped.
            if (m_bStop)
                return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_send(next);
    }
}
