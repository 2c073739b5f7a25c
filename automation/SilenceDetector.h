#pragma once

#include <QObject>
#include <QString>

// Watches for dead air. Its owner feeds it the peak level of what is on air
// and the time that passed; when the level has stayed at or below the
// threshold for the timeout, silenceDetected is emitted once with the
// configured action. It keeps the "silence/*" settings and has no timer of
// its own.
class SilenceDetector : public QObject
{
    Q_OBJECT

public:
    // What the owner does on silence; passed with the signal.
    enum Action { PlayNext = 0, RepeatPlaylist = 1, LoadExtraPlaylist = 2 };

    // Defaults, not the stored settings; see create() and loadSettings().
    explicit SilenceDetector(QObject* parent = nullptr);

    // A detector with the stored settings.
    static SilenceDetector* create(QObject* parent);

    void loadSettings();
    void saveSettings() const;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);  // a change restarts the count

    int timeoutSeconds() const { return m_timeoutSeconds; }
    void setTimeoutSeconds(int seconds);  // 1..300; always restarts the count

    double threshold() const { return m_threshold; }
    void setThreshold(double level);  // 0..1; the count goes on

    int action() const { return m_action; }
    void setAction(int action) { m_action = action; }

    QString extraPlaylist() const { return m_extraPlaylist; }
    void setExtraPlaylist(const QString& path) { m_extraPlaylist = path; }

    qint64 silentMs() const { return m_silentMs; }

    // Forgets the silence counted so far.
    void reset();

    // One detection step; true only on the call that emits the signal.
    bool feed(double level, int elapsedMs);

    // "Silence detector: Disabled", "Silence detector: On (10s)" or
    // "Silence: 4s / 10s".
    QString statusText() const;

    static QString actionLabel(int action);
    static int actionFromIndex(int value);

signals:
    void silenceDetected(int action);

private:
    bool m_enabled = false;
    int m_timeoutSeconds = 10;
    double m_threshold = 0.02;
    int m_action = PlayNext;
    QString m_extraPlaylist;
    qint64 m_silentMs = 0;
    bool m_fired = false;
};
