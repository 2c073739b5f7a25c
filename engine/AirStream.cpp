#include "AirStream.h"

#include "AirMixer.h"

#include <QThread>

namespace {

constexpr unsigned long airShutdownMs = 5000;

}  // namespace

AirStream::AirStream(QObject* parent) : QObject(parent), m_thread(new QThread), m_mixer(new AirMixer)
{
    m_thread->setObjectName(QStringLiteral("AudioAir"));
    m_mixer->moveToThread(m_thread);
    m_thread->start(QThread::TimeCriticalPriority);
    send([](AirMixer* mixer) { mixer->setOutput({}); });
}

AirStream::~AirStream()
{
    // The mixer closes its sink and decoders and is deleted on its own
    // thread, as the thread ends.
    send([](AirMixer* mixer) {
        mixer->shutdown();
        mixer->deleteLater();
        QThread::currentThread()->quit();
    });
    if (!m_thread->wait(airShutdownMs)) {
        // The sound system holds the air thread (a device that vanished can
        // leave it waiting for good): leave it behind rather than hang.
        qWarning("AirStream: the air thread does not stop; leaving it behind");
        return;
    }
    delete m_thread;
}

void AirStream::send(std::function<void(AirMixer*)> command)
{
    QMetaObject::invokeMethod(
        m_mixer, [mixer = m_mixer, command = std::move(command)] { command(mixer); }, Qt::QueuedConnection);
}

void AirStream::setDevice(const QAudioDevice& device)
{
    if (device == m_device)
        return;
    m_device = device;
    send([device](AirMixer* mixer) { mixer->setOutput(device); });
}
