/*
 * Checks how GeneratorSettings travels to and from QSettings, where lists are kept as plain texts:
 * commas between tags and genres, one "X after Y" line for each rule. Some tests save and then
 * inspect the raw keys, others plant raw values and call load(), and the last one feeds the
 * window's texts straight to setTagGroupsFromTexts(). The tests share the application's default
 * QSettings store, so it is emptied before each of them.
 */
#include "GeneratorSettings.h"
#include "TestMain.h"

#include <QSettings>

// Lists of these rules serve as a test data column below, and a column's type has to be known to
// Qt's meta-type system.
Q_DECLARE_METATYPE(CannotFollowRule)

class TestGeneratorSettings : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before every test and every data row. absentKeysGiveTheDefaults and the key
    // counts hold only when nothing is left over from an earlier run.
    void init() { QSettings().clear(); }

    void absentKeysGiveTheDefaults()
    {
        const GeneratorSettings settings = GeneratorSettings::load();
        QCOMPARE(settings, GeneratorSettings());
        QCOMPARE(settings.noRepeatArtistMin, 60);
        QCOMPARE(settings.noRepeatTitleMin, 180);
        QCOMPARE(settings.noRepeatAlbumMin, 30);
        QVERIFY(settings.useRatings);
        QCOMPARE(settings.minRating, 0);
        QVERIFY(settings.tagGroups.isEmpty() && settings.genres.isEmpty() && settings.cannotFollow.isEmpty());
        QCOMPARE(settings.minYear, 0);
        QCOMPARE(settings.maxYear, 0);
    }

    void saveWritesEveryKeyInItsTextForm()
    {
        GeneratorSettings settings;
        // Every value set here differs from its default, so a key that save() or load() left out
        // would show up in the comparisons below.
        settings.noRepeatArtistMin = 0;
        settings.noRepeatTitleMin = 90;
        settings.noRepeatAlbumMin = 15;
        settings.useRatings = false;
        settings.minRating = 7;
        // Two include groups stand on either side of an exclude group, to show what the text form
        // keeps and what it loses: the tags survive, the grouping does not.
        settings.tagGroups = {{false, {"Rock", "Pop"}}, {true, {"Live"}}, {false, {"Jazz"}}};
        settings.genres = {"Rock", "Soul"};
        settings.minYear = 1970;
        settings.maxYear = 1999;
        settings.cannotFollow = {{"Ballad", "Ballad"}, {"Fast", "Slow"}};
        settings.save();

        const QSettings store;
        // Three separation windows, two rating keys, two tag texts, the genres, two years and the
        // rules make eleven keys.
        QCOMPARE(store.allKeys().size(), 11);
        QCOMPARE(store.value("generator/noRepeatArtistMin").toInt(), 0);
        QCOMPARE(store.value("generator/noRepeatTitleMin").toInt(), 90);
        QCOMPARE(store.value("generator/noRepeatAlbumMin").toInt(), 15);
        QCOMPARE(store.value("generator/useRatings").toBool(), false);
        QCOMPARE(store.value("generator/minRating").toInt(), 7);
        QCOMPARE(store.value("generator/includeTags").toString(), QStringLiteral("Rock, Pop, Jazz"));
        QCOMPARE(store.value("generator/excludeTags").toString(), QStringLiteral("Live"));
        QCOMPARE(store.value("generator/genres").toString(), QStringLiteral("Rock, Soul"));
        QCOMPARE(store.value("generator/minYear").toInt(), 1970);
        QCOMPARE(store.value("generator/maxYear").toInt(), 1999);
        QCOMPARE(store.value("generator/cannotFollow").toString(), QStringLiteral("Ballad after Ballad\nFast after Slow"));

        // Two include groups come back as one, before the exclude group.
        GeneratorSettings expected = settings;
        expected.tagGroups = {{false, {"Rock", "Pop", "Jazz"}}, {true, {"Live"}}};
        QCOMPARE(GeneratorSettings::load(), expected);
    }

    void emptyListsAreWrittenAsEmptyTexts()
    {
        GeneratorSettings().save();
        const QSettings store;
        // The count is what proves that the empty lists were written: a missing key would also
        // read as an empty string in the loop below.
        QCOMPARE(store.allKeys().size(), 11);
        for (const char* key : {"generator/includeTags", "generator/excludeTags", "generator/genres",
                                "generator/cannotFollow"})
            QCOMPARE(store.value(key).toString(), QString());
    }

    void loadsCommaLists_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("tags");  // empty: no group at all
        // Each part is trimmed, and the part of no characters between the doubled commas is
        // dropped.
        QTest::newRow("blanks and doubled commas") << " Rock ,  Pop,,Jazz " << QStringList{"Rock", "Pop", "Jazz"};
        // The text splits into "", " " and "". The two parts without characters are dropped first;
        // the blank one is kept and then trimmed to "", so one empty tag remains.
        QTest::newRow("a part of blanks is an empty tag") << ", ," << QStringList{""};
        // A text that is blank from end to end gives no entry, unlike a blank part between commas.
        QTest::newRow("blank text") << "   " << QStringList();
        QTest::newRow("commas only") << ",,," << QStringList();
    }

    void loadsCommaLists()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, tags);
        QSettings().setValue("generator/includeTags", stored);
        QSettings().setValue("generator/excludeTags", stored);
        QSettings().setValue("generator/genres", stored);
        const GeneratorSettings settings = GeneratorSettings::load();
        // Without tags neither the include nor the exclude group may exist; a group with an empty
        // tag list would fail here.
        if (tags.isEmpty()) {
            QVERIFY(settings.tagGroups.isEmpty());
        } else {
            QCOMPARE(settings.tagGroups, (QList<GeneratorTagGroup>{{false, tags}, {true, tags}}));
        }
        QCOMPARE(settings.genres, tags);
    }

    void savingLoadedTagsJoinsThemAgain()
    {
        // The odd spacing is lost on the way: loading yields three trimmed tags, and saving joins
        // them with a comma and one space.
        QSettings().setValue("generator/includeTags", " Rock ,  Pop,,Jazz ");
        GeneratorSettings::load().save();
        QCOMPARE(QSettings().value("generator/includeTags").toString(), QStringLiteral("Rock, Pop, Jazz"));
    }

    void parsesCannotFollowLines_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<CannotFollowRule>>("rules");
        // The second line names nothing that could come before "rock", so it is dropped without
        // harming the rule above it.
        QTest::newRow("any letter case, a line without a right side")
            << "Ballad AFTER Ballad\nrock after" << QList<CannotFollowRule>{{"Ballad", "Ballad"}};
        QTest::newRow("nothing before the word") << " after Pop\nPop after" << QList<CannotFollowRule>{};
        // Only the first "after" separates the sides; a later one belongs to the text on the
        // right.
        QTest::newRow("the first word splits") << "Jazz after Rock after Pop"
                                               << QList<CannotFollowRule>{{"Jazz", "Rock after Pop"}};
        // The carriage return of a Windows line end must not stick to "Slow", or the rule would
        // never match that tag. Runs of blanks around the word go as well.
        QTest::newRow("empty lines and carriage returns")
            << "\n\nFast after Slow\r\n\n  Loud   after  Quiet  " << QList<CannotFollowRule>{{"Fast", "Slow"}, {"Loud", "Quiet"}};
        QTest::newRow("a blank left side") << "   after Pop" << QList<CannotFollowRule>{};
    }

    void parsesCannotFollowLines()
    {
        QFETCH(QString, stored);
        QFETCH(QList<CannotFollowRule>, rules);
        QSettings().setValue("generator/cannotFollow", stored);
        QCOMPARE(GeneratorSettings::load().cannotFollow, rules);
    }

    void unreadableNumbersReadAsZero()
    {
        // A key that is present but not a number reads as 0, not as the default: the title window
        // becomes 0 instead of 180, while the absent artist key still gives 60.
        QSettings store;
        store.setValue("generator/noRepeatTitleMin", "soon");
        store.setValue("generator/minYear", "nineteen");
        const GeneratorSettings settings = GeneratorSettings::load();
        QCOMPARE(settings.noRepeatTitleMin, 0);
        QCOMPARE(settings.minYear, 0);
        QCOMPARE(settings.noRepeatArtistMin, 60);
    }

    // The window's fields are split as typed, not trimmed first.
    void tagGroupsFromTheWindowFields()
    {
        GeneratorSettings settings;
        settings.setTagGroupsFromTexts(QStringLiteral("Rock, Pop"), QStringLiteral("  "));
        QCOMPARE(settings.tagGroups, (QList<GeneratorTagGroup>{{false, {"Rock", "Pop"}}}));
        // Each call replaces the groups of the one before. The include group of Rock and Pop is
        // gone, and an empty include text adds no group of its own.
        settings.setTagGroupsFromTexts(QString(), QStringLiteral("Live,,Demo"));
        QCOMPARE(settings.tagGroups, (QList<GeneratorTagGroup>{{true, {"Live", "Demo"}}}));
        settings.setTagGroupsFromTexts(QStringLiteral(" , Rock"), QString());
        QCOMPARE(settings.tagGroups, (QList<GeneratorTagGroup>{{false, {"", "Rock"}}}));
    }
};

OV_TEST_MAIN(TestGeneratorSettings)
#include "tst_generatorsettings.moc"
