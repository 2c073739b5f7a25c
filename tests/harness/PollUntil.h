#pragma once

#include <functional>

// Asks `condition` every `intervalMs`, serving this thread's events in
// between, until it holds (true) or `timeoutMs` has passed (false).
bool pollUntil(const std::function<bool()>& condition, int timeoutMs, int intervalMs = 100);
