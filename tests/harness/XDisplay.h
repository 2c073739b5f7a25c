#pragma once

#include <QSize>
#include <QString>

// A client of a real X server (the Xvfb that scripts/test.sh starts), for
// tests that run a program as a separate process and look at its windows.
class XDisplay
{
public:
    explicit XDisplay(const QString& displayName);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The id of a mapped (viewable) window whose title is `title`, or 0.
    unsigned long findViewableWindow(const QString& title);

    // findViewableWindow, tried every 100 ms until the window is there or
    // the time is up (then 0). Pumps no events: the window belongs to
    // another process.
    unsigned long waitForViewableWindow(const QString& title, int timeoutMs);

    // The window's width and height, or an empty size.
    QSize windowSize(unsigned long window);

    // Asks the window to close, as a window manager's close button does
    // (a WM_DELETE_WINDOW client message).
    bool requestClose(unsigned long window);

private:
    void* m_display = nullptr;
};
