/*
 * Keeps a copy of each scanner code that arrives through on_data_event, with the id of the thread
 * that brought it, and lets a test block until enough have come. Entry i of both lists belongs to
 * the same event, since both grow under one lock.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/protocol/abstract_scanner_event_handler.h"
#include "tests/support/emulator/bytes.h"

namespace SornTest {

// The scanner codes a link hands its handler, and the threads it hands them on.
class ScannerRecorder : public Lum::AbstractScannerEventHandler {
public:
    int on_data_event(const unsigned char* data, int size) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_data.push_back(Emu::Bytes(data, data + size));
            m_threads.push_back(std::this_thread::get_id());
        }
        // The lock is released by now, so onEvent may call data() or threads() without
        // deadlocking. A waiter can wake before onEvent has run.
        m_changed.notify_all();
        if (onEvent)
            onEvent();
        return 0;
    }
    bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts every event since construction, so earlier ones satisfy the wait at once; false
        // means the time-out passed first.
        return m_changed.wait_for(lock, timeout, [&] { return m_data.size() >= count; });
    }
    std::vector<Emu::Bytes> data()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

    // Called on the link's thread after each code.
    std::function<void()> onEvent;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Emu::Bytes> m_data;
    std::vector<std::thread::id> m_threads;
};

} // namespace SornTest
