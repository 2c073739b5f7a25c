// ScriptedDeck is declared whole in its header; this source gives its moc
// output one home, compiled once for every test that scripts decks.
#include "ScriptedDeck.h"
