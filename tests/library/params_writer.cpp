// Another program on the same library database: stores a rating for a file
// and ends. Usage: params_writer <path> <rating>
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "TrackParams.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProductIdentity::apply();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3 || !MusicLibrary::initialize())
        return 2;
    TrackParams::setRating(arguments.at(1), arguments.at(2).toInt());
    return 0;
}
