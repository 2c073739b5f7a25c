#pragma once

#include "AutoIntroRule.h"
#include "AutoIntroRules.h"

#include <QList>

// The auto-intro window's working copy of the stored switch and rules: the
// operator adds, edits, deletes and moves rules in it, and nothing reaches
// the store before save().
//
// The rule a reader must know: the station keeps running while the copy is
// open. Jingle insertions stamp a rule's last use and commands switch the
// master switch or single rules, each saving the store at once. save()
// therefore writes the copy over what the store holds by then, except for
// those values the copy never changed: a rule's last use always comes from
// the store, and a switch the operator left alone takes the store's state.
// A copied rule finds its stored counterpart by its place and name when it
// was loaded; a rule added in the copy has none.
class AutoIntroDraft
{
public:
    // Reads the store and remembers it as the state the copy started from.
    void load();

    bool enabled() const { return m_copy.enabled; }
    void setEnabled(bool on) { m_copy.enabled = on; }

    const QList<AutoIntroRule>& rules() const { return m_copy.rules; }
    int count() const { return int(m_copy.rules.size()); }
    bool isRule(int row) const { return row >= 0 && row < count(); }

    // Appends a rule made in the window and returns its row.
    int append(const AutoIntroRule& rule);
    // Puts an edited rule in the place of `row`; a row outside does nothing.
    void replace(int row, const AutoIntroRule& rule);
    void remove(int row);
    // Swaps the rule at `row` with its neighbour; false at either end.
    bool moveUp(int row);
    bool moveDown(int row);

    // The copy as it is to be stored over `storedNow` (see the class
    // comment).
    AutoIntroRules merged(const AutoIntroRules& storedNow) const;

    // Reads the store again and writes merged() over it.
    void save() const;

private:
    // The stored rule this row was loaded from, now; nullptr when the row
    // was added in the copy or the store no longer has its rule in place.
    const AutoIntroRule* counterpart(int row, const AutoIntroRules& storedNow) const;

    AutoIntroRules m_opened;  // the store as it was loaded
    AutoIntroRules m_copy;
    QList<int> m_origins;  // per row of the copy: its index in m_opened, -1 for an added rule
};
