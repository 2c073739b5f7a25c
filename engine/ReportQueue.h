#pragma once

#include "PriorityInheritingMutex.h"
#include "TouchedRoom.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

// What a report is to a ReportQueue that has run out of room.
enum class ReportRole {
    // Changes what the taker shows or does (an end, a failure, a cue taken,
    // a title): always kept, in order.
    StateChange,
    // Where a lane's source stands: worthless once a later position of the
    // same lane and serial follows with no state change between the two.
    Position,
    // Audio that lies in a ring: worthless once the ring no longer holds it;
    // when room is still short, the oldest goes first (the ring would lose
    // it next).
    Audio,
};

// Reports handed from a real-time thread (the air, a player's output) to
// the GUI thread, in order, in a room of fixed size made before the
// real-time thread plays: a push never allocates, frees or grows anything,
// however long the GUI thread stays away.
//
// When the room is full, the pusher thins the waiting reports in place
// instead: what a later report makes worthless goes (see ReportRole), so a
// taker that comes back late still sees every state change, in order, each
// with the last position of every lane before it, and the audio its ring
// still holds. Thinning leaves the room at most three quarters full and
// moves each waiting report at most three times, so it costs a push a
// dozen moves on average and three passes over the room at worst (the
// push that thins; bench_engine's air_report_thinning_us).
//
// Only state changes and the positions just before them are never thinned.
// With each lane's position at most once between two state changes, they
// fill the room only once `room / (Rules::laneCount + 1)` state changes
// wait: about a thousand for the air's room, minutes of a stream that
// stalls and comes back every second while the window hangs all along.
// Should that ever happen, the newest report is dropped (given back to the
// pusher, see tryPush) and counted, and the taker hears how many were lost.
//
// `Rules` tells what a report is: `laneCount` (a constexpr int), and
// `roleOf(report)`, `laneOf(report)` (0 to laneCount - 1), `serialOf(report)`
// and `audioGone(report)` (for Audio: its ring no longer holds it). Its
// calls run on the pushing thread, under the queue's lock.
//
// Threads: one pushing thread, one taking thread. The lock inherits
// priority (see PriorityInheritingMutex), and the taker allocates, if it
// must, with the lock let go.
template <typename Report, typename Rules>
class ReportQueue
{
public:
    // Makes the room for `room` reports (allocates).
    ReportQueue(std::size_t room, Rules rules) : m_rules(std::move(rules)), m_room(room)
    {
        reserveTouched(m_reports, room);
    }
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // The pushing thread: moves `report` in, thinning the room first if it
    // is full. A report that even then finds no room is counted lost and
    // left with the caller (false), to be freed where the caller chooses.
    bool tryPush(Report& report)
    {
        std::unique_lock lock(m_mutex);
        if (m_reports.size() >= m_room)
            thin();
        if (m_reports.size() >= m_room) {
            ++m_lost;
            return false;
        }
        m_reports.push_back(std::move(report));
        return true;
    }
    // The same for a report that holds no memory: one lost goes here.
    void push(Report report) { tryPush(report); }

    // The taking thread: replaces the content of `into` with the reports
    // pushed since the last call, oldest first; gives how many of them
    // found no room (0 unless state changes alone filled it).
    std::size_t takeAll(std::vector<Report>& into)
    {
        into.clear();
        std::unique_lock lock(m_mutex);
        if (into.capacity() < m_reports.size()) {
            // Room for all the room holds, however many come meanwhile.
            lock.unlock();
            into.reserve(m_room);
            lock.lock();
        }
        std::move(m_reports.begin(), m_reports.end(), std::back_inserter(into));
        m_reports.clear();
        return std::exchange(m_lost, 0);
    }

    std::size_t room() const { return m_room; }

private:
    // Drops what later reports make worthless, then, while more than three
    // quarters of the room is taken, the oldest audio.
    void thin()
    {
        dropSuperseded();
        const std::size_t keep = m_room - m_room / 4;
        if (m_reports.size() > keep)
            dropOldestAudio(m_reports.size() - keep);
    }

    // From the newest report back to the oldest, so each position knows
    // whether a later one of its lane follows before the next state change.
    // The reports kept gather, in order, at the end; then they move to the
    // front.
    void dropSuperseded()
    {
        std::array<bool, Rules::laneCount> laterPosition{};
        std::array<quint64, Rules::laneCount> laterSerial{};
        const std::size_t count = m_reports.size();
        std::size_t firstKept = count;  // the reports kept so far are [firstKept, count)
        for (std::size_t at = count; at-- > 0;) {
            const Report& report = m_reports[at];
            bool drop = false;
            switch (m_rules.roleOf(report)) {
            case ReportRole::StateChange:
                laterPosition.fill(false);
                break;
            case ReportRole::Position: {
                const int lane = m_rules.laneOf(report);
                if (lane < 0 || lane >= Rules::laneCount)
                    break;
                const quint64 serial = m_rules.serialOf(report);
                drop = laterPosition[size_t(lane)] && laterSerial[size_t(lane)] == serial;
                laterPosition[size_t(lane)] = true;
                laterSerial[size_t(lane)] = serial;
                break;
            }
            case ReportRole::Audio:
                drop = m_rules.audioGone(report);
                break;
            }
            if (drop)
                continue;
            if (--firstKept != at)
                m_reports[firstKept] = std::move(m_reports[at]);
        }
        const std::size_t dropped = firstKept;
        if (dropped == 0)
            return;
        std::move(m_reports.begin() + qsizetype(dropped), m_reports.end(), m_reports.begin());
        m_reports.erase(m_reports.end() - qsizetype(dropped), m_reports.end());
    }

    void dropOldestAudio(std::size_t count)
    {
        std::size_t kept = 0;
        for (std::size_t at = 0; at < m_reports.size(); ++at) {
            if (count > 0 && m_rules.roleOf(m_reports[at]) == ReportRole::Audio) {
                --count;
                continue;
            }
            if (kept != at)
                m_reports[kept] = std::move(m_reports[at]);
            ++kept;
        }
        m_reports.erase(m_reports.begin() + qsizetype(kept), m_reports.end());
    }

    const Rules m_rules;
    const std::size_t m_room;
    PriorityInheritingMutex m_mutex;
    std::vector<Report> m_reports;
    std::size_t m_lost = 0;
};
