#include "DescriptorBudget.h"
#include "LoweredDescriptorLimit.h"
#include "MessageCapture.h"
#include "TestMain.h"

#include <unistd.h>

// The budget at the edge of the descriptor table: room only while more than
// the playout reserve is free, and none at all once the table is so full
// that the descriptors cannot even be counted (which takes one).
class DescriptorBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    void roomAtTheEdge_data();
    void roomAtTheEdge();
    void aCountThatFailsIsLoggedOncePerSpell();
};

void DescriptorBudgetTest::roomAtTheEdge_data()
{
    QTest::addColumn<int>("aboveOpen");  // the soft limit, above what is open now
    QTest::addColumn<bool>("room");

    const int reserve = DescriptorBudget::playoutReserve;
    QTest::newRow("one more than the reserve free") << reserve + 1 << true;
    QTest::newRow("only the reserve free") << reserve << false;
    QTest::newRow("one free") << 1 << false;
}

void DescriptorBudgetTest::roomAtTheEdge()
{
    QFETCH(int, aboveOpen);
    QFETCH(bool, room);

    bool hadRoom = !room;
    qint64 free = -1;
    {
        const LoweredDescriptorLimit limit(rlim_t(DescriptorBudget::openCount() + aboveOpen));
        QVERIFY(limit.isLowered());
        hadRoom = DescriptorBudget::hasRoom();
        free = DescriptorBudget::freeCount();
    }
    QCOMPARE(hadRoom, room);
    QCOMPARE(free, qint64(aboveOpen));
}

namespace {

// A limit at which no descriptor can be opened: a new descriptor takes the
// lowest free number, and the limit bounds the numbers.
rlim_t exhaustingLimit()
{
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    return rlim_t(lowestFree);
}

}  // namespace

void DescriptorBudgetTest::aCountThatFailsIsLoggedOncePerSpell()
{
    const auto countFailures = [](const MessageCapture& capture) {
        return capture.messages().filter(QStringLiteral("could not be counted")).size();
    };
    const MessageCapture capture;
    for (int spell = 1; spell <= 2; ++spell) {
        bool anyRoom = true;
        qint64 free = -1;
        {
            const LoweredDescriptorLimit limit(exhaustingLimit());
            QVERIFY(limit.isLowered());
            QCOMPARE(LoweredDescriptorLimit::filesThatCanBeOpened(1), 0);
            free = DescriptorBudget::freeCount();
            anyRoom = false;
            for (int ask = 0; ask < 5; ++ask)
                anyRoom = anyRoom || DescriptorBudget::hasRoom();
        }
        QCOMPARE(free, qint64(0));
        QVERIFY(!anyRoom);
        QCOMPARE(countFailures(capture), spell);
        QVERIFY(DescriptorBudget::hasRoom());
    }
}

OV_TEST_MAIN(DescriptorBudgetTest)
#include "tst_descriptorbudget.moc"
