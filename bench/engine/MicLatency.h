#pragma once

// How long a sound takes from the microphone to the air through a live
// input: clicks written into the FIFO microphone, between stretches of
// silence written as time goes by, and found again in what the null output
// plays, recorded from its monitor at `monitorLatencyMs`. Needs the sound
// server of scripts/test.sh. The median over the clicks in ms, or a
// negative value when the measurement failed.
double micToOutputLatencyMs(int monitorLatencyMs = 10);

// The longest silence inside a tone spoken into the FIFO microphone and
// played through a live input, while the GUI thread is held for `holdMs`
// in the middle of it, in ms as heard on the null output; negative when
// the measurement failed.
double micGuiBlockLongestSilenceMs(int holdMs);
