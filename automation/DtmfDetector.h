#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Turns mono samples (nominally -1..1) into DTMF key digits. Samples are
// analysed in blocks of about 23 ms; a key held over many blocks counts
// once, the same key counts again only after two or more blocks without a
// digit, and a change straight to another key counts at once. The digits
// received so far are kept as a running string of at most 64 characters.
class DtmfDetector : public QObject
{
    Q_OBJECT

public:
    explicit DtmfDetector(QObject* parent = nullptr);

    // A new rate drops the buffered samples; below 1 or the same rate does
    // nothing.
    void setSampleRate(int rate);
    int sampleRate() const { return m_sampleRate; }

    // Blocks whose absolute peak lies below this carry no digit.
    void setMinLevel(double level) { m_minLevel = level; }
    double minLevel() const { return m_minLevel; }

    // Buffers the samples and analyses every complete block; the signals are
    // emitted from inside this call.
    void processSamples(const QList<double>& samples);

    QString received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

    // The samples per analysed block at a rate: 160 up to 6922 Hz, else
    // rate / 43.
    static int blockLength(int sampleRate);

    // The key character of one block ("123A456B789C*0#D"), or 0. A digit
    // needs a peak of at least minLevel, one row and one column tone each at
    // least four times stronger than the other rows or columns, a twist
    // (row / column power) from 0.05 to 20, and the two tones must carry at
    // least half of the block's energy, so noise and music give no digit.
    static char detectDigit(const QList<double>& block, int sampleRate, double minLevel);

    // The normalised power of one frequency in the block (Goertzel).
    static double goertzelPower(const QList<double>& block, int sampleRate, double frequency);

signals:
    void digitDetected(char digit);
    void sequenceReceived(QString received);  // a copy: slots may clear the detector

private:
    void analyseBlock(const double* block, qsizetype length);

    int m_sampleRate = 44100;
    double m_minLevel = 0.02;
    QList<double> m_buffer;
    qsizetype m_consumed = 0;  // samples at the buffer's front already analysed
    char m_lastDigit = 0;
    int m_silentBlocks = 0;
    QString m_received;
};
