#include "TestMain.h"
#include "UrlMask.h"

class UrlMaskTest : public QObject
{
    Q_OBJECT

private slots:
    void masked_data();
    void masked();
    void maskedIn_data();
    void maskedIn();
    void maskedWords_data();
    void maskedWords();
};

void UrlMaskTest::masked_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no user") << QStringLiteral("http://radio.example:8000/live")
                             << QStringLiteral("http://radio.example:8000/live");
    QTest::newRow("user without password") << QStringLiteral("http://dj@radio.example/live")
                                           << QStringLiteral("http://dj@radio.example/live");
    QTest::newRow("user and password") << QStringLiteral("http://dj:s3cret@radio.example:8000/live")
                                       << QStringLiteral("http://dj:****@radio.example:8000/live");
    QTest::newRow("empty password") << QStringLiteral("https://dj:@radio.example/")
                                    << QStringLiteral("https://dj:@radio.example/");
    QTest::newRow("password holding @ and :") << QStringLiteral("http://dj:p@ss:w0rd@radio.example/live?x=1")
                                              << QStringLiteral("http://dj:****@radio.example/live?x=1");
    QTest::newRow("@ only in the path") << QStringLiteral("http://radio.example:8000/a:b@c")
                                        << QStringLiteral("http://radio.example:8000/a:b@c");
    QTest::newRow("@ only in the query") << QStringLiteral("http://radio.example/live?u=a:b@c")
                                         << QStringLiteral("http://radio.example/live?u=a:b@c");
    QTest::newRow("without a scheme") << QStringLiteral("dj:s3cret@radio.example/live")
                                      << QStringLiteral("dj:****@radio.example/live");
    QTest::newRow("nothing after the host") << QStringLiteral("rtsp://dj:s3cret@radio.example")
                                            << QStringLiteral("rtsp://dj:****@radio.example");
    QTest::newRow("empty") << QString() << QString();
}

void UrlMaskTest::masked()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(UrlMask::masked(url), shown);
}

void UrlMaskTest::maskedIn_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    const QString url = QStringLiteral("http://dj:s3cr%t@radio.example/live");
    QTest::newRow("the address as given") << QStringLiteral("Cannot open ") + url + QStringLiteral(": refused") << url
                                          << QStringLiteral("Cannot open http://dj:****@radio.example/live: refused");
    QTest::newRow("percent-encoded") << QStringLiteral("GET http://dj:s3cr%25t@radio.example/live failed") << url
                                     << QStringLiteral("GET http://dj:****@radio.example/live failed");
    QTest::newRow("user part only") << QStringLiteral("login dj:s3cr%t@ refused") << url
                                    << QStringLiteral("login dj:****@ refused");
    QTest::newRow("address without password") << QStringLiteral("Cannot open http://radio.example/live")
                                              << QStringLiteral("http://radio.example/live")
                                              << QStringLiteral("Cannot open http://radio.example/live");
    QTest::newRow("another address untouched") << QStringLiteral("see http://x:y@other.example/") << url
                                               << QStringLiteral("see http://x:y@other.example/");
}

void UrlMaskTest::maskedIn()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(UrlMask::maskedIn(text, url), shown);
}

void UrlMaskTest::maskedWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("relay command") << QStringLiteral("relaystart http://dj:s3cret@radio.example/live")
                                   << QStringLiteral("relaystart http://dj:****@radio.example/live");
    QTest::newRow("two addresses, blanks kept")
        << QStringLiteral("cmd  http://a:one@x.example/\thttps://b:two@y.example/s")
        << QStringLiteral("cmd  http://a:****@x.example/\thttps://b:****@y.example/s");
    QTest::newRow("password that is also a word")
        << QStringLiteral("relaystart http://dj:relaystart@radio.example/")
        << QStringLiteral("relaystart http://dj:****@radio.example/");
    QTest::newRow("nothing to hide") << QStringLiteral("relaystart 1") << QStringLiteral("relaystart 1");
    QTest::newRow("empty") << QString() << QString();
}

void UrlMaskTest::maskedWords()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(UrlMask::maskedWords(text), shown);
}

OV_TEST_MAIN(UrlMaskTest)
#include "tst_urlmask.moc"
