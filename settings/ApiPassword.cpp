/*
 * Builds a password by rejection sampling: an index is masked out of the generator's bits and
 * redrawn until it falls inside the alphabet.
 */
#include "ApiPassword.h"

#include <QRandomGenerator>

namespace ApiPassword {

const QString& alphabet()
{
    static const QString characters = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
    return characters;
}

QString generate(QRandomGenerator& generator, int length)
{
    const QString& characters = alphabet();
    QString password;
    password.reserve(length);
    for (int i = 0; i < length; ++i) {
        quint64 index = 0;
        do {
            // The mask gives 0 to 63; 57 to 63 are redrawn, since a modulo would favour the first
            // seven characters.
            index = generator.generate64() & 0x3f;
        } while (index >= quint64(characters.size()));
        password += characters.at(qsizetype(index));
    }
    return password;
}

QString generate()
{
    return generate(*QRandomGenerator::system());
}

}  // namespace ApiPassword
