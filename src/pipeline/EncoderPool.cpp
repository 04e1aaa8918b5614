#include "EncoderPool.h"

#include <QTimer>

#include <algorithm>

TEncoderPool::TEncoderPool(int size)
    : m_free(std::max(1, size))
{
}

int TEncoderPool::Join(std::function<void()> freed)
{
    m_jobs[m_nextKey] = std::move(freed);
    return m_nextKey++;
}

void TEncoderPool::Leave(int key)
{
    m_jobs.erase(key);
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), key), m_waiting.end());
    if (m_free > 0 && !m_waiting.empty())
        CallWaiting();
}

bool TEncoderPool::Take(int key)
{
    if (m_free > 0 && (m_waiting.empty() || m_waiting.front() == key)) {
        if (!m_waiting.empty())
            m_waiting.pop_front();
        --m_free;
        return true;
    }
    if (std::find(m_waiting.begin(), m_waiting.end(), key) == m_waiting.end())
        m_waiting.push_back(key);
    return false;
}

void TEncoderPool::Give()
{
    ++m_free;
    if (!m_waiting.empty())
        CallWaiting();
}

void TEncoderPool::CallWaiting()
{
    // Later, not from inside the giving job's own handling of its encoder's end.
    if (m_calling)
        return;
    m_calling = true;
    QTimer::singleShot(0, [weak = weak_from_this()] {
        const std::shared_ptr<TEncoderPool> pool = weak.lock();
        if (!pool)
            return;
        pool->m_calling = false;
        while (pool->m_free > 0 && !pool->m_waiting.empty()) {
            const int key = pool->m_waiting.front();
            if (const auto it = pool->m_jobs.find(key); it != pool->m_jobs.end()) {
                const std::function<void()> freed = it->second;
                freed();  // takes what it needs, first in line
            }
            // One that took nothing (it has nothing to encode now) asks again when it has.
            if (!pool->m_waiting.empty() && pool->m_waiting.front() == key)
                pool->m_waiting.pop_front();
        }
    });
}
