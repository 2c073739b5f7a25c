#pragma once

// How long a sound takes from the microphone to the air through a live
// input: clicks written into the FIFO microphone, between stretches of
// silence written as time goes by, and found again in what the null output
// plays. Needs the sound server of scripts/test.sh. The median over the
// clicks in ms, or a negative value when the measurement failed.
double micToOutputLatencyMs();
