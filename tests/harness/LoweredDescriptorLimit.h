#pragma once

#include <sys/resource.h>

// Lowers this process's soft limit on open descriptors while it lives, so
// that a server can be brought to the edge of it; the limit comes back when
// it goes.
class LoweredDescriptorLimit
{
public:
    explicit LoweredDescriptorLimit(rlim_t soft);
    ~LoweredDescriptorLimit();
    LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
    LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

    bool isLowered() const { return m_lowered; }

    // How many of `wanted` files can still be opened at once (each is
    // closed again before this returns).
    static int filesThatCanBeOpened(int wanted);

private:
    rlimit m_saved{};
    bool m_lowered = false;
};
