#pragma once
// The environment of a child process the tests start: the test program's
// own, with the given NAME=VALUE entries added or put in place of the same
// names. Built before the fork, so that the child only calls execve.
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class NxChildEnvironment {
public:
    explicit NxChildEnvironment(const std::vector<std::string>& extra)
    {
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text = *entry;
            bool replaced = false;
            for (const std::string& added : extra)
                replaced = replaced || text.compare(0, text.find('=') + 1, added, 0, added.find('=') + 1) == 0;
            if (!replaced)
                m_entries.push_back(text);
        }
        m_entries.insert(m_entries.end(), extra.begin(), extra.end());
        for (std::string& entry : m_entries)
            m_pointers.push_back(entry.data());
        m_pointers.push_back(nullptr);
    }
    NxChildEnvironment(const NxChildEnvironment&) = delete;
    NxChildEnvironment& operator=(const NxChildEnvironment&) = delete;

    char** get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

// The entry that arms a pause point in nxhubd or nx_host_entry: work stops
// for good at `point` once it writes the file `marker`.
inline std::string nxPauseAt(const std::string& point, const std::string& marker)
{
    return "NX_PAUSE_AT=" + point + "@" + marker;
}
