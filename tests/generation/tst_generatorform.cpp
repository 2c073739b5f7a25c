/*
 * Checks how the values entered in a generator form become a GenerationRequest. One test fills in
 * nothing but the rotation and expects the defaults. The other assigns the remaining controls and
 * follows them through toRequest() into the target length, the repeat count and the settings.
 */
#include "GeneratorForm.h"
#include "TestMain.h"

Q_DECLARE_METATYPE(CannotFollowRule)

class TestGeneratorForm : public QObject
{
    Q_OBJECT

private slots:
    void defaultsGiveADefaultRequestForAnHour()
    {
        GeneratorForm form;
        form.rotation = {"A", "A"};
        const GenerationRequest request = form.toRequest();
        QCOMPARE(request.rotation, (QStringList{"A", "A"}));
        QCOMPARE(request.targetMs, qint64(3600000));
        QCOMPARE(request.repeatCount, 10);
        QCOMPARE(request.settings, GeneratorSettings());
    }

    void readsEveryControl()
    {
        GeneratorForm form;
        form.hours = 24;
        form.minutes = 59;
        form.avoidArtistRepeat = false;
        form.noRepeatArtistMin = 45;
        form.noRepeatTitleMin = 0;
        form.noRepeatAlbumMin = 1440;
        form.repeatCount = 100;
        form.useRatings = false;
        form.minRating = 7;
        form.includeTags = QStringLiteral(" , Rock");
        form.excludeTags = QStringLiteral("Live,,Demo ");
        form.genres = QStringLiteral(" Rock , ,Pop");
        form.minYear = 1970;
        form.maxYear = 3000;
        // Three lines give two rules: the middle one lacks the word "after", and AFTER splits its
        // line just as the lower-case word does.
        form.cannotFollow = QStringLiteral("Ballad after Ballad\nno rule here\nFast AFTER Slow");

        const GenerationRequest request = form.toRequest();
        // 24 h 59 min are 86400 + 3540 = 89940 seconds, or 89940000 ms. The LL makes the
        // expression 64 bits wide, since QCOMPARE wants both sides to have the same type.
        QCOMPARE(request.targetMs, (24LL * 3600 + 59 * 60) * 1000);
        QCOMPARE(request.repeatCount, 100);
        const GeneratorSettings& s = request.settings;
        QCOMPARE(s.noRepeatArtistMin, 0);  // the check box is clear
        QCOMPARE(s.noRepeatTitleMin, 0);
        QCOMPARE(s.noRepeatAlbumMin, 1440);
        QVERIFY(!s.useRatings);
        QCOMPARE(s.minRating, 7);
        // The fields are split as typed: a part of blanks is an empty entry.
        QCOMPARE(s.tagGroups, (QList<GeneratorTagGroup>{{false, {"", "Rock"}}, {true, {"Live", "Demo"}}}));
        QCOMPARE(s.genres, (QStringList{"Rock", "", "Pop"}));
        QCOMPARE(s.minYear, 1970);
        QCOMPARE(s.maxYear, 3000);
        QCOMPARE(s.cannotFollow, (QList<CannotFollowRule>{{"Ballad", "Ballad"}, {"Fast", "Slow"}}));

        // The clear box gave a window of 0 but left the form's 45 alone, so setting it again
        // brings the 45 back.
        form.avoidArtistRepeat = true;
        QCOMPARE(form.toRequest().settings.noRepeatArtistMin, 45);
    }
};

OV_TEST_MAIN(TestGeneratorForm)
#include "tst_generatorform.moc"
