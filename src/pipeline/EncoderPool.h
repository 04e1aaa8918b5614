#pragma once
// Encoders shared by several jobs (the station's drives): at most N run at once over all of them.
// A job takes one before it starts an encoder and gives it back when that run ends. A job that
// found none waits in line and is called, from the event loop, when one is free: first come,
// first served, so one drive's long queue never starves another's. UI thread only.

#include <deque>
#include <functional>
#include <map>
#include <memory>

class TEncoderPool : public std::enable_shared_from_this<TEncoderPool> {
public:
    explicit TEncoderPool(int size);

    // A job's key for Take, and what to call when it may take one again.
    int Join(std::function<void()> freed);
    // The job is gone: out of the line, never called again.
    void Leave(int key);
    // One encoder for the job, or false (and the job is in line).
    bool Take(int key);
    void Give();
    int Free() const { return m_free; }

private:
    void CallWaiting();

    int m_free;
    int m_nextKey = 0;
    bool m_calling = false;
    std::map<int, std::function<void()>> m_jobs;
    std::deque<int> m_waiting;
};
