#pragma once

#include "GenerationPlan.h"

#include <QString>
#include <QStringList>

// What the generator window's controls hold when the operator presses the
// generate button, turned into the request of a run. The window reads its
// controls into this and does nothing else with them.
//
// The rule a reader must know: the request's settings start from the
// defaults and take only what the window shows; with the artist check box
// clear the artist window is 0, and that 0 is what the run stores.
struct GeneratorForm
{
    QStringList rotation;  // the rotation list's texts, top to bottom
    int hours = 1;
    int minutes = 0;
    bool avoidArtistRepeat = true;
    int repeatCount = 10;
    int noRepeatArtistMin = 60;
    int noRepeatTitleMin = 180;
    int noRepeatAlbumMin = 30;
    bool useRatings = true;
    int minRating = 0;
    QString includeTags;  // the fields' texts as typed
    QString excludeTags;
    QString genres;
    int minYear = 0;
    int maxYear = 0;
    QString cannotFollow;  // the plain text, one rule per line

    GenerationRequest toRequest() const;
};
