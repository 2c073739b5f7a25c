/*
 * Checks how a comma-separated text becomes a list of DTMF codes and when received digits match
 * one of them. Both functions are static, so no monitor, settings or sound are involved. Qt Test
 * runs a test once for each row added by the slot of the same name ending in _data.
 */
#include "DtmfMonitor.h"
#include "TestMain.h"

class DtmfCodeListTest : public QObject
{
    Q_OBJECT

private slots:
    void parseCodeList_data();
    void parseCodeList();
    void sequenceMatches_data();
    void sequenceMatches();
};

void DtmfCodeListTest::parseCodeList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("codes");

    // Splitting at the commas gives "  12#", " ", "a1 " and two empty pieces. Trimming, dropping
    // what is then empty and upper-casing leave 12# and A1.
    QTest::newRow("blanks, empty entries, lower case") << "  12#, ,a1 ,," << QStringList({"12#", "A1"});
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("blanks only") << "   " << QStringList();
    QTest::newRow("commas only") << ",,," << QStringList();
    QTest::newRow("order and duplicates kept") << "9,1,9" << QStringList({"9", "1", "9"});
    QTest::newRow("tabs trimmed") << "\t*0#\t" << QStringList({"*0#"});
    QTest::newRow("inner blanks kept") << "1 2" << QStringList({"1 2"});
}

void DtmfCodeListTest::parseCodeList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, codes);
    QCOMPARE(DtmfMonitor::parseCodeList(text), codes);
}

void DtmfCodeListTest::sequenceMatches_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("codeList");
    QTest::addColumn<bool>("matches");

    QTest::newRow("ends with the code") << "0012#" << "12#" << true;
    // The code has to be the end of the digits, so it matches as its last digit arrives and no
    // longer once another follows.
    QTest::newRow("code not at the end") << "12#5" << "12#" << false;
    QTest::newRow("received in lower case") << "a1" << "A1" << true;
    QTest::newRow("codes in lower case") << "77A1" << " 9 , a1 " << true;
    QTest::newRow("second code") << "5559" << "12#,9" << true;
    QTest::newRow("empty list") << "12#" << "" << false;
    // A blank entry kept as an empty code would match here, since every string ends with the empty
    // one.
    QTest::newRow("blank list") << "12#" << " , " << false;
    QTest::newRow("nothing received") << "" << "1" << false;
    QTest::newRow("shorter than every code") << "2#" << "12#,*12#" << false;
    QTest::newRow("exactly the code") << "*0#D" << "*0#d" << true;
}

void DtmfCodeListTest::sequenceMatches()
{
    QFETCH(QString, received);
    QFETCH(QString, codeList);
    QFETCH(bool, matches);
    QCOMPARE(DtmfMonitor::sequenceMatches(received, codeList), matches);
}

OV_TEST_MAIN(DtmfCodeListTest)
#include "tst_dtmfcodelist.moc"
