#pragma once

#include <QString>
#include <QStringList>

// The services a test program declares it needs (ov_add_qtest's SERVICES),
// each started for this one process, so that tests run side by side without
// ever meeting on a device:
//
//   "sound"    a sound server of its own with a null output ("ov_null", whose
//              monitor the tests record) and a capture device ("ov_mic")
//              fed from a FIFO; PULSE_SERVER and OV_TEST_MIC_FIFO point to
//              them ("mic" is the same server).
//   "keyring"  a Secret Service on a private session bus
//              (DBUS_SESSION_BUS_ADDRESS).
//   "display"  an X server (OV_TEST_DISPLAY).
//
// The test's main starts them after the application object exists and
// before the first test function, and ends them as the process ends; a
// test that crashes or is killed leaves nothing running either, as the
// process's reaper (TestReaper) ends them then. The programs a test starts,
// and the test program run again as a child (SoundServer's rerun...),
// inherit the environment and so use the same services: only the first
// process of a run starts them.
namespace TestServices {

// Starts the services named in `names` (comma separated); false with a
// reason in `error` when one of them cannot be had.
bool start(const QString& names, QString* error);

// Ends what start() started. Waits for nothing that may hang.
void stop();

// The names start() accepted, for messages.
QStringList known();

// The process id of the sound server start() started, or -1.
qint64 soundServerPid();

}  // namespace TestServices
