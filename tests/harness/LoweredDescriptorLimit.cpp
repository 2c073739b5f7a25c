/*
 * Changes only the soft limit, which a process may raise again up to its untouched hard limit;
 * that is what lets the destructor restore it.
 */
#include "LoweredDescriptorLimit.h"

#include <QCoreApplication>
#include <QFile>

#include <memory>
#include <vector>

LoweredDescriptorLimit::LoweredDescriptorLimit(rlim_t soft)
{
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    lowered.rlim_cur = soft;
    m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

LoweredDescriptorLimit::~LoweredDescriptorLimit()
{
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
}

int LoweredDescriptorLimit::filesThatCanBeOpened(int wanted)
{
    // Keeps every file open until the return, so that they count against the limit together.
    std::vector<std::unique_ptr<QFile>> files;
    for (int i = 0; i < wanted; ++i) {
        files.push_back(std::make_unique<QFile>(QCoreApplication::applicationFilePath()));
        if (!files.back()->open(QIODevice::ReadOnly))
            return i;
    }
    return wanted;
}
