#include "OneLine.h"
#include "TestMain.h"

class OneLineTest : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
};

void OneLineTest::shown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain") << QStringLiteral("Artist - Title") << QStringLiteral("Artist - Title");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("line feeds") << QStringLiteral("One\nTwo\nThree") << QStringLiteral("One Two Three");
    QTest::newRow("return and line feed, one blank each") << QStringLiteral("One\r\nTwo")
                                                          << QStringLiteral("One  Two");
    QTest::newRow("tab, vertical tab, form feed") << QStringLiteral("a\tb\vc\fd") << QStringLiteral("a b c d");
    QTest::newRow("a break at each end is kept as a blank") << QStringLiteral("\nTitle\n")
                                                           << QStringLiteral(" Title ");
    QTest::newRow("blanks are neither collapsed nor trimmed") << QStringLiteral("  a   b  ")
                                                             << QStringLiteral("  a   b  ");
    QTest::newRow("NUL, escape and DEL") << QString::fromUtf16(u"a\u0000b\u001Bc\u007Fd", 7) << QStringLiteral("a b c d");
    QTest::newRow("C1 controls, next line among them") << QString::fromUtf16(u"a\u0085b\u0080c\u009Fd")
                                                       << QStringLiteral("a b c d");
    QTest::newRow("line and paragraph separators") << QString::fromUtf16(u"a\u2028b\u2029c")
                                                   << QStringLiteral("a b c");
    // Letters, marks and invisible formatting stay as they are.
    QTest::newRow("accents and other scripts") << QString::fromUtf16(u"Caf\u00E9 \u6771\u4EAC \u0645\u0631\u062D\u0628\u0627")
                                               << QString::fromUtf16(u"Caf\u00E9 \u6771\u4EAC \u0645\u0631\u062D\u0628\u0627");
    QTest::newRow("no-break and zero-width spaces") << QString::fromUtf16(u"a\u00A0b\u200Bc\u200Dd")
                                                    << QString::fromUtf16(u"a\u00A0b\u200Bc\u200Dd");
    QTest::newRow("a character beyond the first plane") << QString::fromUtf16(u"\U0001F3B5\n\U0001F3B6")
                                                        << QString::fromUtf16(u"\U0001F3B5 \U0001F3B6");
    QTest::newRow("thirty lines") << QStringLiteral("line\n").repeated(30) << QStringLiteral("line ").repeated(30);
}

void OneLineTest::shown()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    const QString before = text;
    QCOMPARE(OneLine::shown(text), line);
    QCOMPARE(OneLine::shown(text).size(), text.size());
    QCOMPARE(text, before);  // the text itself is left as it was
}

OV_TEST_MAIN(OneLineTest)
#include "tst_oneline.moc"
