/*
 * Turns the window's values into a request, making milliseconds of the length and lists or rules
 * of the typed texts.
 */
#include "GeneratorForm.h"

GenerationRequest GeneratorForm::toRequest() const
{
    GenerationRequest request;
    request.rotation = rotation;
    // Widened to 64 bits before multiplying: 1 hour 30 minutes gives 5400000 ms, and an int would
    // overflow at 597 hours.
    request.targetMs = (qint64(hours) * 3600 + qint64(minutes) * 60) * 1000;
    request.repeatCount = repeatCount;

    GeneratorSettings& settings = request.settings;
    settings.noRepeatArtistMin = avoidArtistRepeat ? noRepeatArtistMin : 0;
    settings.noRepeatTitleMin = noRepeatTitleMin;
    settings.noRepeatAlbumMin = noRepeatAlbumMin;
    settings.useRatings = useRatings;
    settings.minRating = minRating;
    settings.setTagGroupsFromTexts(includeTags, excludeTags);
    settings.genres = GeneratorSettings::commaList(genres);
    settings.minYear = minYear;
    settings.maxYear = maxYear;
    settings.cannotFollow = GeneratorSettings::parseCannotFollow(cannotFollow);
    return request;
}
