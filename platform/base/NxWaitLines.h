#pragma once
// Callers waiting for something one at a time, in two lines with strict
// priority: the head of the first line is served before anyone of the
// second, and each line in the order its callers came. It holds pointers to
// waiters that live on their callers' stacks, and takes no lock: its owner's
// mutex guards it. The request semaphore and the database's writers' turn
// both serve their waiters this way.
#include <algorithm>
#include <cstddef>
#include <deque>

template <typename Waiter>
class NxWaitLines {
public:
    void push(bool firstLine, Waiter* waiter) { m_lines[firstLine ? 0 : 1].push_back(waiter); }

    // Takes the next to serve out of its line: nullptr when no one waits.
    Waiter* pop()
    {
        for (std::deque<Waiter*>& line : m_lines)
            if (!line.empty()) {
                Waiter* next = line.front();
                line.pop_front();
                return next;
            }
        return nullptr;
    }

    // Takes out a waiter that stops waiting (its time ran out).
    void erase(Waiter* waiter)
    {
        for (std::deque<Waiter*>& line : m_lines)
            if (auto at = std::find(line.begin(), line.end(), waiter); at != line.end()) {
                line.erase(at);
                return;
            }
    }

    bool empty() const { return m_lines[0].empty() && m_lines[1].empty(); }
    std::size_t size() const { return m_lines[0].size() + m_lines[1].size(); }
    std::size_t size(bool firstLine) const { return m_lines[firstLine ? 0 : 1].size(); }
    // How many of those waiting now are served before a newcomer of that
    // line: its own line, and the first line too when it is of the second.
    std::size_t servedBefore(bool firstLine) const { return firstLine ? m_lines[0].size() : size(); }

private:
    std::deque<Waiter*> m_lines[2];
};
