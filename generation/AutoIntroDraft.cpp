/*
 * Keeps two snapshots of the stored rules, one as loaded and one being edited, plus an index list
 * that ties each edited row to its loaded rule. Rows are added, removed and swapped in the rule
 * list and the index list alike, since one row number addresses both. Saving reads the store
 * afresh and settles value by value which side wins.
 */
#include "AutoIntroDraft.h"

void AutoIntroDraft::load()
{
    m_opened.load();
    m_copy = m_opened;
    m_origins.clear();
    for (int i = 0; i < m_opened.rules.size(); ++i)
        m_origins << i;
}

int AutoIntroDraft::append(const AutoIntroRule& rule)
{
    m_copy.rules << rule;
    m_origins << -1;
    return count() - 1;
}

void AutoIntroDraft::replace(int row, const AutoIntroRule& rule)
{
    // The origin stays as it is, so a renamed rule still finds its stored counterpart, which is
    // compared by the loaded name.
    if (isRule(row))
        m_copy.rules[row] = rule;
}

void AutoIntroDraft::remove(int row)
{
    if (!isRule(row))
        return;
    m_copy.rules.removeAt(row);
    m_origins.removeAt(row);
}

bool AutoIntroDraft::moveUp(int row)
{
    if (row < 1 || !isRule(row))
        return false;
    m_copy.rules.swapItemsAt(row, row - 1);
    m_origins.swapItemsAt(row, row - 1);
    return true;
}

bool AutoIntroDraft::moveDown(int row)
{
    if (row < 0 || !isRule(row + 1))
        return false;
    m_copy.rules.swapItemsAt(row, row + 1);
    m_origins.swapItemsAt(row, row + 1);
    return true;
}

// The returned pointer points into `storedNow` and lasts only as long as that object stays
// unchanged.
const AutoIntroRule* AutoIntroDraft::counterpart(int row, const AutoIntroRules& storedNow) const
{
    const int origin = m_origins.value(row, -1);
    // Insertions and commands change no rule's place or name; a store whose
    // list was replaced meanwhile keeps nothing of its rules.
    if (origin < 0 || storedNow.rules.size() != m_opened.rules.size())
        return nullptr;
    const AutoIntroRule& stored = storedNow.rules.at(origin);
    return stored.name == m_opened.rules.at(origin).name ? &stored : nullptr;
}

AutoIntroRules AutoIntroDraft::merged(const AutoIntroRules& storedNow) const
{
    AutoIntroRules result = m_copy;
    // Loaded on, copy on, store now off: the result is off. Had the operator switched the copy
    // off, that change would stand.
    if (m_copy.enabled == m_opened.enabled)
        result.enabled = storedNow.enabled;
    for (int row = 0; row < result.rules.size(); ++row) {
        const AutoIntroRule* stored = counterpart(row, storedNow);
        if (!stored)
            continue;
        AutoIntroRule& rule = result.rules[row];
        const AutoIntroRule& opened = m_opened.rules.at(m_origins.at(row));
        rule.lastUsed = stored->lastUsed;
        if (rule.enabled == opened.enabled)
            rule.enabled = stored->enabled;
    }
    return result;
}

void AutoIntroDraft::save() const
{
    AutoIntroRules storedNow;
    storedNow.load();
    merged(storedNow).save();
}
