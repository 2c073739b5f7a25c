/*
 * Streams a looping MP3 to HTTP listeners from one worker thread. start() loads the audio and the
 * options before the thread exists, then blocks until serve() reports the port it bound. serve()
 * owns the listening socket and every listener's socket, and visits them in turn without an event
 * loop. While it runs, the calling thread steers it and reads its counts through atomics; m_audio
 * and m_options are replaced only after stop() has joined the thread.
 */
#include "LiveStreamServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace {

constexpr int liveMetaInterval = 8192;
constexpr int loopMs = 10;

// The audio after a leading ID3v2 tag (ten header bytes and a size in
// seven-bit bytes).
QByteArray withoutId3(const QByteArray& file)
{
    // The length check comes first because the size is read from bytes 6 to 9.
    if (file.size() < 10 || !file.startsWith("ID3"))
        return file;
    const auto byte = [&](int i) { return qint64(quint8(file.at(i)) & 0x7f); };
    // Seven bits count in each byte: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so the audio starts at
    // byte 267.
    const qint64 size = (byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9);
    // A tag that claims to reach past the end leaves an empty array, which start() refuses.
    return file.mid(10 + size);
}

// One Icecast metadata block: a length byte (in 16-byte units) and the text.
QByteArray encoded(const QString& text, bool latin1)
{
    return latin1 ? text.toLatin1() : text.toUtf8();
}

QByteArray liveIcyBlock(const QString& title, bool latin1)
{
    QByteArray text = "StreamTitle='" + encoded(title, latin1) + "';";
    // Rounded up to whole units: a five-letter title makes 13 + 5 + 2 = 20 bytes, so 2 units, and
    // the text is padded with zeros to 32.
    const int units = int((text.size() + 15) / 16);
    text.resize(units * 16, '\0');
    // The count has to fit one byte, so the text may take at most 255 units, 4080 bytes.
    return char(units) + text;
}

struct Listener
{
    std::unique_ptr<QTcpSocket> socket;
    QByteArray request;
    bool answered = false;
    bool icy = false;
    QElapsedTimer connected;
    // Restarted on every round of a stall, so it measures sending time and not the age of the
    // connection.
    QElapsedTimer since;
    qint64 audioSent = 0;     // audio bytes sent so far
    qint64 sinceMeta = 0;     // audio bytes since the last metadata block
};

}  // namespace

LiveStreamServer::~LiveStreamServer()
{
    stop();
}

bool LiveStreamServer::start(const QString& mp3Path, const Options& options)
{
    // The old thread must be gone before m_audio and m_options change, as it reads both without a
    // lock.
    stop();
    QFile file(mp3Path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    m_audio = withoutId3(file.readAll());
    if (m_audio.isEmpty())
        return false;
    m_options = options;
    m_answerLetGo = !options.holdsAnswer;
    m_quit = false;
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    // The port is passed by value: 0 on the first start lets the system choose, and later starts
    // ask for the stored one again. A failed start leaves m_port as it was.
    m_thread = std::thread([this, wanted = m_port, &listening] { serve(wanted, &listening); });
    const quint16 got = port.get();
    if (got == 0) {
        stop();
        return false;
    }
    m_port = got;
    return true;
}

void LiveStreamServer::stop()
{
    m_quit = true;
    // Not joinable before the first start or after an earlier stop, so calling this again does
    // nothing.
    if (m_thread.joinable())
        m_thread.join();
}

QByteArray LiveStreamServer::audioPrefix(qint64 bytes) const
{
    QByteArray prefix;
    // Without the check for empty audio this would never end. With 1000 bytes of audio, a request
    // for 2500 adds 1000, 1000 and 500.
    while (!m_audio.isEmpty() && prefix.size() < bytes)
        prefix += m_audio.left(bytes - prefix.size());
    return prefix;
}

QString LiveStreamServer::address(const QString& userInfo) const
{
    const QString user = userInfo.isEmpty() ? QString() : userInfo + QLatin1Char('@');
    return QStringLiteral("http://") + user + QStringLiteral("127.0.0.1:%1/live").arg(m_port);
}

QUrl LiveStreamServer::url(const QString& userInfo) const
{
    return QUrl(address(userInfo));
}

void LiveStreamServer::serve(quint16 wantedPort, std::promise<quint16>* listening)
{
    // Created here because Qt sockets belong to the thread that made them; the waitFor calls below
    // do the work of an event loop.
    QTcpServer server;
    const bool ok = server.listen(QHostAddress::LocalHost, wantedPort);
    // Wakes start(), which takes 0 as failure. It must be set on both paths, or start() would wait
    // forever.
    listening->set_value(ok ? server.serverPort() : 0);
    if (!ok)
        return;

    std::vector<Listener> listeners;
    // Widened before multiplying so that the product cannot overflow an int. The defaults give
    // 16000 * 1500 / 1000 = 24000 bytes.
    const qint64 burstBytes = qint64(m_options.bytesPerSecond) * m_options.burstMs / 1000;
    const qint64 onlyBytes = qint64(m_options.bytesPerSecond) * m_options.sendsOnlyMs / 1000;
    while (!m_quit) {
        // This wait also paces the loop: with no newcomer, each round takes about loopMs.
        if (server.waitForNewConnection(loopMs)) {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                // Detached from the server, so the unique_ptr is the socket's only owner.
                socket->setParent(nullptr);
                Listener listener;
                listener.socket.reset(socket);
                listener.connected.start();
                listeners.push_back(std::move(listener));
                m_connections++;
            }
        }
        for (Listener& listener : listeners) {
            QTcpSocket& socket = *listener.socket;
            // Reading notices a listener that hung up.
            socket.waitForReadyRead(0);
            if (socket.state() != QAbstractSocket::ConnectedState)
                continue;
            if (!listener.answered) {
                listener.request += socket.readAll();
                // The request may arrive in pieces; it is kept and looked at again on the next
                // round, so a slow client does not hold up the others.
                if (!listener.request.contains("\r\n\r\n"))
                    continue;
                if (listener.connected.elapsed() < m_options.answerAfterMs || !m_answerLetGo)
                    continue;
                listener.icy = listener.request.toLower().contains("icy-metadata: 1")
                               && !m_options.icyTitle.isEmpty();
                QByteArray header = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nCache-Control: no-cache\r\n";
                if (listener.icy)
                    header += "icy-metaint: " + QByteArray::number(liveMetaInterval) + "\r\n";
                for (const auto& [name, value] : m_options.headers)
                    header += name + ": " + encoded(value, m_options.latin1Texts) + "\r\n";
                header += "\r\n";
                socket.write(header);
                listener.answered = true;
                listener.since.start();
            }
            // Whatever the client sends after its request is thrown away, so it does not pile up
            // in the socket's buffer.
            socket.readAll();
            // Never before the burst is out, however late this loop comes
            // round on a busy machine after the answer.
            const bool burstSent = listener.audioSent >= burstBytes;
            if (m_options.hangUpAfterMs > 0 && burstSent && listener.since.elapsed() >= m_options.hangUpAfterMs) {
                // The source ended: the listener gets what was sent, then
                // the end of the connection.
                socket.disconnectFromHost();
                // The close completes only once buffered audio is written. The wait holds up the
                // other listeners too, for a second at most.
                if (socket.state() != QAbstractSocket::UnconnectedState)
                    socket.waitForDisconnected(1000);
                continue;
            }
            if (!m_sending) {
                // Owed nothing while the source stalls.
                listener.since.start();
                // Together with the restarted clock this makes the debt zero, so sending resumes
                // at the normal rate with no catch-up. The place in the file moves to the end of
                // the burst, and a burst not yet sent is skipped. sinceMeta stays, as the client
                // still counts the bytes it really received.
                listener.audioSent = burstBytes;
                socket.flush();
                continue;
            }
            // What the listener is owed by now: the burst, then real time.
            qint64 owed = burstBytes + listener.since.elapsed() * m_options.bytesPerSecond / 1000;
            if (onlyBytes > 0)
                owed = std::min(owed, onlyBytes);
            while (listener.audioSent < owed) {
                const qint64 at = listener.audioSent % m_audio.size();
                // A chunk ends at whichever comes first: the debt, the end of the file or the next
                // metadata block. With 8000 bytes since the last block, at most 192 more may go
                // out before the title.
                qint64 chunk = std::min<qint64>(owed - listener.audioSent, m_audio.size() - at);
                if (listener.icy)
                    chunk = std::min<qint64>(chunk, liveMetaInterval - listener.sinceMeta);
                socket.write(m_audio.constData() + at, chunk);
                listener.audioSent += chunk;
                m_audioBytesSent += chunk;
                listener.sinceMeta += chunk;
                // The client finds the blocks by counting audio bytes alone, so the block must sit
                // exactly here and its own length is not counted.
                if (listener.icy && listener.sinceMeta == liveMetaInterval) {
                    socket.write(liveIcyBlock(m_options.icyTitle, m_options.latin1Texts));
                    listener.sinceMeta = 0;
                }
            }
            socket.flush();
            // A wait of zero hands over what the system takes now, without blocking on a slow
            // listener.
            socket.waitForBytesWritten(0);
        }
        // Listeners that went away.
        std::erase_if(listeners, [](const Listener& listener) {
            return listener.socket->state() != QAbstractSocket::ConnectedState;
        });
        m_open = int(listeners.size());
    }
    m_open = 0;
    // The server dies: every listener is cut off at once.
    for (Listener& listener : listeners)
        listener.socket->abort();
}
